// Batches written to PostgreSQL as a whole: each transmission once, each reception once, the
// earliest kept, and a batch that fails leaves nothing behind it.
#include <algorithm>
#include <thread>

#include "tests/archive/archive_test_support.h"

using namespace tq3;
using namespace tq3::test;

namespace {
// Tests writing batches to PostgreSQL through Archive::add, each on a fresh database. reception(n,
// …) makes a frame whose bytes depend only on n, so the same n from another source is the same
// frame heard again. disagreeingCounts and framesByBytes read back what was kept. Each batch test
// runs once plain and once with 400 single-reception fillers. The tests cover how receptions
// merge, how a refused batch rolls back, how an import looks frames up again after another writer,
// how writers racing in opposite orders keep each frame once, and how the row and table locks on
// the change mark make writers wait for each other.
constexpr std::int64_t kNoon = 1644062400000; // 2022-02-05 12:00:00 UTC

Bytes frameNumber(int n) {
    // Every third n (2, 5, 8, …) gives a type-2 frame and the rest give type-1 frames. The second
    // and the payload both vary with n.
    return n % 3 == 2 ? synth::type2Frame(1644064400u + static_cast<std::uint32_t>(n), n)
                      : synth::type1Frame(1644064400u + static_cast<std::uint32_t>(n), n);
}

ArchiveFrame reception(int n, const std::string& source, std::int64_t instant,
                       const std::string& text = "t") {
    // The reception text is the given prefix followed by the instant's digits. For example,
    // reception(2, "a", kNoon + 5000) gets "t1644062405000", and an "again " prefix changes only
    // the text, not the reception.
    return {frameNumber(n), text + std::to_string(instant), source, instant};
}

// Every reception count agrees: the frame's, its values row's and its reception rows'; and
// no values or reception row is without its frame (the archive checks no foreign keys).
std::vector<std::string> disagreeingCounts(Engine& engine, const std::string& db) {
    std::string orphans;
    // For each of reception, type1 and type2, a UNION ALL branch returns -1 for every row whose
    // frame id is not in tq3.frame. A -1 in the result means an orphan, and any other id is a
    // frame with counts or times that disagree.
    for (const char* rows :
         {"reception r WHERE r.frame_id", "type1 r WHERE r.id", "type2 r WHERE r.id"})
        orphans += std::string(" UNION ALL SELECT -1 FROM tq3.") + rows +
                   " NOT IN (SELECT id FROM tq3.frame)";
    // Each frame is joined to its type1 or type2 row, and coalesce picks whichever exists. The
    // frame is returned if its receptions or instant differ from that row's, or if its receptions
    // differ from its number of reception rows.
    return engine.texts(db, "SELECT f.id FROM tq3.frame f LEFT JOIN tq3.type1 a ON a.id = f.id"
                            " LEFT JOIN tq3.type2 b ON b.id = f.id WHERE f.receptions <>"
                            " coalesce(a.receptions, b.receptions) OR f.instant_ms <>"
                            " coalesce(a.instant_ms, b.instant_ms) OR f.receptions <> (SELECT"
                            " count(*) FROM tq3.reception r WHERE r.frame_id = f.id)" +
                                orphans);
}

std::map<Bytes, Archive::StoredFrame> framesByBytes(Archive& archive) {
    // Keyed by the frame's bytes, so a test finds a frame by frameNumber(n) whichever table holds
    // it.
    std::map<Bytes, Archive::StoredFrame> out;
    for (const int type : {1, 2})
        for (const auto& frame : storedFrames(archive, type))
            out[frame.ax25] = frame;
    return out;
}
} // namespace

// A live station's batch and an import's are written differently: both are tried, the second
// made large by frames heard once.
constexpr int kFillers[] = {0, 400};
// Fillers start at n = 1000, well clear of the frames 0–39 that the tests use, so they never
// repeat one of those.
constexpr int kFirstFiller = 1000;

void addFillers(std::vector<ArchiveFrame>& batch, int fillers) {
    // Each filler has source "filler" and instant kNoon + n, so no two collide.
    for (int n = kFirstFiller; n < kFirstFiller + fillers; ++n)
        batch.push_back(reception(n, "filler", kNoon + n));
}

TEST(PostgresBatches, aBatchOfNewFramesRepeatsAndEarlierReceptionsIsMergedExactly) {
    for (const int fillers : kFillers) {
        SCOPED_TRACE("frames heard once besides: " + std::to_string(fillers));
        PostgresEngine engine;
        const std::string db = engine.freshLocation();
        auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        // Sources that are not UTF-8, hold NUL and differ in their first byte only.
        const std::string hostile("\xff\x00north", 7), other("\xfe\x00north", 7);
        const std::vector<ArchiveFrame> before = {
            reception(1, "a", kNoon + 5000), reception(2, "a", kNoon + 5000),
            reception(3, "a", kNoInstant), reception(4, hostile, kNoon)};
        ASSERT_EQ(archive->add(before).error, "");
        const std::int64_t mark = archive->changeMark();
        // Of the 11 receptions, only the first of frame 5 and the first of frame 6 make new
        // frames, so added is 2 and the other 9 are repeats. The second "a" reception of frame 5
        // and the "again" one of frame 2 repeat an existing source and instant, so they count as
        // repeats but add no reception.
        const std::vector<ArchiveFrame> batch_ = {
            reception(5, "a", kNoon + 9000),
            reception(5, "a", kNoon + 9000, "the same reception told otherwise "),
            reception(5, "b", kNoon + 8000),
            reception(1, "b", kNoon + 1000),
            reception(1, "c", kNoon + 1000),
            reception(2, "a", kNoon + 5000, "again "),
            reception(2, "b", kNoon + 7000),
            reception(3, "b", kNoon + 2000),
            reception(4, other, kNoon),
            reception(6, "a", kNoInstant),
            reception(6, "b", kNoon + 3000)};
        std::vector<ArchiveFrame> batch = {batch_.begin(), batch_.end()};
        addFillers(batch, fillers);
        const AddResult added = archive->add(batch);
        ASSERT_EQ(added.error, "");
        EXPECT_EQ(added.added, 2 + fillers);
        EXPECT_EQ(added.repeats, 9);
        // Every frame and reception in the batch moves the change mark by one in total.
        EXPECT_EQ(archive->changeMark(), mark + 1) << "one change per batch";

        struct Kept {
            int frame, receptions;
            std::string source;
            std::int64_t instant;
            std::string text;
        };
        const Kept expected[] = {
            {1, 3, "b", kNoon + 1000, "t" + std::to_string(kNoon + 1000)}, // first of equals
            {2, 2, "a", kNoon + 5000, "t" + std::to_string(kNoon + 5000)}, // the repeat counts once
            {3, 2, "b", kNoon + 2000, "t" + std::to_string(kNoon + 2000)}, // a time beats none
            {4, 2, hostile, kNoon, "t" + std::to_string(kNoon)},
            {5, 2, "b", kNoon + 8000, "t" + std::to_string(kNoon + 8000)},
            {6, 2, "b", kNoon + 3000, "t" + std::to_string(kNoon + 3000)},
        };
        const auto kept = framesByBytes(*archive);
        EXPECT_EQ(kept.size(), std::size(expected) + static_cast<std::size_t>(fillers));
        for (const Kept& want : expected) {
            const auto found = kept.find(frameNumber(want.frame));
            ASSERT_NE(found, kept.end()) << "frame " << want.frame;
            EXPECT_EQ(found->second.receptions, want.receptions) << "frame " << want.frame;
            EXPECT_EQ(found->second.source, want.source) << "frame " << want.frame;
            EXPECT_EQ(found->second.instantMs, want.instant) << "frame " << want.frame;
            EXPECT_EQ(found->second.rxText, want.text) << "frame " << want.frame;
        }
        EXPECT_EQ(disagreeingCounts(engine, db), std::vector<std::string>{});
        // The repeat of a reception keeps the text it was first told by.
        EXPECT_EQ(engine.texts(db, "SELECT convert_from(rx_text, 'UTF8') FROM tq3.reception WHERE"
                                   " source = 'a' AND instant_ms = " +
                                       std::to_string(kNoon + 9000)),
                  std::vector<std::string>{"t" + std::to_string(kNoon + 9000)});
    }
}

TEST(PostgresBatches, aBatchFailingHalfWayLeavesNothingAndWritesWholeOnceItCan) {
    for (const int fillers : kFillers) {
        SCOPED_TRACE("frames heard once besides: " + std::to_string(fillers));
        PostgresEngine engine;
        const std::string db = engine.freshLocation();
        auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        // Frame 1 is stored first from "a", so the batch's last entry is a repeat of it.
        ASSERT_EQ(archive->add(std::vector<ArchiveFrame>{reception(1, "a", kNoon)}).error, "");
        // The server refuses a reception from "poison": the batch's new frames are in by then.
        ASSERT_TRUE(engine.execute(
            db, "CREATE FUNCTION public.refuse() RETURNS trigger LANGUAGE plpgsql AS"
                " $$BEGIN RAISE EXCEPTION 'refused'; END$$;"
                " CREATE TRIGGER refuse AFTER INSERT ON tq3.reception FOR EACH ROW WHEN"
                " (NEW.source = '\\x706f69736f6e'::bytea) EXECUTE FUNCTION public.refuse()"));
        std::vector<ArchiveFrame> batch;
        // Frames 10–39 are 30 new frames from "b". They come before the refused reception, so they
        // were already inserted when it failed.
        for (int n = 10; n < 40; ++n)
            batch.push_back(reception(n, "b", kNoon + n * 1000));
        addFillers(batch, fillers);
        // The refused reception is last and is 1000 ms earlier than the stored one, so once
        // written it becomes frame 1's kept source.
        batch.push_back(reception(1, "poison", kNoon - 1000));
        const auto rows = [&] {
            // Frame, reception, type1 and type2 counts plus the change mark, joined into one
            // string, so a single comparison checks all five.
            return engine.texts(db,
                                "SELECT (SELECT count(*) FROM tq3.frame) || ' ' || (SELECT"
                                " count(*) FROM tq3.reception) || ' ' || (SELECT count(*) FROM"
                                " tq3.type1) || ' ' || (SELECT count(*) FROM tq3.type2) || ' ' ||"
                                " (SELECT change_mark FROM tq3.archive_info)");
        };
        const auto was = rows();
        const AddResult refused = archive->add(batch);
        EXPECT_NE(refused.error.find("refused"), std::string::npos) << refused.error;
        EXPECT_FALSE(refused.connectionLost);
        // The counts and the mark match those from before, so the new frames inserted ahead of the
        // refusal were rolled back as well.
        EXPECT_EQ(rows(), was) << "nothing of the failed batch stays";

        ASSERT_TRUE(engine.execute(db, "DROP TRIGGER refuse ON tq3.reception"));
        const AddResult written = archive->add(batch);
        ASSERT_EQ(written.error, "");
        // 30 + fillers new frames, and frame 1's earlier "poison" reception is the one repeat.
        // That gives 31 + fillers frames, and frame 1 now has two receptions.
        EXPECT_EQ(written.added, 30 + fillers);
        EXPECT_EQ(written.repeats, 1);
        const auto kept = framesByBytes(*archive);
        EXPECT_EQ(kept.size(), 31u + static_cast<std::size_t>(fillers));
        EXPECT_EQ(kept.at(frameNumber(1)).source, "poison");
        EXPECT_EQ(kept.at(frameNumber(1)).receptions, 2);
        EXPECT_EQ(disagreeingCounts(engine, db), std::vector<std::string>{});
    }
}

// An import into an empty archive takes the frames it has not seen for new without a look;
// once another writer has written in between, it looks every frame up again.
TEST(PostgresBatches, anImportLooksFramesUpAgainOnceAnotherWriterCameIn) {
    PostgresEngine engine;
    const std::string db = engine.freshLocation();
    const auto import = openOrFail(db);
    ASSERT_TRUE(import);
    std::vector<ArchiveFrame> first;
    // The first import stores fillers n = 1000–1399.
    addFillers(first, 400);
    ASSERT_EQ(import->add(first).added, 400);
    {
        // A second connection adds frames 0–9 in between, which the import's connection did not
        // write.
        const auto station = openOrFail(db);
        ASSERT_TRUE(station);
        std::vector<ArchiveFrame> heard;
        for (int n = 0; n < 10; ++n)
            heard.push_back(reception(n, "station", kNoon + n * 1000));
        ASSERT_EQ(station->add(heard).added, 10);
    }
    std::vector<ArchiveFrame> second;
    // The import's own receptions of frames 0–9 are 500 ms earlier than the station's. They must
    // be found as existing frames and take over as kept source.
    for (int n = 0; n < 10; ++n)
        second.push_back(reception(n, "import", kNoon + n * 1000 - 500));
    // The new fillers n = 1400–1799 were never seen, so they give the 400 added. The 10 station
    // frames plus first.front() give the 11 repeats, and 400 + 10 + 400 = 810 frames in all.
    for (int n = 0; n < 400; ++n)
        second.push_back(reception(kFirstFiller + 400 + n, "filler", kNoon + n));
    second.push_back(first.front()); // its own, seen before
    const AddResult added = import->add(second);
    ASSERT_EQ(added.error, "");
    EXPECT_EQ(added.added, 400);
    EXPECT_EQ(added.repeats, 11);
    const auto kept = framesByBytes(*import);
    EXPECT_EQ(kept.size(), 810u);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(kept.at(frameNumber(n)).receptions, 2) << "frame " << n;
        EXPECT_EQ(kept.at(frameNumber(n)).source, "import") << "frame " << n;
    }
    EXPECT_EQ(disagreeingCounts(engine, db), std::vector<std::string>{});
}

TEST(PostgresBatches, twoWritersRacingOnTheSameFramesInOppositeOrdersKeepEachOnce) {
    PostgresEngine engine;
    const std::string db = engine.freshLocation();
    ASSERT_TRUE(openOrFail(db));
    // 3000 frames in batches of 750 gives each writer four batches with no remainder, so subspan
    // never runs past the end.
    constexpr int kFrames = 3000, kBatch = 750;
    // North hears every frame half a second before south; they write in opposite orders.
    const auto write = [&](const std::string& source, std::int64_t offset, bool reversed) {
        auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        std::vector<ArchiveFrame> frames;
        for (int n = 0; n < kFrames; ++n)
            frames.push_back(reception(n, source, kNoon + n * 1000 + offset));
        // South writes from frame 2999 down while north writes from frame 0 up, so each writer
        // reaches some frames only after the other has added them.
        if (reversed) std::reverse(frames.begin(), frames.end());
        for (std::size_t first = 0; first < frames.size(); first += kBatch) {
            const AddResult result = archive->add(std::span(frames).subspan(first, kBatch));
            EXPECT_EQ(result.error, "");
        }
    };
    std::thread north(write, "north", 0, false);
    std::thread south(write, "south", 500, true);
    north.join();
    south.join();
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const auto kept = framesByBytes(*archive);
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(kFrames));
    int wrong = 0;
    for (const auto& [bytes, frame] : kept)
        wrong += frame.receptions != 2 || frame.source != "north";
    // Every frame must end with both receptions, and north's reception is kept because it is 500
    // ms earlier.
    EXPECT_EQ(wrong, 0) << "frames not kept once with both receptions and north's first";
    EXPECT_EQ(disagreeingCounts(engine, db), std::vector<std::string>{});
}

namespace {
// A connection of the test's own, with a transaction it holds open.
struct OpenTransaction {
    explicit OpenTransaction(const std::string& db) : conn(PQconnectdb(db.c_str())) {}
    ~OpenTransaction() { PQfinish(conn); }
    // true for statements that return rows and for those that return none, false for a failed
    // statement. PQexec runs a string of several statements, such as "BEGIN; …", in one call.
    bool run(const std::string& sql) const {
        PGresult* result = PQexec(conn, sql.c_str());
        const bool ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return ok;
    }
    PGconn* conn;
};

// True once a connection waits for a lock in the database (within 10 s).
bool someoneWaitsForALock(Engine& engine, const std::string& db) {
    // 500 tries 20 ms apart gives the 10 s.
    for (int tries = 0; tries < 500; ++tries) {
        if (!engine
                 .texts(db, "SELECT 1 FROM pg_stat_activity WHERE datname = current_database()"
                            " AND wait_event_type = 'Lock'")
                 .empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
} // namespace

// Writers of the previous version took the change mark by updating its row at a batch's start;
// this one locks the mark's table first. Either way round, the second waits for the first's
// commit, so neither takes a frame for new that the other is adding.
TEST(PostgresBatches, aWriterOfThePreviousVersionAndThisOneWaitForEachOther) {
    PostgresEngine engine;
    const std::string db = engine.freshLocation();
    auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->add(std::vector<ArchiveFrame>{reception(1, "a", kNoon)}).error, "");
    const auto mark = [&] {
        return engine.texts(db, "SELECT change_mark FROM tq3.archive_info").at(0);
    };

    {
        // Here the older writer holds the mark's row through an uncommitted UPDATE, and the test's
        // batch must wait for that row lock.
        SCOPED_TRACE("the previous version's writer holds the mark's row");
        OpenTransaction older(db);
        ASSERT_TRUE(older.run("BEGIN; UPDATE tq3.archive_info SET change_mark = change_mark + 1"));
        AddResult added;
        std::thread writer([&] {
            added = archive->add(std::vector<ArchiveFrame>{reception(2, "b", kNoon + 1000)});
        });
        EXPECT_TRUE(someoneWaitsForALock(engine, db));
        // Read while the older update is uncommitted, so the value does not include it.
        const std::string before = mark();
        ASSERT_TRUE(older.run("COMMIT"));
        writer.join();
        EXPECT_EQ(added.error, "");
        EXPECT_EQ(added.added, 1);
        // +2: one from the older writer's committed update and one from this batch.
        EXPECT_EQ(std::stoll(mark()), std::stoll(before) + 2);
    }
    {
        SCOPED_TRACE("this writer's batch holds the mark while the previous version's waits");
        const std::string before = mark();
        OpenTransaction newer(db);
        // EXCLUSIVE mode blocks the older writer's UPDATE but still lets plain SELECTs read, which
        // the check of mark() below relies on.
        ASSERT_TRUE(newer.run("BEGIN; LOCK TABLE tq3.archive_info IN EXCLUSIVE MODE"));
        OpenTransaction older(db);
        bool updated = false;
        std::thread writer([&] {
            updated = older.run("UPDATE tq3.archive_info SET change_mark = change_mark + 1");
        });
        EXPECT_TRUE(someoneWaitsForALock(engine, db));
        EXPECT_EQ(mark(), before) << "a reader goes on meanwhile";
        ASSERT_TRUE(newer.run("COMMIT"));
        writer.join();
        // The older writer's update goes through once the newer writer commits.
        EXPECT_TRUE(updated);
    }
    // Frame 1 from the start and frame 2 from the first block. The second block adds no frames.
    EXPECT_EQ(framesByBytes(*archive).size(), 2u);
}
