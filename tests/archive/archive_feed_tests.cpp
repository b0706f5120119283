// The feed that writes the archive on a thread of its own: nothing pushed is lost, a fault is
// said once, and a busy archive never holds up the thread that pushes.
#include <atomic>
#include <thread>

#include "archive/archive_feed.h"
#include "tests/archive/archive_test_support.h"

using namespace tq3;
using namespace tq3::test;

namespace {
// Tests ArchiveFeed with its worker thread on each engine the ArchiveEngine fixture is run for.
// Helpers build a frame and a reception text from an index, so a test can push many frames and
// know which ones should be stored. WriteLock holds another connection's write transaction, so the
// feed meets a busy archive, and poisonBatches adds a trigger that refuses one frame's insert.
// Each test builds a feed with a fault callback, pushes receptions, and then flushes, drains,
// finishes or destroys it. It then opens the archive itself and counts the stored type-1 and
// type-2 frames.
Bytes distinctFrame(int index) {
    // The second and the payload both move with the index, and the tests count on each index
    // giving a frame of its own. Indices 4, 9, 14 and so on make a type-2 frame and all the others
    // make a type-1 frame, so both tables get filled.
    const auto second = 1644050000u + static_cast<std::uint32_t>(index);
    return index % 5 == 4 ? synth::type2Frame(second, index) : synth::type1Frame(second, index);
}

std::string rxText(int index) {
    // Indices are 1000 ms apart, so index 3 reads 3000 ms after index 0. Pushing distinctFrame(i)
    // with rxText(i) keeps each frame's time in step with its index.
    return synth::utcText(1644055200000ULL + static_cast<std::uint64_t>(index) * 1000);
}

// Another connection's write transaction on the archive, held until released.
class WriteLock {
public:
    // For "sqlite", BEGIN IMMEDIATE takes the write lock at once instead of at the first write.
    // Any other engine is treated as PostgreSQL, where the exclusive table lock stays held because
    // the explicit BEGIN leaves the transaction open. held() is true only if both steps succeeded.
    WriteLock(const std::string& engine, const std::string& location) {
        if (engine == "sqlite") {
            m_held =
                sqlite3_open(location.c_str(), &m_sqlite) == SQLITE_OK &&
                sqlite3_exec(m_sqlite, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            return;
        }
        m_postgres = PQconnectdb(location.c_str());
        PGresult* result =
            PQexec(m_postgres, "BEGIN; LOCK TABLE tq3.archive_info IN EXCLUSIVE MODE");
        m_held = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
    }
    ~WriteLock() { release(); }
    bool held() const { return m_held; }
    void release() {
        // Only the connection that was opened is committed. Nulling both pointers keeps the
        // destructor's call from committing or closing a second time once the test has released.
        if (m_sqlite) sqlite3_exec(m_sqlite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(m_sqlite);
        m_sqlite = nullptr;
        if (m_postgres) PQclear(PQexec(m_postgres, "COMMIT"));
        PQfinish(m_postgres);
        m_postgres = nullptr;
    }

private:
    sqlite3* m_sqlite = nullptr;
    PGconn* m_postgres = nullptr;
    bool m_held = false;
};

// distinctFrame makes both types, so neither table alone gives the total.
std::size_t archivedCount(Archive& archive) {
    return storedFrames(archive, 1).size() + storedFrames(archive, 2).size();
}
} // namespace

// The three cases are: one flush per push and then a drain; a flush after every third push and
// then destruction; and kBatchSize + 7 pushes with no flush at all, so more than one batch is
// queued when the feed is destroyed. The extra push repeats frame 0 from another source. It must
// add a reception, not a frame, so the archive still holds exactly c.frames frames.
TEST_P(ArchiveEngine, workerFeedWritesEveryPushedFrameWhetherDrainedOrDestroyed) {
    struct Case {
        const char* name;
        int frames;
        int flushEvery; // a flush after so many pushes (one live arrival's frames)
        bool drain;     // else the feed is destroyed with frames still queued
    };
    const std::vector<Case> cases = {
        {"arrivals, drained", 40, 1, true},
        {"arrivals, destroyed", 40, 3, false},
        {"a large file, destroyed", static_cast<int>(ArchiveFeed::kBatchSize) + 7, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = engine->freshLocation();
        // Atomic because the callback may run on the feed's worker thread.
        std::atomic<int> faults = 0;
        AddResult totals;
        {
            // The feed lives only in this block. In the undrained cases, the checks after the
            // closing brace show that destruction wrote whatever was still queued.
            ArchiveFeed feed(
                db, [&](const std::string&) { ++faults; }, ArchiveUse::shared, FeedThread::worker);
            for (int i = 0; i < c.frames; ++i) {
                const Bytes frame = distinctFrame(i);
                feed.push(heardReception(frame, rxText(i), "127.0.0.1:8001"));
                // With flushEvery 3 and 40 frames, flushes follow pushes 3, 6, …, 39. Frame 40 and
                // the repeat are never flushed and rely on destruction.
                if (c.flushEvery > 0 && (i + 1) % c.flushEvery == 0) feed.flush();
            }
            // heard by another station too
            feed.push(heardReception(distinctFrame(0), rxText(0), "127.0.0.1:8002"));
            if (c.drain) {
                EXPECT_TRUE(feed.drain());
                // Reading while the feed is still alive shows that drain() returns only after the
                // worker has written everything pushed.
                const auto archive = openOrFail(db);
                ASSERT_TRUE(archive);
                EXPECT_EQ(archivedCount(*archive), static_cast<std::size_t>(c.frames));
            }
            if (c.drain) totals = feed.totals();
        }
        EXPECT_EQ(faults, 0);
        if (c.drain) {
            EXPECT_EQ(totals.added, c.frames);
            // The one repeat is frame 0 pushed again from port 8002.
            EXPECT_EQ(totals.repeats, 1);
        }
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archivedCount(*archive), static_cast<std::size_t>(c.frames));
        // Index 0 is a type-1 frame and is expected first among them. It keeps the source that
        // pushed it first, while the repeat only raises its reception count.
        const auto first = storedFrames(*archive, 1).front();
        EXPECT_EQ(first.ax25, distinctFrame(0));
        EXPECT_EQ(first.receptions, 2);
        EXPECT_EQ(first.source, "127.0.0.1:8001");
    }
}

TEST_P(ArchiveEngine, workerFeedSaysAnArchiveThatCannotBeOpenedOnceFromTheWorker) {
    // The sqlite location puts a file under a regular file, so it cannot be created. The
    // PostgreSQL one points at port 1. Both fail to open.
    const std::string plain = dir.write("plain", std::string("x"));
    const std::string location = GetParam() == "sqlite"
                                     ? plain + "/archive.sqlite"
                                     : std::string("postgresql://tq3@127.0.0.1:1/archive");
    std::vector<std::string> said;
    std::thread::id saidOn;
    std::mutex guard;
    {
        ArchiveFeed feed(
            location,
            [&](const std::string& reason) {
                const std::lock_guard lock(guard);
                said.push_back(reason);
                saidOn = std::this_thread::get_id();
            },
            ArchiveUse::shared, FeedThread::worker);
        for (int i = 0; i < 30; ++i) {
            feed.push(heardReception(distinctFrame(i), rxText(i), ""));
            feed.flush();
        }
        EXPECT_FALSE(feed.drain());
        EXPECT_TRUE(feed.failed());
        EXPECT_FALSE(feed.finish());
        // All 30 pushed frames are reported as unarchived, since none was ever written.
        EXPECT_EQ(feed.unarchived(), 30u);
    }
    const std::lock_guard lock(guard);
    // A server is tried again until the end, which says the frames it never took; the
    // outage is said again when the first frames wait for it, unless they were there at once.
    if (GetParam() == "sqlite") {
        ASSERT_EQ(said.size(), 1u);
    } else {
        ASSERT_GE(said.size(), 2u);
        ASSERT_LE(said.size(), 3u);
        EXPECT_NE(said.back().find("30 frames were not archived"), std::string::npos)
            << said.back();
        for (std::size_t i = 0; i + 1 < said.size(); ++i)
            EXPECT_NE(said[i].find("frames are kept"), std::string::npos) << said[i];
    }
    // The first reason starts with the location's first 10 characters, so the message names the
    // archive that failed.
    EXPECT_EQ(said[0].rfind(location.substr(0, 10), 0), 0u) << said[0];
    // The fault is reported on the worker thread, which shows the open was tried there and not in
    // the constructor.
    EXPECT_NE(saidOn, std::this_thread::get_id()) << "opened on the pushing thread";
}

TEST_P(ArchiveEngine, workerFeedIsNeverHeldUpByAnotherWritersLockAndWritesOnceItGoes) {
    const std::string db = engine->freshLocation();
    // The reader is opened before the lock is taken, because opening could not finish while
    // another connection held the write lock.
    const auto reader = openOrFail(db); // opened first: opening writes, reading does not
    ASSERT_TRUE(reader);
    WriteLock lock(GetParam(), db);
    ASSERT_TRUE(lock.held());

    std::atomic<int> faults = 0;
    ArchiveFeed feed(
        db, [&](const std::string&) { ++faults; }, ArchiveUse::shared, FeedThread::worker);
    // Each flush would wait for the lock here (SQLite: up to its 60 s busy timeout).
    for (int arrival = 0; arrival < 5; ++arrival) {
        feed.push(heardReception(distinctFrame(arrival), rxText(arrival), ""));
        // flush() returns true while the lock is held: the frames wait in the feed and the pushing
        // thread goes on.
        EXPECT_TRUE(feed.flush());
    }
    // The reader sees nothing yet, because the feed could not commit past the lock.
    EXPECT_EQ(archivedCount(*reader), 0u);

    lock.release();
    // Once the lock is released, drain writes all five queued frames.
    EXPECT_TRUE(feed.drain());
    EXPECT_EQ(archivedCount(*reader), 5u);
    EXPECT_EQ(feed.totals().added, 5);
    EXPECT_EQ(faults, 0);
}

namespace {
// Makes the archive at location refuse, as a failing disk would, every batch that holds a frame
// received at the text "poison": nothing of such a batch is written.
bool poisonBatches(const std::string& engine, Engine& archive, const std::string& location) {
    if (engine == "sqlite")
        return archive.execute(location, "CREATE TRIGGER poison BEFORE INSERT ON frame"
                                         " WHEN NEW.rx_text = 'poison'"
                                         " BEGIN SELECT RAISE(ABORT, 'a failed write'); END");
    return archive.execute(location,
                           "CREATE FUNCTION poison() RETURNS trigger LANGUAGE plpgsql AS"
                           " $$ BEGIN IF NEW.rx_text = 'poison' THEN"
                           " RAISE EXCEPTION 'a failed write'; END IF; RETURN NEW; END $$;"
                           "CREATE TRIGGER poison BEFORE INSERT ON frame FOR EACH ROW"
                           " EXECUTE FUNCTION poison()");
}
} // namespace

TEST_P(ArchiveEngine, aFeedStopsAtItsFirstFailedBatchAndFeedingAgainCompletesTheArchive) {
    // The cases are a shared archive fed on the caller's thread, the same on a worker, and a bulk
    // import on the caller's thread.
    struct Case {
        const char* name;
        ArchiveUse use;
        FeedThread thread;
    };
    const std::vector<Case> cases = {
        {"a live station", ArchiveUse::shared, FeedThread::caller},
        {"the window", ArchiveUse::shared, FeedThread::worker},
        {"an import into an existing archive", ArchiveUse::bulkImport, FeedThread::caller},
    };
    // There are 10 batches of 5 frames, and frame 15 (3 × 5), the first of batch 3, carries the
    // poisoned text. Batches 0–2 should be stored, batch 3 refused, and batches 4–9 never tried.
    constexpr int kBatches = 10, kPerBatch = 5, kPoisoned = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = engine->freshLocation();
        // Opening first makes sure the frame table the trigger is attached to exists.
        ASSERT_TRUE(openOrFail(db)); // made before the fault
        ASSERT_TRUE(poisonBatches(GetParam(), *engine, db));
        std::vector<std::string> said;
        AddResult kept;
        {
            ArchiveFeed feed(
                db, [&](const std::string& reason) { said.push_back(reason); }, c.use, c.thread);
            for (int batch = 0; batch < kBatches; ++batch) {
                for (int i = batch * kPerBatch; i < (batch + 1) * kPerBatch; ++i)
                    feed.push(heardReception(distinctFrame(i),
                                             i == kPoisoned * kPerBatch ? "poison" : rxText(i),
                                             "127.0.0.1:8001"));
                feed.flush();
                if (c.thread == FeedThread::worker) feed.drain(); // one arrival at a time
            }
            // finish() reports the failure, and the callback should have been called once in
            // total.
            EXPECT_FALSE(feed.finish());
            kept = feed.totals();
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("a failed write"), std::string::npos) << said[0];
        EXPECT_EQ(kept.added, kPoisoned * kPerBatch) << "the batches before the failed one";
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archivedCount(*archive), static_cast<std::size_t>(kPoisoned * kPerBatch))
            << "a batch after the failed one was written";

        ASSERT_TRUE(engine->execute(
            db, "DROP TRIGGER poison" + std::string(GetParam() == "sqlite" ? "" : " ON frame")));
        // An empty callback, since this feed is expected not to fail.
        ArchiveFeed again(db, {}, c.use, c.thread);
        for (int i = 0; i < kBatches * kPerBatch; ++i)
            again.push(heardReception(distinctFrame(i), rxText(i), "127.0.0.1:8001"));
        EXPECT_TRUE(again.finish());
        // Feeding all 50 again stores (10 − 3) × 5 = 35 new frames. The 15 frames already stored
        // count as repeats, so nothing is written twice.
        EXPECT_EQ(again.totals().added, (kBatches - kPoisoned) * kPerBatch);
        // The archive opened before the second feed sees the second feed's writes.
        EXPECT_EQ(archivedCount(*archive), static_cast<std::size_t>(kBatches * kPerBatch));
    }
}
