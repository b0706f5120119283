// The channel summaries beside the rows, on every engine: after imports, live batches, failed
// batches, instants moving earlier and writers at once they equal a summing of the rows; a
// reader picks the resolution and the range; the views list every channel with its unit.
#include <QThread>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <thread>

#include "archive/archive_schema.h"
#include "archive/channel_summary.h"
#include "decoding/channel_table.h"
#include "tests/archive/archive_test_support.h"

using namespace tq3;
using namespace tq3::test;

namespace {
// Durations in milliseconds that expectSummariesOfTheRows compares a resolution against, and that
// the tests use to place frames inside or across buckets.
constexpr std::int64_t kMinute = 60'000, kHour = 3'600'000, kDay = 86'400'000;
// A UTC midnight in milliseconds since the epoch, so that frames placed just before and just after
// it fall into different minute, hour and day buckets.
constexpr std::int64_t kMidnight = 1644019200000; // 2022-02-05 00:00:00 UTC
// Channels of both frame types; 22 is a float that may hold NaN or infinities.
constexpr int kChannels[] = {0, 5, 22, 41, 42, 60, 88};

// Any type other than 1 gives a type 2 frame. The same type and index always give the same bytes,
// which is how later batches reproduce archived frames and have them counted as repeats.
Bytes frameOf(int type, int index) {
    return type == 1 ? synth::type1Frame(1644050000u + static_cast<std::uint32_t>(index), index)
                     : synth::type2Frame(1644050000u + static_cast<std::uint32_t>(index), index);
}

// The reception text is made from the same instant as instantMs, so the text and the number never
// disagree.
ArchiveFrame frameAt(int type, int index, std::int64_t instant, const std::string& source) {
    return {frameOf(type, index), synth::utcText(static_cast<std::uint64_t>(instant)), source,
            instant};
}

// On sqlite the tables have no prefix; the other engine keeps them in the tq3 schema, so raw SQL
// in these tests names the table through this.
std::string tableIn(const Engine& engine, const std::string& table) {
    return engine.name() == "sqlite" ? table : "tq3." + table;
}

// The buckets of resolution summed from the channel's records as readChannel gives them.
std::vector<ChannelBucket> bucketsOfRows(Archive& archive, int channel, std::int64_t resolution) {
    // Reads every record of the channel in instant order and sums them here, independently of the
    // archive's own summaries, so the two can be compared.
    std::vector<ChannelSample> samples;
    std::string error;
    EXPECT_TRUE(archive.readChannel(channel, kNoInstant + 1, INT64_MAX, samples, error)) << error;
    // A map keyed by bucket start keeps the buckets in ascending order, the order in which
    // readChannelBuckets is expected to give them.
    std::map<std::int64_t, ChannelBucket> buckets;
    for (const ChannelSample& sample : samples) {
        const std::int64_t start = bucketStart(sample.instantMs, resolution);
        // A new bucket starts with first and last at this sample, a count of zero and NaN extremes
        // and sum, meaning that no number has been seen yet.
        auto [at, fresh] = buckets.try_emplace(
            start, ChannelBucket{start, sample.instantMs, sample.instantMs, 0, NAN, NAN, NAN});
        ChannelBucket& bucket = at->second;
        ++bucket.count;
        bucket.firstMs = std::min(bucket.firstMs, sample.instantMs);
        bucket.lastMs = std::max(bucket.lastMs, sample.instantMs);
        // NaN samples still count, and still move firstMs and lastMs, but are left out of lowest,
        // highest and sum; a bucket of NaNs only keeps NaN in all three. An infinity is not NaN,
        // so it does enter them: one +inf makes both highest and sum infinite.
        if (std::isnan(sample.value)) continue;
        // The first number seeds all three fields, because std::min and std::max with NaN as the
        // first argument return the NaN and would never take a value.
        if (std::isnan(bucket.lowest)) {
            bucket.lowest = bucket.highest = bucket.sum = sample.value;
            continue;
        }
        bucket.lowest = std::min(bucket.lowest, sample.value);
        bucket.highest = std::max(bucket.highest, sample.value);
        bucket.sum += sample.value;
    }
    // The buckets come out of the map already sorted by start.
    std::vector<ChannelBucket> out;
    for (const auto& [start, bucket] : buckets)
        out.push_back(bucket);
    return out;
}

// NaN never equals NaN, so EXPECT_EQ cannot compare it. An infinity gives an infinite tolerance
// and an inf minus inf difference, so it is compared exactly instead.
void expectSameNumber(double kept, double summed, const std::string& what) {
    if (std::isnan(summed)) {
        EXPECT_TRUE(std::isnan(kept)) << what << ": " << kept;
        return;
    }
    if (std::isinf(summed)) {
        EXPECT_EQ(kept, summed) << what;
        return;
    }
    // The archive may add values in another order than the loop above, so finite numbers may
    // differ by a relative 1e-9, at least 1e-9 absolute: a sum of 5000 may be off by 5e-6, a sum
    // of 0.2 by 1e-9.
    EXPECT_NEAR(kept, summed, 1e-9 * std::max(1.0, std::abs(summed))) << what;
}

// Every kept resolution of each channel of kChannels equals the summing of its rows.
void expectSummariesOfTheRows(Archive& archive, const std::string& when) {
    // Each channel is checked at each kept resolution, against the rows as they stand after the
    // writes under test.
    for (const int channel : kChannels) {
        for (const std::int64_t resolution : kSummaryResolutions) {
            const auto summed = bucketsOfRows(archive, channel, resolution);
            // A channel with no records has nothing to compare.
            if (summed.empty()) continue;
            // As many buckets as the records span at this resolution, so that it is the one
            // picked unless a finer one fits too (then the finer are asked for fewer).
            const std::int64_t span =
                (summed.back().startMs - summed.front().startMs) / resolution + 1;
            // finerSpan counts the buckets that the same records need at the next finer
            // resolution: minute for hour, hour for day. It stays zero for the finest resolution.
            std::int64_t finerSpan = 0;
            if (resolution != kSummaryResolutions.front()) {
                const std::int64_t finer = resolution == kHour ? kMinute : kHour;
                finerSpan = (bucketStart(summed.back().lastMs, finer) -
                             bucketStart(summed.front().firstMs, finer)) /
                                finer +
                            1;
            }
            // If the finer resolution needs no more buckets, asking for span buckets would get the
            // finer one. For example, records inside one minute give hour span 1 and minute span
            // 1, so the hour resolution is skipped; records over three hours of one day give day
            // span 1 and hour span 3, so asking for one bucket yields days.
            if (finerSpan != 0 && finerSpan <= span) continue; // this resolution is never picked
            std::vector<ChannelBucket> kept;
            std::int64_t bucketMs = 0;
            std::string error;
            // The request covers every instant and allows exactly span buckets, so only this
            // resolution fits among the kept ones that are no finer than it.
            ASSERT_TRUE(archive.readChannelBuckets(channel, kNoInstant, INT64_MAX,
                                                   static_cast<int>(span), kept, bucketMs, error))
                << error;
            const std::string what = when + ", channel " + std::to_string(channel) + " per " +
                                     std::to_string(resolution) + " ms";
            // A wrong resolution would make every bucket comparison meaningless, so the test stops
            // here before comparing any.
            ASSERT_EQ(bucketMs, resolution) << what;
            // The sizes must match before the loop, because the loop indexes both vectors.
            ASSERT_EQ(kept.size(), summed.size()) << what;
            for (std::size_t i = 0; i < kept.size(); ++i) {
                const std::string at = what + ", bucket " + std::to_string(summed[i].startMs);
                EXPECT_EQ(kept[i].startMs, summed[i].startMs) << at;
                EXPECT_EQ(kept[i].count, summed[i].count) << at;
                EXPECT_EQ(kept[i].firstMs, summed[i].firstMs) << at;
                EXPECT_EQ(kept[i].lastMs, summed[i].lastMs) << at;
                expectSameNumber(kept[i].lowest, summed[i].lowest, at + " lowest");
                expectSameNumber(kept[i].highest, summed[i].highest, at + " highest");
                expectSameNumber(kept[i].sum, summed[i].sum, at + " sum");
            }
        }
    }
}

// Frames of both types around midnight and across hours, some with a NaN or infinite field.
std::vector<ArchiveFrame> framesAround(std::int64_t from, int count, std::int64_t stepMs,
                                       const std::string& source, int firstIndex = 0) {
    std::vector<ArchiveFrame> frames;
    for (int i = 0; i < count; ++i) {
        // Every third frame (i % 3 == 2) is type 2, the others type 1, and frame i is at from + i
        // * stepMs.
        ArchiveFrame frame = frameAt(i % 3 == 2 ? 2 : 1, firstIndex + i, from + i * stepMs, source);
        // Frames with i % 7 == 3 get four bytes overwritten from offset 84. The length check makes
        // sure those bytes lie inside the frame.
        if (i % 7 == 3 && frame.ax25.size() > 88) { // magnetic field X as NaN or infinity
            // i % 2 picks one of the two patterns. The overwritten frames are i = 3, 10, 17, 24,
            // ..., which alternate odd and even, so both patterns occur in any run of at least 11
            // frames.
            const std::uint8_t bits[2][4] = {{0x00, 0x00, 0xC0, 0x7F}, {0x00, 0x00, 0x80, 0x7F}};
            std::copy(bits[i % 2], bits[i % 2] + 4, frame.ax25.begin() + 84);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Adds the frames as consecutive spans of at most batch frames and sums what each add reports.
// Every add is expected to return an empty error; the error of the total is left empty. batch must
// be above zero, or the offset never advances.
AddResult addInBatches(Archive& archive, const std::vector<ArchiveFrame>& frames,
                       std::size_t batch) {
    AddResult total;
    for (std::size_t at = 0; at < frames.size(); at += batch) {
        // The last span holds the remainder. For example, 17,101 frames in batches of 4096 give
        // four full spans and one of 717.
        const auto part = std::span(frames).subspan(at, std::min(batch, frames.size() - at));
        const AddResult added = archive.add(part);
        EXPECT_EQ(added.error, "");
        total.added += added.added;
        total.repeats += added.repeats;
    }
    return total;
}
} // namespace

// The summaries follow every way frames come in: each row of the table is one way, and after
// it the summaries equal a summing of the rows at every resolution.
TEST_P(ArchiveEngine, summariesEqualTheRowsWhateverWayTheFramesCameIn) {
    // A way of writing is a name, which is used as the failure trace, and a function that writes
    // one fresh archive at db.
    struct Way {
        const char* name;
        std::function<void(const std::string& db)> write;
    };
    // Twenty minutes before midnight, so frames written from here cross a minute, an hour and a
    // day boundary early on.
    const std::int64_t late = kMidnight - 20 * kMinute;
    // Opens a writing archive at db through openOrFail.
    const auto opened = [](const std::string& db) { return openOrFail(db); };
    const std::vector<Way> ways = {
        {"an import into a new archive",
         [&](const std::string& db) {
             // A capture of 400 frames from late, imported through the command line as a user
             // would run it.
             const std::string capture = dir.write(
                 "capture.kss", synth::kissCapture(400, static_cast<std::uint64_t>(late), 1));
             // openOrFail is not used here, so the archive is created by the import itself.
             const CliRun run = runCli({"archive", "import", "--db", q(db), q(capture)});
             ASSERT_EQ(run.exitCode, 0) << run.err;
         }},
        {"an import, then another station's export of the same frames heard earlier",
         [&](const std::string& db) {
             // The same 90 frames go into a capture and into a station export. In the export each
             // frame's time is put 45 s earlier and cut to its first 19 characters, so the second
             // import repeats every frame with an earlier instant.
             std::vector<std::pair<std::string, Bytes>> heard;
             std::string export_;
             for (const ArchiveFrame& frame : framesAround(late, 90, 61 * 1000, "")) {
                 heard.emplace_back(frame.rxText, frame.ax25);
                 export_ += satnogsLine(
                     synth::utcText(static_cast<std::uint64_t>(frame.instantMs - 45'000))
                         .substr(0, 19),
                     frame.ax25);
             }
             // The capture is written first and imported first.
             const std::string capture = dir.write("heard.kss", captureOf(heard));
             const std::string station = dir.write("station.csv", export_);
             // The order of the files matters: the station file comes second, so its earlier
             // instants arrive as repeats that move the kept instants back.
             for (const std::string& file : {capture, station}) {
                 const CliRun run = runCli({"archive", "import", "--db", q(db), q(file)});
                 ASSERT_EQ(run.exitCode, 0) << run.err;
             }
         }},
        {"an import into a new archive of more buckets than it holds at once, with frames heard"
         " again earlier in the same batch and in later ones",
         [&](const std::string& db) {
             std::string error;
             // Bulk import use; this way calls finishWrites after its last add.
             const auto import = openArchive(db, error, ArchiveUse::bulkImport);
             ASSERT_TRUE(import) << error;
             // 17,000 frames 61 s apart span about twelve days. That gives many minute and hour
             // buckets, more than the way's name says the import holds at once.
             auto frames = framesAround(late, 17'000, 61 * 1000, "capture");
             // Frame 3 heard again earlier within the first batch; frames 5000 on again by
             // another station, 90 s earlier, in the last batches.
             frames.insert(frames.begin() + 10, framesAround(late - kHour, 4, 1000, "early")[3]);
             // The insertion at 10 shifted every later frame by one, so frames[i + 1] is the frame
             // first written as index i.
             for (int i = 5000; i < 5100; ++i) {
                 ArchiveFrame again = frames[static_cast<std::size_t>(i) + 1];
                 again.instantMs -= 90'000;
                 again.source = "another";
                 frames.push_back(std::move(again));
             }
             // The inserted frame and the 100 copies are repeats, so only the 17,000 originals
             // count as added. 17,101 frames in batches of 4096 put the copies in the last
             // batches.
             const AddResult added = addInBatches(*import, frames, 4096);
             EXPECT_EQ(added.added, 17'000);
             // finishWrites is given the totals of all the batches.
             EXPECT_EQ(import->finishWrites(added).error, "");
         }},
        {"an import whose repeats move instants into buckets it never wrote, which its later"
         " frames then fill",
         [&](const std::string& db) {
             const auto import = opened(db);
             // Two days earlier means a day that has no records yet at any resolution.
             const std::int64_t twoDaysBefore = kMidnight - 2 * kDay;
             // Frames with indices 0 to 299, one a minute from midnight.
             ASSERT_EQ(import->add(framesAround(kMidnight, 300, kMinute, "a")).added, 300);
             // Frames 0-9 heard two days earlier: their instants move to a day, hours and
             // minutes without records before.
             auto moving = framesAround(twoDaysBefore, 10, kMinute, "b");
             // Indices 1000 on are new frames, one a day later. Together with the moved repeats
             // they make a single batch.
             const auto more = framesAround(kMidnight + kDay, 300, kMinute, "a", 1000);
             moving.insert(moving.end(), more.begin(), more.end());
             // The ten frames from the two days before have indices 0 to 9, so they repeat
             // archived frames and move their instants into that empty day.
             ASSERT_EQ(import->add(moving).repeats, 10);
             // Indices 2000 on are new frames, a minute apart from 30 s after that earlier day's
             // start, so they fill the buckets that the moved instants opened.
             ASSERT_EQ(import->add(framesAround(twoDaysBefore + 30'000, 300, kMinute, "c", 2000))
                           .error,
                       "");
         }},
        {"live batches of a few frames out of order",
         [&](const std::string& db) {
             // 120 frames 47 s apart.
             auto frames = framesAround(late, 120, 47 * 1000, "live:1");
             // Frames 40 to 119 are reversed, so most batches arrive with their instants
             // descending.
             std::reverse(frames.begin() + 40, frames.end());
             // Batches of 7 make many small transactions, each of which must update the summaries.
             EXPECT_EQ(addInBatches(*opened(db), frames, 7).added, 120);
         }},
        {"earlier receptions moving instants back across a minute, an hour and a day",
         [&](const std::string& db) {
             // Every frame here is first heard at 30 s past midnight or later, one frame every 61
             // s.
             const auto archive = opened(db);
             // Heard first 00:00:30 (and later), then by another station before midnight.
             const auto first = framesAround(kMidnight + 30'000, 60, 61 * 1000, "late");
             // 60 new frames in batches of 16.
             EXPECT_EQ(addInBatches(*archive, first, 16).added, 60);
             // Frame i repeats at midnight - 10 s + 29i s against its kept midnight + 30 s + 61i
             // s, so every instant moves earlier. Frame 0 moves from after midnight to before it,
             // crossing a minute, an hour and a day.
             auto earlier = framesAround(kMidnight - 10'000, 60, 29 * 1000, "early");
             // Some of them again, later than kept: no move.
             const auto again = framesAround(kMidnight + 3 * kHour, 20, 1000, "again");
             // The 20 later receptions repeat indices 0 to 19 three hours after midnight; they are
             // later than the kept instants, so nothing moves.
             earlier.insert(earlier.end(), again.begin(), again.end());
             // 60 moving repeats plus 20 non-moving repeats make the 80.
             EXPECT_EQ(addInBatches(*archive, earlier, 9).repeats, 80);
         }},
        {"a frame new in a batch moved back by a reception later in the same batch",
         [&](const std::string& db) {
             // Ten new frames one minute after midnight, followed in the same batch by the same
             // ten frames an hour and a millisecond before midnight.
             std::vector<ArchiveFrame> batch = framesAround(kMidnight + kMinute, 10, 1000, "a");
             const auto earlier = framesAround(kMidnight - kHour - 1, 10, 1000, "b");
             batch.insert(batch.end(), earlier.begin(), earlier.end());
             // Only the first ten count as added. The other ten move those new rows back across
             // the day boundary before the batch is written.
             EXPECT_EQ(opened(db)->add(batch).added, 10);
         }},
    };
    // Each way writes to its own fresh location, so no way sees another's rows.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const std::string db = engine->freshLocation();
        // Every archive a way opens is released when its function returns, so the reader below
        // sees everything committed.
        way.write(db);
        // A separate reader checks the stored summaries, not the writer's in-memory state.
        const auto reader = openOrFail(db);
        ASSERT_TRUE(reader);
        expectSummariesOfTheRows(*reader, way.name);
    }
}

// A batch that fails leaves nothing of it in the rows nor in the summaries.
TEST_P(ArchiveEngine, aFailedBatchLeavesNothingInTheRowsNorTheSummaries) {
    // Thirty frames 20 s apart from midnight: 20 type 1 and 10 type 2, all within one hour.
    const std::string db = engine->freshLocation();
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    // One batch of all 30.
    EXPECT_EQ(addInBatches(*archive, framesAround(kMidnight, 30, 20'000, "first"), 30).added, 30);
    // The server refuses the type 2 summaries of a bucket: the type 1 rows and summaries of
    // the batch were written before in its transaction.
    const std::int64_t refused = kMidnight + 2 * kHour;
    // The trigger rejects any type 2 summary row whose bucket starts at refused. Both the minute
    // and the hour bucket of refused start there, while its day bucket starts at midnight.
    const std::string refuse =
        engine->name() == "sqlite"
            ? "CREATE TRIGGER refuse BEFORE INSERT ON type2_summary WHEN NEW.start_ms = " +
                  std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
            : "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF"
              " NEW.start_ms = " +
                  std::to_string(refused) +
                  " THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$;"
                  " CREATE TRIGGER refuse BEFORE INSERT ON type2_summary FOR EACH ROW EXECUTE"
                  " FUNCTION refuse();";
    // sqlite takes a trigger body directly; the other engine needs a plpgsql function and a
    // trigger that runs it for each row.
    ASSERT_TRUE(engine->execute(db, refuse));
    // Joins the type 1 row count and the sum of type 1 summary records into one text row, so a
    // single query shows both.
    const std::string counts = "SELECT (SELECT count(*) FROM " + tableIn(*engine, "type1") +
                               ") || ' ' || (SELECT sum(records) FROM " +
                               tableIn(*engine, "type1_summary") + ")";
    const auto before = engine->texts(db, counts);
    // Each of the 20 type 1 rows is counted once at each kept resolution, which gives 60 summary
    // records.
    ASSERT_EQ(before, std::vector<std::string>{"20 60"});

    // New frames, and earlier receptions of archived ones moving their instants.
    auto failing = framesAround(refused, 30, 1000, "second", 1000);
    // Indices 0 to 9 a minute before midnight repeat archived frames with earlier instants. The
    // batch therefore both moves instants and adds new frames at refused, whose type 2 frames fire
    // the trigger.
    const auto moving = framesAround(kMidnight - kMinute, 10, 1000, "earlier");
    failing.insert(failing.begin(), moving.begin(), moving.end());
    // The type 1 rows and summaries of this batch are written before the refused type 2 summary,
    // so the unchanged counts below show that they were rolled back with it.
    const AddResult result = archive->add(failing);
    EXPECT_NE(result.error.find("refused"), std::string::npos) << result.error;
    // Neither the 30 new frames nor the moved instants may remain.
    EXPECT_EQ(engine->texts(db, counts), before);
    expectSummariesOfTheRows(*archive, "after the failed batch");

    // The other engine needs the table named in DROP TRIGGER, and the function dropped on its own.
    ASSERT_TRUE(
        engine->execute(db, "DROP TRIGGER refuse" +
                                std::string(engine->name() == "sqlite"
                                                ? ""
                                                : " ON type2_summary; DROP FUNCTION refuse()")));
    // The same batch now goes in whole, which also shows that the failed attempt left none of its
    // new frames behind to be counted as repeats.
    EXPECT_EQ(archive->add(failing).added, 30);
    expectSummariesOfTheRows(*archive, "after the batch went in");
}

// Writers at once (each its own connection, as stations are) keep the summaries exact, also
// when each moves the other's instants.
TEST_P(ArchiveEngine, writersAtOnceKeepTheSummariesOfTheRows) {
    // The archive is opened and released once before any writer starts.
    const std::string db = engine->freshLocation();
    ASSERT_TRUE(openOrFail(db));
    constexpr int kWriters = 3;
    std::vector<std::thread> writers;
    std::vector<std::string> errors(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        // Each thread has its own connection and writes only its own slot of errors, so no lock is
        // needed around them.
        writers.emplace_back([&, w] {
            std::string error;
            const auto archive = openArchive(db, error);
            if (!archive) {
                errors[static_cast<std::size_t>(w)] = error;
                return;
            }
            // The same frames, each writer hearing them a little earlier than the one before.
            auto frames = framesAround(kMidnight - (w * 37 * 1000), 90, 40 * 1000,
                                       "station" + std::to_string(w));
            // Indices 10,000 * (w + 1) are distinct for each writer, so these 30 frames are new
            // only to their own writer, placed w hours after midnight.
            const auto own = framesAround(kMidnight + w * kHour, 30, 5000,
                                          "own" + std::to_string(w), 10'000 * (w + 1));
            frames.insert(frames.end(), own.begin(), own.end());
            // Batches of 5 interleave the writers' transactions as much as possible.
            for (std::size_t at = 0; at < frames.size(); at += 5) {
                const AddResult added = archive->add(
                    std::span(frames).subspan(at, std::min<std::size_t>(5, frames.size() - at)));
                // Only the last error of a writer is kept, and any error fails the test.
                if (!added.error.empty()) errors[static_cast<std::size_t>(w)] = added.error;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    for (const auto& error : errors)
        EXPECT_EQ(error, "");
    // A new connection after all threads have joined sees every commit.
    const auto reader = openOrFail(db);
    ASSERT_TRUE(reader);
    std::vector<ChannelSample> samples;
    std::string error;
    ASSERT_TRUE(reader->readChannel(0, kNoInstant, INT64_MAX, samples, error)) << error;
    // Writer 2 hears frame 0 at midnight - 74 s, the earliest of all, so that must be the kept
    // instant whatever order the writers committed in.
    EXPECT_EQ(samples.front().instantMs, kMidnight - (kWriters - 1) * 37 * 1000);
    expectSummariesOfTheRows(*reader, "after the writers");
}

// A reader gets the finest resolution with at most the buckets it asks for, the buckets with
// records in the period, each whole.
TEST_P(ArchiveEngine, bucketsComeAtTheFinestResolutionThatFitsOverThePeriodAskedFor) {
    const std::string db = engine->freshLocation();
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    // A type 1 frame every 10 minutes for 3 days (432), from midnight.
    std::vector<ArchiveFrame> frames;
    // Each frame is type 1, so channel 3 has a record at every 10-minute step.
    for (int i = 0; i < 432; ++i)
        frames.push_back(frameAt(1, i, kMidnight + i * 10 * kMinute, "s"));
    // 432 frames ten minutes apart fill exactly 72 hours: 144 per day, 6 per hour.
    ASSERT_EQ(archive->add(frames).added, 432);
    // The instant of the last frame, used as the end of the ranges below.
    const std::int64_t last = kMidnight + 431 * 10 * kMinute;
    struct Case {
        const char* what;
        std::int64_t fromMs, toMs;
        int maxBuckets;
        std::int64_t bucketMs;
        std::size_t buckets;
        std::int64_t firstStart, lastStart, firstCount;
    };
    // Each case gives its range, the maximum buckets, and the expected resolution, bucket count,
    // first and last starts and first count. The ranges are inclusive: one hour in minutes gives 7
    // buckets, at 0, 10, ..., 60 minutes. A range ending inside a bucket gets that bucket whole,
    // so 90 to 210 minutes gives hours 1 to 3 and a first count of 6. When no resolution fits,
    // days come anyway. A range with no records gives no buckets but still reports minutes.
    const Case cases[] = {
        {"the whole mission in days", kNoInstant, INT64_MAX, 10, kDay, 3, kMidnight,
         kMidnight + 2 * kDay, 144},
        {"the whole mission in hours", kNoInstant, INT64_MAX, 72, kHour, 72, kMidnight,
         kMidnight + 71 * kHour, 6},
        {"an hour in minutes, records every tenth", kMidnight + kHour, kMidnight + 2 * kHour, 100,
         kMinute, 7, kMidnight + kHour, kMidnight + 2 * kHour, 1},
        {"a part of a minute gives its bucket whole", kMidnight + 10 * kMinute + 5,
         kMidnight + 10 * kMinute + 6, 1, kMinute, 1, kMidnight + 10 * kMinute,
         kMidnight + 10 * kMinute, 1},
        {"ends within hours give those hours whole", kMidnight + 90 * kMinute,
         kMidnight + 210 * kMinute, 3, kHour, 3, kMidnight + kHour, kMidnight + 3 * kHour, 6},
        {"too few buckets for any: days", kMidnight, last, 1, kDay, 3, kMidnight,
         kMidnight + 2 * kDay, 144},
        {"after the last record: none", last + 1, INT64_MAX, 100, kMinute, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ChannelBucket> buckets;
        std::int64_t bucketMs = 0;
        std::string error;
        // Channel 3 is a type 1 channel, so every frame written above has a value for it.
        ASSERT_TRUE(archive->readChannelBuckets(3, c.fromMs, c.toMs, c.maxBuckets, buckets,
                                                bucketMs, error))
            << error;
        EXPECT_EQ(bucketMs, c.bucketMs);
        ASSERT_EQ(buckets.size(), c.buckets);
        // With no buckets there are no starts or counts to check.
        if (buckets.empty()) continue;
        EXPECT_EQ(buckets.front().startMs, c.firstStart);
        EXPECT_EQ(buckets.back().startMs, c.lastStart);
        EXPECT_EQ(buckets.front().count, c.firstCount);
        // A record sits at every bucket start, so each bucket's first record is at its start.
        EXPECT_EQ(buckets.front().firstMs, c.firstStart);
    }
    std::vector<ChannelBucket> buckets;
    std::int64_t bucketMs = 0;
    std::string error;
    // Channel 89 is past the last channel, so the call fails and names it.
    EXPECT_FALSE(
        archive->readChannelBuckets(89, kNoInstant, INT64_MAX, 10, buckets, bucketMs, error));
    EXPECT_EQ(error, "no channel 89");
}

// An archive of the layout before the summaries: its readers sum buckets from the rows and
// leave it as it is; its first writer makes its summaries.
TEST_P(ArchiveEngine, anArchiveWithoutSummariesIsReadFromItsRowsAndGetsThemFromItsWriter) {
    // The archive is written in its own scope so it is released before its layout is changed
    // underneath it.
    const std::string db = engine->freshLocation();
    {
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        // 200 frames in four batches of 50.
        ASSERT_EQ(
            addInBatches(*archive, framesAround(kMidnight - kHour, 200, 53 * 1000, "s"), 50).added,
            200);
    }
    // Removing the summary tables and views and setting version 2 gives the layout the test name
    // describes.
    ASSERT_TRUE(engine->execute(
        db, "DROP VIEW channel_summary; DROP VIEW type1_values; DROP VIEW type2_values;"
            " DROP TABLE type1_summary; DROP TABLE type2_summary;"
            " UPDATE archive_info SET version = 2;"));
    const std::string version = "SELECT version FROM " + tableIn(*engine, "archive_info");
    {
        std::string error;
        // Read use must answer from the rows alone.
        const auto reader = openArchive(db, error, ArchiveUse::read);
        ASSERT_TRUE(reader) << error;
        expectSummariesOfTheRows(*reader, "read from the rows");
    }
    // Reading left the version as it was.
    EXPECT_EQ(engine->texts(db, version), std::vector<std::string>{"2"});
    {
        const auto writer = openOrFail(db);
        ASSERT_TRUE(writer);
        // Opening for writing upgrades the layout at once, before anything is added.
        EXPECT_EQ(engine->texts(db, version), std::vector<std::string>{engine->newestVersion()});
        // Five more frames, indices 500 to 504, a day later, so the new layout also gets summaries
        // from live writes.
        ASSERT_EQ(writer->add(framesAround(kMidnight + kDay, 5, 1000, "t", 500)).added, 5);
    }
    const auto reader = openOrFail(db);
    ASSERT_TRUE(reader);
    expectSummariesOfTheRows(*reader, "after the upgrade");
    // 200 frames with every third one type 2 hold 134 type 1 frames, and the five new frames add 4
    // more: 138 at day resolution. So the summaries the upgrade built cover the old rows too.
    EXPECT_EQ(engine->texts(db, "SELECT sum(records) FROM " + tableIn(*engine, "type1_summary") +
                                    " WHERE resolution_ms = " + std::to_string(kDay)),
              std::vector<std::string>{"138"});
}

// Dashboards read the values and the summaries by channel name and unit, without the
// channel table.
TEST_P(ArchiveEngine, theViewsGiveEveryChannelWithItsNameAndUnit) {
    const std::string db = engine->freshLocation();
    {
        // Six frames a minute apart: types 1, 1, 2, 1, 1, 2.
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        ASSERT_EQ(archive->add(framesAround(kMidnight, 6, kMinute, "s")).added, 6);
    }
    // The view's rows are text built from number, name and unit. ORDER BY 1 sorts those texts, not
    // the numbers, which is why the expected lists are sorted as strings too.
    const auto channels = [&](const std::string& view) {
        return engine->texts(db, "SELECT DISTINCT channel || '|' || name || '|' || unit FROM " +
                                     tableIn(*engine, view) + " ORDER BY 1");
    };
    // expected[0] lists every channel; expected[1] and expected[2] list the channels of each frame
    // type, indexed by channelFrameType.
    std::vector<std::string> expected[3];
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::string row = std::to_string(channel) + "|" +
                                std::string(channelInfo(channel).name) + "|" +
                                std::string(channelInfo(channel).unit);
        expected[channelFrameType(channel)].push_back(row);
        expected[0].push_back(row);
    }
    for (auto& rows : expected)
        std::sort(rows.begin(), rows.end());
    EXPECT_EQ(channels("type1_values"), expected[1]);
    EXPECT_EQ(channels("type2_values"), expected[2]);
    EXPECT_EQ(channels("channel_summary"), expected[0]);

    // A value as readChannel reads it, and its minute's summary.
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::vector<ChannelSample> samples;
    std::string error;
    ASSERT_TRUE(archive->readChannel(60, kNoInstant, INT64_MAX, samples, error)) << error;
    // Frames 2 and 5 are the only type 2 frames, so channel 60 has two samples.
    ASSERT_EQ(samples.size(), 2u);
    // Anything but exactly one row gives NaN, which fails the comparison instead of throwing.
    const auto number = [&](const std::string& sql) {
        const auto rows = engine->texts(db, sql);
        return rows.size() == 1 ? std::stod(rows[0]) : NAN;
    };
    // The view must show the second sample exactly as readChannel returns it.
    EXPECT_DOUBLE_EQ(
        number("SELECT value FROM " + tableIn(*engine, "type2_values") +
               " WHERE channel = 60 AND instant_ms = " + std::to_string(samples[1].instantMs)),
        samples[1].value);
    // Both samples fall on the same day, so the day summary's mean is their average.
    EXPECT_DOUBLE_EQ(number("SELECT mean FROM " + tableIn(*engine, "channel_summary") +
                            " WHERE channel = 60 AND resolution_ms = " + std::to_string(kDay)),
                     (samples[0].value + samples[1].value) / 2);
}
