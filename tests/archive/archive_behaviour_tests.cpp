// What every archive engine does, run against real SQLite files and a real PostgreSQL server.
#include <QThread>
#include <cmath>
#include <csignal>
#include <set>

#include "archive/archive_feed.h"
#include "archive/archive_schema.h"
#include "sources/kiss_capture.h"
#include "tests/archive/archive_test_support.h"

using namespace tq3;
using namespace tq3::test;

namespace {
constexpr std::uint64_t kStart = 1644055200000; // 2022-02-05 10:00:00 UTC

// Frames differ by type and index; the first argument grows with the index as well, so every
// (type, index) pair gives different bytes that the archive must keep as separate transmissions.
Bytes frameOfType(int type, int index) {
    return type == 1 ? synth::type1Frame(1644050000u + static_cast<std::uint32_t>(index), index)
                     : synth::type2Frame(1644050000u + static_cast<std::uint32_t>(index), index);
}

// Keeps the first 19 characters of a synth time text, which is the date and time to whole seconds.
// Station export lines in these tests carry times at that precision.
std::string csvTime(const std::string& text) {
    return text.substr(0, 19);
}

// The distinct telemetry frames of a capture, as the readers see them.
std::set<std::string> distinctFrames(const Bytes& capture) {
    // Collects each reception's AX.25 bytes as a string so that the set drops byte-identical
    // repeats. The size of the result is the number of transmissions an import of the capture can
    // add as new.
    struct Collect : SourceSink {
        std::set<std::string> frames;
        Collect() {
            // The callback captures this, so it is registered in the constructor and is only valid
            // while the local sink lives, which covers the readKissCapture call below.
            receptions().add([this](const Reception& reception) {
                frames.emplace(reception.ax25.begin(), reception.ax25.end());
            });
        }
    } sink;
    TelemetryState state(1);
    readKissCapture(capture, state, sink);
    return sink.frames;
}

// Counts kept transmissions of both frame types. A frame sits in exactly one of the two lists, so
// adding the sizes counts no frame twice.
std::size_t archivedCount(Archive& archive) {
    return storedFrames(archive, 1).size() + storedFrames(archive, 2).size();
}
} // namespace

// Six distinct frames arrive as 11 receptions over three inputs, which gives 6 new and 5 repeats.
// Each frame must end up with its earliest timed reception, whatever input order was used. A frame
// heard only without a time keeps that empty reception. Stored frames are ordered with the untimed
// one first, then by instant.
TEST_P(ArchiveEngine, overlappingInputsKeepEachTransmissionOnceWithItsEarliestReception) {
    const Bytes f0 = frameOfType(1, 0), f1 = frameOfType(1, 1), f2 = frameOfType(2, 2),
                f3 = frameOfType(1, 3), f4 = frameOfType(1, 4), f5 = frameOfType(1, 5);
    // The capture heard f5 and f0 before any timestamp.
    const std::string capture =
        dir.write("capture.kss", captureOf({{"", f5},
                                            {"", f0},
                                            {"2022-02-05 10:00:00.000", f1},
                                            {"2022-02-05 10:01:00.000", f2},
                                            {"2022-02-05 10:02:00.000", f3}}));
    const std::string stationA =
        dir.write("stationA.csv", satnogsLine("2022-02-05 10:05:00", f3) +
                                      satnogsLine("2022-02-05 10:03:00", f4) +
                                      satnogsLine("2022-02-05 09:59:30", f2));
    const std::string stationB =
        dir.write("stationB.csv", satnogsLine("2022-02-05 10:04:00", f0) +
                                      satnogsLine("2022-02-05 10:00:30", f1) +
                                      satnogsLine("2022-02-05 09:58:00", f4));
    const std::string db = engine->freshLocation();

    // The inputs are passed as stationB, then capture, then stationA. This order is deliberately
    // not the order of the earliest times, so the result cannot depend on which file was read
    // first.
    const CliRun run =
        runCli({"archive", "import", "--db", q(db), q(stationB), q(capture), q(stationA)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "6 new transmissions, 5 repeats\n");

    struct Expected {
        const Bytes* frame;
        std::string rxText, source;
        int receptions;
    };
    // Rows are worked from the inputs above. For example, f4 has stationA at 10:03 and stationB at
    // 09:58, so stationB's row is kept. f0 has the capture's untimed reception and stationB's
    // 10:04, so the timed one wins. Capture times gain a " UTC" suffix when stored, while station
    // times are kept as written.
    const std::vector<Expected> type1 = {
        {&f5, "", capture, 1}, // no reception time: before every timed frame
        {&f4, "2022-02-05 09:58:00", stationB, 2},
        {&f1, "2022-02-05 10:00:00.000 UTC", capture, 2},
        {&f3, "2022-02-05 10:02:00.000 UTC", capture, 2},
        {&f0, "2022-02-05 10:04:00", stationB, 2}, // a known time replaces none
    };
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const auto stored = storedFrames(*archive, 1);
    ASSERT_EQ(stored.size(), type1.size());
    for (std::size_t i = 0; i < type1.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].ax25, *type1[i].frame);
        EXPECT_EQ(stored[i].rxText, type1[i].rxText);
        EXPECT_EQ(stored[i].source, type1[i].source);
        EXPECT_EQ(stored[i].receptions, type1[i].receptions);
        // The stored instant must always be the parse of the stored text, so text and instant
        // cannot drift apart. For f5 this is whatever the empty text parses to.
        EXPECT_EQ(stored[i].instantMs, parseReceptionInstant(type1[i].rxText));
    }
    const auto stored2 = storedFrames(*archive, 2);
    ASSERT_EQ(stored2.size(), 1u);
    EXPECT_EQ(stored2[0].ax25, f2);
    EXPECT_EQ(stored2[0].rxText, "2022-02-05 09:59:30");
    EXPECT_EQ(stored2[0].source, stationA);
    EXPECT_EQ(stored2[0].receptions, 2);

    // One channel of each type, as the history view reads it.
    std::array<double, kChannelCount> values{};
    std::vector<ChannelSample> samples;
    std::string error;
    const int batteryVoltage = 45;
    // The range kNoInstant to INT64_MAX spans every instant. Only f2, the single type-2 frame,
    // carries channel 45, so exactly one sample is expected, with f2's reception count of 2.
    ASSERT_TRUE(archive->readChannel(batteryVoltage, kNoInstant, INT64_MAX, samples, error))
        << error;
    ASSERT_EQ(samples.size(), 1u);
    decodeFrameValues(f2, 2, values);
    EXPECT_EQ(samples[0].value, values[batteryVoltage]);
    EXPECT_EQ(samples[0].instantMs, parseReceptionInstant("2022-02-05 09:59:30"));
    EXPECT_EQ(samples[0].receptions, 2);
    const int magfieldX = 22;
    // Both bounds are inclusive. f1 at exactly 10:00:00 and f3 at exactly 10:02:00 (kStart +
    // 120000) are returned. f4 at 09:58, f0 at 10:04 and the untimed f5 are outside the range.
    ASSERT_TRUE(archive->readChannel(magfieldX, parseReceptionInstant("2022-02-05 10:00:00"),
                                     parseReceptionInstant("2022-02-05 10:02:00"), samples, error));
    ASSERT_EQ(samples.size(), 2u);
    decodeFrameValues(f1, 1, values);
    EXPECT_EQ(samples[0].value, values[magfieldX]);
    decodeFrameValues(f3, 1, values);
    EXPECT_EQ(samples[1].value, values[magfieldX]);
    EXPECT_EQ(samples[1].instantMs, kStart + 120'000);
}

// Importing the same files again, in the other order, must add no frame and leave every stored
// row's bytes, count and text unchanged. The whole second pass is reported as repeats.
TEST_P(ArchiveEngine, reimportAddsNothingAndCountsNoReceptionTwice) {
    const std::string capture = dir.write("capture.kss", synth::kissCapture(300, kStart, 1));
    const std::string station = dir.write("station.csv", synth::satnogsExport(40, kStart));
    const std::string db = engine->freshLocation();
    const CliRun first = runCli({"archive", "import", "--db", q(db), q(capture), q(station)});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const auto before1 = storedFrames(*archive, 1), before2 = storedFrames(*archive, 2);
    const std::int64_t mark = archive->changeMark();

    const CliRun again = runCli({"archive", "import", "--db", q(db), q(station), q(capture)});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The 300 capture receptions plus the 40 station lines give 340. Every one of them is reported
    // as a repeat, even though none raises a count.
    EXPECT_EQ(again.out, "0 new transmissions, 340 repeats\n");
    const auto after1 = storedFrames(*archive, 1), after2 = storedFrames(*archive, 2);
    ASSERT_EQ(after1.size(), before1.size());
    ASSERT_EQ(after2.size(), before2.size());
    for (std::size_t i = 0; i < after1.size(); ++i) {
        EXPECT_EQ(after1[i].ax25, before1[i].ax25);
        EXPECT_EQ(after1[i].receptions, before1[i].receptions);
        EXPECT_EQ(after1[i].rxText, before1[i].rxText);
    }
    // The change mark still moves on an import that adds nothing, so a watcher of the mark sees
    // every finished import.
    EXPECT_GT(archive->changeMark(), mark);
}

// Four separate CLI processes import into one archive at the same time. Each writer brings 150
// frames of its own and the same 60 shared frames. The result must hold each frame once: 4 × 150 +
// 60 = 660. Each shared frame must have 4 receptions and keep writer 0's, which is the earliest.
TEST_P(ArchiveEngine, concurrentWritersKeepEveryTransmissionOnceWithItsEarliestReception) {
    constexpr int kWriters = 4, kOwn = 150, kShared = 60;
    std::vector<Bytes> shared;
    for (int i = 0; i < kShared; ++i)
        shared.push_back(frameOfType(i % 3 == 2 ? 2 : 1, 100'000 + i));
    const std::string db = engine->freshLocation();
    // The archive is created here, once, so the four processes only open an existing layout and
    // never race to create it.
    ASSERT_TRUE(openOrFail(db)); // created once, before the writers race
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < kWriters; ++w) {
        std::vector<std::pair<std::string, Bytes>> own;
        for (int i = 0; i < kOwn; ++i)
            own.emplace_back(synth::utcText(kStart + static_cast<std::uint64_t>(i) * 1000),
                             frameOfType(1, w * 1000 + i));
        std::string export_;
        // Writer w hears shared frame i at kStart + w hours + i seconds. For frame 5, writer 0
        // gives 10:00:05 and writer 3 gives 13:00:05, so writer 0 always holds the earliest
        // reception.
        for (int i = 0; i < kShared; ++i) // writer 0 heard every shared frame first
            export_ += satnogsLine(
                csvTime(synth::utcText(kStart + 3'600'000 * static_cast<std::uint64_t>(w) +
                                       static_cast<std::uint64_t>(i) * 1000)),
                shared[static_cast<std::size_t>(i)]);
        const std::string name = "writer" + std::to_string(w);
        const std::string capture = dir.write(name + ".kss", captureOf(own));
        const std::string station = dir.write(name + ".csv", export_);
        // The processes start without waiting on each other, so their transactions can interleave.
        // Each must be waited for before the archive is checked.
        auto& writer = *writers.emplace_back(std::make_unique<QProcess>());
        writer.start(TQ3_CLI_PATH, {"archive", "import", "--db", q(db), q(capture), q(station)});
        ASSERT_TRUE(writer.waitForStarted());
    }
    int added = 0;
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(120'000));
        const std::string out = writer->readAllStandardOutput().toStdString();
        ASSERT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
        // stoi reads only the leading number of "N new transmissions, M repeats". Summed over the
        // writers, it must count each frame as new exactly once, whichever writer got there first.
        added += std::stoi(out);
    }
    EXPECT_EQ(added, kWriters * kOwn + kShared);

    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::set<std::string> seen;
    int sharedSeen = 0;
    for (const int type : {1, 2}) {
        for (const auto& frame : storedFrames(*archive, type)) {
            EXPECT_TRUE(seen.insert(std::string(frame.ax25.begin(), frame.ax25.end())).second)
                << "a transmission kept twice";
            // A frame not found in the shared list is some writer's own frame, heard once. A
            // shared frame's position gives its expected instant, kStart + index * 1000.
            const auto found = std::find(shared.begin(), shared.end(), frame.ax25);
            if (found == shared.end()) {
                EXPECT_EQ(frame.receptions, 1);
                continue;
            }
            ++sharedSeen;
            EXPECT_EQ(frame.receptions, kWriters);
            EXPECT_EQ(frame.source, dir.file("writer0.csv"));
            EXPECT_EQ(frame.instantMs,
                      static_cast<std::int64_t>(kStart) + (found - shared.begin()) * 1000);
        }
    }
    EXPECT_EQ(sharedSeen, kShared);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kOwn + kShared));
}

// A large import is killed with SIGKILL once its first transaction is visible. The archive must
// then hold only whole batches. A second import must add exactly the rest and report the frames
// already kept as repeats.
TEST_P(ArchiveEngine, importKilledMidwayLeavesItConsistentAndImportingAgainCompletesIt) {
    const Bytes bytes = synth::kissCapture(140'000, kStart, 1); // several transactions' worth
    // The expected total comes from the distinct frames in the capture, not from the number of
    // receptions, because only distinct frames become transmissions.
    const std::size_t total = distinctFrames(bytes).size();
    const std::string capture = dir.write("big.kss", bytes);
    const std::string db = engine->freshLocation();
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const std::int64_t mark = archive->changeMark();

    QProcess importer;
    importer.start(TQ3_CLI_PATH, {"archive", "import", "--db", q(db), q(capture)});
    ASSERT_TRUE(importer.waitForStarted());
    // The loop polls the mark through the test's own connection every 5 ms, so it sees another
    // process's commit. It also stops if the importer exits on its own, and that case is caught by
    // the CrashExit check below.
    while (archive->changeMark() == mark && importer.state() == QProcess::Running)
        QThread::msleep(5);
    ::kill(static_cast<pid_t>(importer.processId()), SIGKILL); // after the first transaction
    ASSERT_TRUE(importer.waitForFinished(10'000));
    // A normal exit here would mean the import finished before the kill, and then nothing about a
    // partial import would have been exercised.
    ASSERT_EQ(importer.exitStatus(), QProcess::CrashExit) << "the import ended before the kill";

    const std::size_t kept = archivedCount(*archive);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, total);
    // Each transaction commits ArchiveFeed::kBatchSize frames, so a kill between commits leaves a
    // multiple of it. A remainder would show that part of a batch survived.
    EXPECT_EQ(kept % ArchiveFeed::kBatchSize, 0u) << "only whole transactions are kept";

    const CliRun again = runCli({"archive", "import", "--db", q(db), q(capture)}, 300'000);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The counts are worked as follows: if 2 batches were kept, the rerun reports total -
    // 2·kBatchSize as new and 2·kBatchSize as repeats.
    EXPECT_EQ(again.out, std::to_string(total - kept) + " new transmissions, " +
                             std::to_string(kept) + " repeats\n");
    EXPECT_EQ(archivedCount(*archive), total);
}

// A layout version this build does not know must make opening fail rather than read or change the
// file. The CLI must show the same message with its prefix, exit with 1 and write nothing to
// stdout.
TEST_P(ArchiveEngine, unknownLayoutVersionIsRefusedWithAClearMessage) {
    const std::string db = engine->freshLocation();
    ASSERT_TRUE(openOrFail(db));
    // The version is changed directly in archive_info, outside the archive code, so that no
    // archive code path rejects the value before the open is tried.
    ASSERT_TRUE(engine->execute(db, "UPDATE archive_info SET version = 99"));
    std::string error;
    EXPECT_EQ(openArchive(db, error), nullptr);
    EXPECT_NE(error.find("layout version 99"), std::string::npos) << error;
    EXPECT_NE(error.find("reads versions 1 to " + engine->newestVersion() + " only"),
              std::string::npos)
        << error;

    const std::string capture = dir.write("capture.kss", synth::kissCapture(5, kStart, 1));
    const CliRun run = runCli({"archive", "import", "--db", q(db), q(capture)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "tq3-cli: " + error + "\n");
    EXPECT_EQ(run.out, "");
}

namespace {
// "name type", with " NOT NULL" when it is, of each column of an archive's table in order.
std::vector<std::string> columnsOf(Engine& engine, const std::string& db,
                                   const std::string& table) {
    const std::string notNull =
        " || CASE WHEN " +
        std::string(engine.name() == "sqlite" ? "\"notnull\"" : "is_nullable = 'NO'") +
        " THEN ' NOT NULL' ELSE '' END";
    // The rows come out in column order (cid or ordinal_position), so a reordered column fails the
    // comparison just as a renamed or retyped one does.
    return engine.texts(db,
                        engine.name() == "sqlite"
                            ? "SELECT name || ' ' || type" + notNull + " FROM pragma_table_info('" +
                                  table + "') ORDER BY cid"
                            : "SELECT column_name || ' ' || data_type" + notNull +
                                  " FROM information_schema.columns WHERE table_schema = 'tq3' AND"
                                  " table_name = '" +
                                  table + "' ORDER BY ordinal_position");
}

// The columns of a frame type's value table: the leading ones, then each channel's of typed.
std::vector<std::string> valueTable(int frameType, std::vector<std::string> leading,
                                    const std::string& typed) {
    // The channel range is half-open, from firstChannelOfType up to but not including
    // endChannelOfType. leading is taken by value, so the caller's list stays unchanged between
    // the type1 and type2 tables.
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel)
        leading.push_back(archiveColumnNames()[static_cast<std::size_t>(channel)] + typed);
    return leading;
}

// The columns of a frame type's summary table: per resolution and bucket, then each channel's
// lowest, highest and sum.
std::vector<std::string> summaryTable(int frameType, const std::string& whole,
                                      const std::string& number) {
    std::vector<std::string> columns{
        "resolution_ms " + whole + " NOT NULL", "start_ms " + whole + " NOT NULL",
        "records " + whole + " NOT NULL", "first_ms " + whole + " NOT NULL",
        "last_ms " + whole + " NOT NULL"};
    // The three columns are interleaved per channel: a channel's _min, _max and _sum come together
    // before the next channel's.
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel)
        for (const char* what : {"_min ", "_max ", "_sum "})
            columns.push_back(archiveColumnNames()[static_cast<std::size_t>(channel)] + what +
                              number);
    return columns;
}
} // namespace

// Archives in the field hold these tables and columns: a new archive and its outbox are made
// alike, so stored archives keep opening and every program reads the ones made now.
TEST_P(ArchiveEngine, aNewArchiveAndItsOutboxHaveTheColumnsOfStoredArchives) {
    // The archive is opened and closed inside this scope, and one own reception is written, so the
    // outbox tables hold a row before their layout is read from outside.
    const std::string db = engine->freshLocation();
    {
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        const std::vector<ArchiveFrame> own{
            heardFrame(frameOfType(1, 0), "2022-02-05 10:00:00.000", "station")};
        std::string error;
        ASSERT_TRUE(archive->addOwnReceptions(own, "DL0TQ3", error)) << error;
    }
    struct Table {
        std::string name;
        std::vector<std::string> sqlite, postgres;
    };
    // The two engines list the same value columns in different orders: SQLite puts instant_ms
    // before id, PostgreSQL puts id first. They are compared as they stand.
    const std::vector<std::string> sqliteValues{
        "instant_ms INTEGER NOT NULL", "id INTEGER NOT NULL", "receptions INTEGER NOT NULL"},
        postgresValues{"id bigint NOT NULL", "instant_ms bigint NOT NULL",
                       "receptions integer NOT NULL"};
    // The text columns are TEXT in SQLite and bytea in PostgreSQL. The SQLite lists keep some
    // columns nullable where PostgreSQL has NOT NULL. Each table is checked against its own
    // engine's list only.
    const std::vector<Table> tables{
        {"archive_info",
         {"version INTEGER NOT NULL", "change_mark INTEGER NOT NULL"},
         {"version integer NOT NULL", "change_mark bigint NOT NULL"}},
        {"frame",
         {"id INTEGER", "frame_key INTEGER NOT NULL", "frame_type INTEGER NOT NULL",
          "instant_ms INTEGER NOT NULL", "receptions INTEGER NOT NULL", "rx_text TEXT NOT NULL",
          "source TEXT NOT NULL", "ax25 BLOB NOT NULL"},
         {"id bigint NOT NULL", "frame_type integer NOT NULL", "instant_ms bigint NOT NULL",
          "receptions integer NOT NULL", "rx_text bytea NOT NULL", "source bytea NOT NULL",
          "ax25 bytea NOT NULL"}},
        {"reception",
         {"frame_id INTEGER NOT NULL", "source TEXT NOT NULL", "instant_ms INTEGER NOT NULL",
          "rx_text TEXT NOT NULL"},
         {"frame_id bigint NOT NULL", "source bytea NOT NULL", "instant_ms bigint NOT NULL",
          "rx_text bytea NOT NULL"}},
        {"type1", valueTable(1, sqliteValues, " REAL"),
         valueTable(1, postgresValues, " double precision NOT NULL")},
        {"type2", valueTable(2, sqliteValues, " REAL"),
         valueTable(2, postgresValues, " double precision NOT NULL")},
        {"type1_summary", summaryTable(1, "INTEGER", "REAL"),
         summaryTable(1, "bigint", "double precision")},
        {"type2_summary", summaryTable(2, "INTEGER", "REAL"),
         summaryTable(2, "bigint", "double precision")},
        {"own_reception",
         {"id INTEGER", "instant_ms INTEGER NOT NULL", "rx_text TEXT NOT NULL",
          "source TEXT NOT NULL", "ax25 BLOB NOT NULL", "station TEXT"},
         {"id bigint NOT NULL", "instant_ms bigint NOT NULL", "rx_text bytea NOT NULL",
          "source bytea NOT NULL", "ax25 bytea NOT NULL", "station bytea"}},
        {"upload_answer",
         {"server TEXT NOT NULL", "reception_id INTEGER NOT NULL", "answered_ms INTEGER NOT NULL",
          "status INTEGER NOT NULL", "reason TEXT"},
         {"server bytea NOT NULL", "reception_id bigint NOT NULL", "answered_ms bigint NOT NULL",
          "status integer NOT NULL", "reason bytea"}},
        {"upload_claim",
         {"server TEXT NOT NULL", "reception_id INTEGER NOT NULL", "claimed_by TEXT NOT NULL",
          "claimed_until INTEGER NOT NULL"},
         {"server bytea NOT NULL", "reception_id bigint NOT NULL", "claimed_by bytea NOT NULL",
          "claimed_until bigint NOT NULL"}},
    };
    std::set<std::string> expected;
    for (const Table& table : tables) {
        expected.insert(table.name);
        EXPECT_EQ(columnsOf(*engine, db, table.name),
                  GetParam() == "sqlite" ? table.sqlite : table.postgres)
            << table.name;
    }
    // Every base table in the archive's schema is collected. Comparing the full set, and not just
    // containment, makes an extra table fail as much as a missing one.
    const std::vector<std::string> found = engine->texts(
        db, GetParam() == "sqlite" ? "SELECT name FROM sqlite_schema WHERE type = 'table'"
                                   : "SELECT table_name FROM information_schema.tables WHERE"
                                     " table_schema = 'tq3' AND table_type = 'BASE TABLE'");
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
}

// One untimed type-1 frame, four type-1 frames a minute apart at .250 past the second, and one
// type-2 frame at 10:00:30 are archived. Each case checks which time column values the export
// prints.
TEST_P(ArchiveEngine, exportWritesTheFramesReceivedBetweenFromAndTo) {
    std::vector<std::pair<std::string, Bytes>> frames = {{"", frameOfType(1, 0)}};
    for (int i = 1; i <= 4; ++i) // 10:00, 10:01, ... each with milliseconds
        frames.emplace_back(
            synth::utcText(kStart + static_cast<std::uint64_t>(i - 1) * 60'000 + 250),
            frameOfType(1, i));
    // The type-2 frame falls between the type-1 times, so the cases without --type 2 show that the
    // export keeps to type 1 when no type is named.
    frames.emplace_back(synth::utcText(kStart + 30'000), frameOfType(2, 9));
    const std::string capture = dir.write("capture.kss", captureOf(frames));
    const std::string db = engine->freshLocation();
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);

    struct Case {
        QStringList options;
        std::vector<std::string> times; // the time column, in order
    };
    // The results are worked from the data. --from excludes the untimed frame and --to keeps it.
    // Both bounds are inclusive: --from 10:01:00.250 keeps 10:01:00.250. A date alone means the
    // start of that day. --to 10:01:00 drops 10:01:00.250.
    const std::vector<Case> cases = {
        {{},
         {"", "2022-02-05 10:00:00.250 UTC", "2022-02-05 10:01:00.250 UTC",
          "2022-02-05 10:02:00.250 UTC", "2022-02-05 10:03:00.250 UTC"}},
        {{"--from", "2022-02-05 10:01:00.250"},
         {"2022-02-05 10:01:00.250 UTC", "2022-02-05 10:02:00.250 UTC",
          "2022-02-05 10:03:00.250 UTC"}},
        {{"--to", "2022-02-05 10:01:00"}, {"", "2022-02-05 10:00:00.250 UTC"}},
        {{"--from", "2022-02-05", "--to", "2022-02-05 10:02:00.250 UTC"},
         {"2022-02-05 10:00:00.250 UTC", "2022-02-05 10:01:00.250 UTC",
          "2022-02-05 10:02:00.250 UTC"}},
        {{"--from", "2022-02-06"}, {}},
        {{"--type", "2"}, {"2022-02-05 10:00:30.000 UTC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const CliRun run = runCli(QStringList{"archive", "export", "--db", q(db)} + c.options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> times;
        // The header ends at the first CRLF. Each later CRLF-terminated line contributes the text
        // before its first ';', which is the time column, and that text is empty for the untimed
        // frame.
        std::size_t at = run.out.find("\r\n") + 2; // after the header
        for (std::size_t end; (end = run.out.find("\r\n", at)) != std::string::npos; at = end + 2)
            times.push_back(run.out.substr(at, run.out.find(';', at) - at));
        EXPECT_EQ(times, c.times);
    }
    // A time that is not ISO 8601 is a usage error with exit code 2. The message names the option
    // and the bad text and points to the subcommand's help.
    const CliRun bad = runCli({"archive", "export", "--db", q(db), "--from", "yesterday"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err,
              "tq3-cli: --from takes an ISO 8601 time such as 2022-02-05 or "
              "2022-02-05T12:40Z, not 'yesterday' (try 'tq3-cli archive export --help')\n");
}

// The CLI without the archive subcommand decodes the capture directly. For each type, the
// archive's export written with -o must match that batch output byte for byte, header and line
// endings included.
TEST_P(ArchiveEngine, exportIsTheBatchExportOfTheSameCapture) {
    const std::string capture = dir.write("capture.kss", synth::kissCapture(500, kStart, 1));
    const std::string db = engine->freshLocation();
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    for (const QString type : {"1", "2"}) {
        const CliRun batch = runCli({"--type", type, q(capture)});
        const std::string file = dir.file("export" + type.toStdString() + ".csv");
        const CliRun exported =
            runCli({"archive", "export", "--db", q(db), "--type", type, "-o", q(file)});
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        EXPECT_EQ(TempDir::read(file), batch.out);
    }
}

// Frames whose channel 22 carries NaN, +inf and -inf must be archived and read back unchanged, in
// instant order, one second apart.
TEST_P(ArchiveEngine, valuesThatAreNotNumbersOrInfiniteAreKept) {
    // Magnetic field X (bytes 85..88) as the float bits of NaN, +inf and -inf.
    const std::vector<std::array<std::uint8_t, 4>> bits = {
        {0x00, 0x00, 0xC0, 0x7F}, {0x00, 0x00, 0x80, 0x7F}, {0x00, 0x00, 0x80, 0xFF}};
    std::vector<std::pair<std::string, Bytes>> frames;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        Bytes frame = frameOfType(1, static_cast<int>(i));
        // The four bytes replace the channel's bytes in the synthetic frame, so only that
        // channel's value changes.
        std::copy(bits[i].begin(), bits[i].end(), frame.begin() + 84);
        frames.emplace_back(synth::utcText(kStart + i * 1000), frame);
    }
    const std::string capture = dir.write("odd.kss", captureOf(frames));
    const std::string db = engine->freshLocation();
    const CliRun run = runCli({"archive", "import", "--db", q(db), q(capture)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "3 new transmissions, 0 repeats\n");
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::vector<ChannelSample> samples;
    std::string error;
    ASSERT_TRUE(archive->readChannel(22, kNoInstant, INT64_MAX, samples, error)) << error;
    ASSERT_EQ(samples.size(), 3u);
    // NaN never compares equal, even to itself, so the first sample is checked with isnan rather
    // than EXPECT_EQ.
    EXPECT_TRUE(std::isnan(samples[0].value));
    EXPECT_EQ(samples[1].value, std::numeric_limits<double>::infinity());
    EXPECT_EQ(samples[2].value, -std::numeric_limits<double>::infinity());
}

// One connection's batch must merge its own repeats: f1 keeps the later-listed 10:00:05 over
// 10:00:10, and f2 keeps 10:00:20 over 10:00:50. A frame that a second connection added between
// batches must count as a repeat for the first connection and not be added again.
TEST_P(ArchiveEngine, aWriterSeesRepeatsInItsOwnBatchAndFramesAnotherWriterAddedBetweenBatches) {
    const Bytes f1 = frameOfType(1, 1), f2 = frameOfType(2, 2), f3 = frameOfType(1, 3),
                f4 = frameOfType(2, 4);
    const auto heard = [](const Bytes& ax25, std::string rxText, std::string source) {
        return heardFrame(ax25, std::move(rxText), std::move(source));
    };
    const std::string db = engine->freshLocation();
    const auto first = openOrFail(db);
    ASSERT_TRUE(first);
    // One batch into the empty archive: f1 again, earlier, and f2 again, later.
    const std::vector<ArchiveFrame> batch = {
        heard(f1, "2022-02-05 10:00:10", "a.kss"), heard(f2, "2022-02-05 10:00:20", "a.kss"),
        heard(f2, "2022-02-05 10:00:50", "b.csv"), heard(f1, "2022-02-05 10:00:05", "b.csv")};
    // Four receptions of two frames give 2 added and 2 repeats within a single batch, against an
    // empty archive.
    AddResult added = first->add(batch);
    ASSERT_EQ(added.error, "");
    EXPECT_EQ(added.added, 2);
    EXPECT_EQ(added.repeats, 2);

    const auto second = openOrFail(db);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->add(std::vector{heard(f3, "2022-02-05 10:00:30", "c.kss")}).error, "");
    // The second connection has already stored f3 at 10:00:30. So f3 at 10:00:40 is a repeat that
    // raises the count to 2 but keeps c.kss, while f4 is new: 1 added and 1 repeat.
    added = first->add(std::vector{heard(f3, "2022-02-05 10:00:40", "a2.kss"),
                                   heard(f4, "2022-02-05 10:00:45", "a2.kss")});
    ASSERT_EQ(added.error, "");
    EXPECT_EQ(added.added, 1);
    EXPECT_EQ(added.repeats, 1);

    const auto type1 = storedFrames(*first, 1), type2 = storedFrames(*first, 2);
    ASSERT_EQ(type1.size(), 2u);
    ASSERT_EQ(type2.size(), 2u);
    EXPECT_EQ(type1[0].ax25, f1);
    EXPECT_EQ(type1[0].rxText, "2022-02-05 10:00:05");
    EXPECT_EQ(type1[0].source, "b.csv");
    EXPECT_EQ(type1[0].receptions, 2);
    EXPECT_EQ(type1[1].ax25, f3);
    EXPECT_EQ(type1[1].source, "c.kss");
    EXPECT_EQ(type1[1].receptions, 2);
    EXPECT_EQ(type2[0].ax25, f2);
    EXPECT_EQ(type2[0].rxText, "2022-02-05 10:00:20");
    EXPECT_EQ(type2[0].receptions, 2);
    EXPECT_EQ(type2[1].ax25, f4);
    EXPECT_EQ(type2[1].receptions, 1);
}

// Each case archives one frame heard several times in a single batch, into a fresh archive. The
// earliest timed reception is kept whatever its position, a tie keeps the one listed first, and an
// untimed reception loses to any timed one. The count is always the batch size.
TEST_P(ArchiveEngine, oneBatchKeepsTheEarliestOfItsReceptionsOfAFrameWhateverTheirOrder) {
    struct Heard {
        std::string rxText, source;
    };
    struct Case {
        std::vector<Heard> batch; // receptions of one frame, in batch order
        std::size_t kept;         // the one archived as its reception
    };
    const std::vector<Case> cases = {
        {{{"2022-02-05 10:00:10", "a"}, {"2022-02-05 10:00:05", "b"}}, 1},
        {{{"2022-02-05 10:00:20", "a"}, {"2022-02-05 10:00:30", "b"}, {"2022-02-05 10:00:10", "c"}},
         2},
        {{{"2022-02-05 10:00:30", "a"}, {"2022-02-05 10:00:10", "b"}, {"2022-02-05 10:00:20", "c"}},
         1},
        {{{"2022-02-05 10:00:10", "a"}, {"2022-02-05 10:00:10", "b"}}, 0}, // the first of equals
        {{{"", "a"}, {"2022-02-05 10:00:40", "b"}, {"2022-02-05 10:00:50", "c"}}, 1},
    };
    const Bytes frame = frameOfType(2, 7);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<ArchiveFrame> batch;
        for (const Heard& heard : cases[i].batch)
            batch.push_back(heardFrame(frame, heard.rxText, heard.source));
        const auto archive = openOrFail(engine->freshLocation());
        ASSERT_TRUE(archive);
        const AddResult added = archive->add(batch);
        ASSERT_EQ(added.error, "");
        EXPECT_EQ(added.added, 1);
        const auto stored = storedFrames(*archive, 2);
        ASSERT_EQ(stored.size(), 1u);
        const Heard& kept = cases[i].batch[cases[i].kept];
        EXPECT_EQ(stored[0].rxText, kept.rxText);
        EXPECT_EQ(stored[0].source, kept.source);
        EXPECT_EQ(stored[0].instantMs, parseReceptionInstant(kept.rxText));
        // Every reception in the batch counts, including the ones not kept, so a frame heard 3
        // times stores 3.
        EXPECT_EQ(stored[0].receptions, static_cast<int>(cases[i].batch.size()));
    }
}

// Receptions from a KISS capture, a station CSV and a fetched SatNOGS DB page are listed per
// source with count, first and last instant. A frame listed twice by the same observer at the same
// instant counts once for that source.
TEST_P(ArchiveEngine, sourcesListEachStationWithItsReceptionsAndFirstAndLastTimes) {
    const Bytes f1 = frameOfType(1, 1), f2 = frameOfType(2, 2), f3 = frameOfType(1, 3);
    const std::string capture =
        dir.write("capture.kss",
                  captureOf({{"2022-02-05 10:00:00.000", f1}, {"2022-02-05 10:01:00.000", f2}}));
    const std::string station =
        dir.write("station.csv",
                  satnogsLine("2022-02-05 10:05:00", f3) + satnogsLine("2022-02-05 10:00:30", f2));
    // The frame's hex text is taken from a station line by dropping the line's first character and
    // its last two.
    const auto hex = [](const Bytes& frame) {
        std::string line = satnogsLine("", frame);
        return line.substr(1, line.size() - 3);
    };
    // f1 listed twice by one station: one reception.
    const std::string fetched = dir.write(
        "page.json",
        R"({"next": null, "results": [)"
        R"({"frame": ")" +
            hex(f3) +
            R"(", "timestamp": "2022-02-05T10:04:00Z", "observer": "Q2BBB-EM10", "station_id": null},)"
            R"({"frame": ")" +
            hex(f1) +
            R"(", "timestamp": "2022-02-05T10:00:00.250Z", "observer": "Q1AAA-JO51", "station_id": 5},)"
            R"({"frame": ")" +
            hex(f1) +
            R"(", "timestamp": "2022-02-05T10:00:00.250Z", "observer": "Q1AAA-JO51", "station_id": 5}]})");
    const std::string db = engine->freshLocation();
    const CliRun imported =
        runCli({"archive", "import", "--db", q(db), q(capture), q(station), q(fetched)});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // There are 2 + 2 + 3 listed receptions of 3 frames (f1, f2, f3), so 3 are new and 4 are
    // repeats. The duplicate f1 line is among the repeats, but it does not raise its source's
    // reception count below.
    EXPECT_EQ(imported.out, "3 new transmissions, 4 repeats\n");
    // Fetching the same page again must not change any source's count or times, as the expected
    // list after it shows.
    const CliRun again = runCli({"archive", "import", "--db", q(db), q(fetched)});
    ASSERT_EQ(again.exitCode, 0) << again.err;

    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    std::vector<SourceReceptions> sources;
    std::string error;
    ASSERT_TRUE(archive->listSources(sources, error)) << error;
    constexpr std::int64_t k10 = 1644055200000; // 2022-02-05 10:00:00 UTC
    struct Expected {
        std::string source;
        std::int64_t receptions, firstMs, lastMs;
    };
    // A DB source is named after its observer, followed by ", station N" only when station_id is
    // not null. For example, station.csv spans f2 at 10:00:30 (k10 + 30000) to f3 at 10:05 (k10 +
    // 300000).
    const std::vector<Expected> expected = {
        {dir.file("capture.kss"), 2, k10, k10 + 60'000},
        {dir.file("station.csv"), 2, k10 + 30'000, k10 + 300'000},
        {"SatNOGS DB: Q1AAA-JO51, station 5", 1, k10 + 250, k10 + 250},
        {"SatNOGS DB: Q2BBB-EM10", 1, k10 + 240'000, k10 + 240'000}};
    ASSERT_EQ(sources.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sources[i].source, expected[i].source);
        EXPECT_EQ(sources[i].receptions, expected[i].receptions) << expected[i].source;
        EXPECT_EQ(sources[i].firstMs, expected[i].firstMs) << expected[i].source;
        EXPECT_EQ(sources[i].lastMs, expected[i].lastMs) << expected[i].source;
    }

    const CliRun listed = runCli({"archive", "sources", "--db", q(db)});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The CLI prints instants in ISO form with Z and shows milliseconds only when they are not
    // zero, as in the 10:00:00.250Z rows. Lines end with CRLF.
    EXPECT_EQ(listed.out,
              "source;receptions;first_reception;last_reception\r\n" + dir.file("capture.kss") +
                  ";2;2022-02-05T10:00:00Z;2022-02-05T10:01:00Z\r\n" + dir.file("station.csv") +
                  ";2;2022-02-05T10:00:30Z;2022-02-05T10:05:00Z\r\n"
                  "SatNOGS DB: Q1AAA-JO51, station 5;1;2022-02-05T10:00:00.250Z;"
                  "2022-02-05T10:00:00.250Z\r\n"
                  "SatNOGS DB: Q2BBB-EM10;1;2022-02-05T10:04:00Z;2022-02-05T10:04:00Z\r\n");
}

namespace {
// A value of an archive's text or byte column as the engine's SQL spells it.
std::string textValue(const std::string& engine, const std::string& text) {
    // The archive's text columns are bytea in PostgreSQL, so a literal is turned into bytes with
    // convert_to. SQLite takes the quoted text as it is.
    return engine == "sqlite" ? "'" + text + "'" : "convert_to('" + text + "', 'UTF8')";
}
std::string bytesValue(const std::string& engine, const Bytes& bytes) {
    std::string line = satnogsLine("", bytes);
    const std::string hex = line.substr(1, line.size() - 3);
    // This builds the frame as a binary literal from the same hex text: SQLite's X'..' form or
    // PostgreSQL's decode(.., 'hex').
    return engine == "sqlite" ? "X'" + hex + "'" : "decode('" + hex + "', 'hex')";
}
// A table of the archive as a query from outside names it.
std::string tableOf(const std::string& engine, const std::string& table) {
    // In PostgreSQL the archive's tables live in the tq3 schema, so a query run from outside must
    // qualify them. In SQLite they are named bare.
    return engine == "sqlite" ? table : "tq3." + table;
}

// Flattens each source's row into one string, so that whole lists can be compared before and after
// an upgrade with a single EXPECT_EQ.
std::vector<std::string> sourcesText(Archive& archive) {
    std::vector<SourceReceptions> sources;
    std::string error;
    EXPECT_TRUE(archive.listSources(sources, error)) << error;
    std::vector<std::string> out;
    for (const auto& s : sources)
        out.push_back(s.source + ";" + std::to_string(s.receptions) + ";" +
                      std::to_string(s.firstMs) + ";" + std::to_string(s.lastMs));
    return out;
}
// Lists type 1 and then type 2 in stored order. The kept reception's text, source, instant and
// count are all in the string, so any change to a kept reception shows up.
std::vector<std::string> framesText(Archive& archive) {
    std::vector<std::string> out;
    for (int type = 1; type <= 2; ++type)
        for (const auto& f : storedFrames(archive, type))
            out.push_back(f.rxText + ";" + f.source + ";" + std::to_string(f.instantMs) + ";" +
                          std::to_string(f.receptions));
    return out;
}
} // namespace

// An archive of the first layout kept its further receptions by time text. A reader reads it as
// it stands; the first writer keys them by instant in place, every reception kept and counted
// as before, and the same reception that the old key let in under a second text merged.
TEST_P(ArchiveEngine, aVersionOneArchiveIsReadAsItStandsAndUpgradedByAWriter) {
    // Seven receptions of three frames are archived: f0 twice, f1 three times, f2 twice. The
    // reception table is then rebuilt in the first layout, keyed by time text, and an extra copy
    // of f1's capture reception is added under its text without " UTC".
    const std::string engineName = GetParam();
    const Bytes f0 = frameOfType(1, 0), f1 = frameOfType(1, 1), f2 = frameOfType(2, 2);
    const std::string capture =
        dir.write("capture.kss", captureOf({{"2022-02-05 10:00:00.000", f0},
                                            {"2022-02-05 10:01:00.000", f1},
                                            {"2022-02-05 10:02:00.000", f2}}));
    const std::string stationA =
        dir.write("stationA.csv",
                  satnogsLine("2022-02-05 09:59:00", f0) + satnogsLine("2022-02-05 10:05:00", f1));
    const std::string stationB =
        dir.write("stationB.csv",
                  satnogsLine("2022-02-05 10:06:00", f1) + satnogsLine("2022-02-05 10:02:30", f2));
    const std::string db = engine->freshLocation();
    const CliRun imported =
        runCli({"archive", "import", "--db", q(db), q(capture), q(stationA), q(stationB)});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    std::vector<std::string> sources, frames;
    {
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        sources = sourcesText(*archive);
        frames = framesText(*archive);
    }
    ASSERT_EQ(sources.size(), 3u);
    // Every reception of every frame, each once.
    const std::string receptions = (engineName == "sqlite" ? "" : "SET search_path = tq3; ") +
                                   std::string("SELECT count(*) FROM (") + kAllReceptionsSql +
                                   ") r";
    // The count of all receptions taken now is the baseline that the upgraded archive must match
    // again.
    const std::string all = engine->texts(db, receptions).at(0);
    EXPECT_EQ(all, "7");

    // The first layout's table of further receptions, as its programs made it.
    const std::string oldTable =
        engineName == "sqlite"
            ? "CREATE TABLE reception (frame_id INTEGER NOT NULL REFERENCES frame (id), source"
              " TEXT NOT NULL, rx_text TEXT NOT NULL, PRIMARY KEY (frame_id, source, rx_text))"
              " WITHOUT ROWID;"
            : "CREATE TABLE reception (frame_id bigint NOT NULL REFERENCES frame (id), source"
              " bytea NOT NULL, rx_text bytea NOT NULL, PRIMARY KEY (frame_id, source,"
              " rx_text));";
    // The rows are kept in a temporary table before the table is dropped, and copied back with
    // SELECT *. This works because kept lists frame_id, source and rx_text in the old table's
    // column order.
    ASSERT_TRUE(engine->execute(db, "CREATE TEMP TABLE kept AS SELECT frame_id, source, rx_text"
                                    " FROM reception; DROP TABLE reception;" +
                                        oldTable +
                                        "INSERT INTO reception SELECT * FROM kept;"
                                        " UPDATE archive_info SET version = 1;"));
    // The capture's reception of f1 once more under the text a live session gives: the old key
    // took it as another reception.
    const std::string f1Kept = textValue(engineName, "2022-02-05 10:01:00.000 UTC");
    // f1's stored text is the capture's "10:01:00.000 UTC", so the new row is the same reception
    // under another text. Both frame and type1 counts are raised to 4, as the old key would have
    // allowed.
    ASSERT_TRUE(engine->execute(
        db, "INSERT INTO reception SELECT id, source, " +
                textValue(engineName, "2022-02-05 10:01:00.000") +
                " FROM frame WHERE rx_text = " + f1Kept +
                "; UPDATE frame SET receptions = receptions + 1 WHERE rx_text = " + f1Kept +
                "; UPDATE type1 SET receptions = receptions + 1 WHERE id = (SELECT id FROM frame"
                " WHERE rx_text = " +
                f1Kept + ");"));
    const std::string version = "SELECT version FROM " + tableOf(engineName, "archive_info");

    {
        std::string error;
        // A reader opens the version 1 archive without upgrading it and still sees 3 sources and 3
        // frames.
        const auto reader = openArchive(db, error, ArchiveUse::read);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(sourcesText(*reader).size(), 3u);
        EXPECT_EQ(storedFrames(*reader, 1).size() + storedFrames(*reader, 2).size(), 3u);
    }
    // The version still reads 1 after the reader closes, so opening for reading left the layout as
    // it was.
    EXPECT_EQ(engine->texts(db, version), std::vector<std::string>{"1"}); // a reader writes nothing

    {
        const auto writer = openOrFail(db);
        ASSERT_TRUE(writer);
        // Opening for writing upgrades the layout to the newest version during the open, before
        // any add.
        EXPECT_EQ(engine->texts(db, version), std::vector<std::string>{engine->newestVersion()});
        // The extra f1 row is merged during the upgrade. The count is 7 again and f1's count is
        // back to 3, so the frame list equals the snapshot taken before the old layout was made.
        EXPECT_EQ(engine->texts(db, receptions).at(0), all);
        EXPECT_EQ(sourcesText(*writer), sources);
        EXPECT_EQ(framesText(*writer), frames);
    }
    // Importing everything again adds no transmission and counts no reception twice.
    const CliRun again =
        runCli({"archive", "import", "--db", q(db), q(stationB), q(stationA), q(capture)});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Every one of the 7 receptions is recognised by its bytes and instant after the upgrade, so
    // nothing new is added.
    EXPECT_EQ(again.out, "0 new transmissions, 7 repeats\n");
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    EXPECT_EQ(sourcesText(*archive), sources);
    EXPECT_EQ(framesText(*archive), frames);
}

// A reception is its bytes and its instant: the text a source tells it by does not make it
// another one, in the archive and in the outbox alike.
TEST_P(ArchiveEngine, theSameReceptionUnderAnotherTimeTextIsOneReception) {
    // Each step adds one reception both to the archive and to the outbox of station Q1AAA. Equal
    // bytes with an equal instant are one reception even under a different time text. In the
    // archive, a different source still makes a separate reception. In the outbox, the source does
    // not.
    const Bytes f0 = frameOfType(1, 0), f1 = frameOfType(1, 1);
    const std::string live = "127.0.0.1:8001", capture = "/captures/2022-02-05_tq3.kss";
    const auto archive = openOrFail(engine->freshLocation());
    ASSERT_TRUE(archive);
    struct Case {
        ArchiveFrame heard;
        int added, repeats; // of the archive
        int receptions;     // of f0, after it
        std::int64_t own;   // own receptions recorded
    };
    // The cases are cumulative. The live " UTC" copy repeats the first (1 reception, 0 own). The
    // capture copy is another source (2 receptions, still 0 own). At .124 the instant differs (3
    // receptions, 1 own). f1 leaves f0 at 3. f1 without a time is never recorded as own.
    const std::vector<Case> cases{
        {heardFrame(f0, "2022-02-05 10:00:00.123", live), 1, 0, 1, 1},
        {heardFrame(f0, "2022-02-05 10:00:00.123 UTC", live), 0, 1, 1, 0},
        {heardFrame(f0, "2022-02-05 10:00:00.123 UTC", capture), 0, 1, 2, 0},
        {heardFrame(f0, "2022-02-05 10:00:00.124", live), 0, 1, 3, 1},
        {heardFrame(f1, "2022-02-05 10:00:00.123", live), 1, 0, 3, 1},
        {heardFrame(f1, "", live), 0, 1, 3, 0}, // no instant: never own
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<ArchiveFrame> one{cases[i].heard};
        const AddResult added = archive->add(one);
        ASSERT_EQ(added.error, "");
        EXPECT_EQ(added.added, cases[i].added);
        EXPECT_EQ(added.repeats, cases[i].repeats);
        const auto stored = storedFrames(*archive, 1);
        ASSERT_FALSE(stored.empty());
        // The check reads the first stored type-1 row, which is f0's, so the count shows how f0
        // changes across the cases.
        EXPECT_EQ(stored.front().receptions, cases[i].receptions);
        std::string error;
        std::int64_t recorded = -1;
        // recorded reports how many rows this call put into the outbox. The value starts at -1, so
        // a call that never sets it fails the comparison.
        ASSERT_TRUE(archive->addOwnReceptions(one, "Q1AAA", error, &recorded)) << error;
        EXPECT_EQ(recorded, cases[i].own);
    }
    std::vector<ArchiveOutbox::OwnReception> unsent;
    std::string error;
    ASSERT_TRUE(archive->unsentReceptions("https://db.example/", "Q1AAA", 0, 10, unsent, error))
        << error;
    // The three own rows are f0 at .123, kept with the text it was first recorded under (without "
    // UTC"), f0 at .124, and f1 at .123.
    ASSERT_EQ(unsent.size(), 3u);
    EXPECT_EQ(unsent[0].rxText, "2022-02-05 10:00:00.123");
    EXPECT_EQ(unsent[1].instantMs, parseReceptionInstant("2022-02-05 10:00:00.124"));
    EXPECT_EQ(unsent[2].ax25, f1);
}

// An outbox of earlier versions was keyed by time text: a session and the capture it wrote
// were two receptions. The first writer merges them, keeping the lowest number with its
// answers and taking the others' where it has none, so nothing is posted twice.
TEST_P(ArchiveEngine, anOutboxKeyedByTimeTextIsMergedWithItsAnswersWhenAWriterOpensIt) {
    // A first-layout outbox keyed by (ax25, rx_text) holds two rows for each of f0 and f1, one
    // under a session text and one under a capture text. Opening for writing must merge each pair
    // into its lower id and carry answers over without posting anything twice.
    const std::string engineName = GetParam();
    const std::string db = engine->freshLocation();
    ASSERT_TRUE(openOrFail(db));
    const Bytes f0 = frameOfType(1, 0), f1 = frameOfType(1, 1);
    // The old tables have no station column and no reason column. The INSERTs below give values
    // for exactly the columns listed here, in this order.
    const std::string oldOutbox =
        engineName == "sqlite"
            ? "CREATE TABLE own_reception (id INTEGER PRIMARY KEY, instant_ms INTEGER NOT NULL,"
              " rx_text TEXT NOT NULL, source TEXT NOT NULL, ax25 BLOB NOT NULL, UNIQUE (ax25,"
              " rx_text)); CREATE TABLE upload_answer (server TEXT NOT NULL, reception_id INTEGER"
              " NOT NULL REFERENCES own_reception (id), answered_ms INTEGER NOT NULL, status"
              " INTEGER NOT NULL, PRIMARY KEY (server, reception_id)) WITHOUT ROWID;"
            : "CREATE TABLE own_reception (id bigserial PRIMARY KEY, instant_ms bigint NOT NULL,"
              " rx_text bytea NOT NULL, source bytea NOT NULL, ax25 bytea NOT NULL, UNIQUE (ax25,"
              " rx_text)); CREATE TABLE upload_answer (server bytea NOT NULL, reception_id bigint"
              " NOT NULL REFERENCES own_reception (id), answered_ms bigint NOT NULL, status"
              " integer NOT NULL, PRIMARY KEY (server, reception_id));";
    struct Own {
        int id;
        const Bytes* frame;
        std::string rxText, source;
    };
    const std::vector<Own> own{
        {1, &f0, "2022-02-05 10:00:00.123", "127.0.0.1:8001"},
        {2, &f0, "2022-02-05 10:00:00.123 UTC", "/captures/2022-02-05_tq3.kss"},
        {3, &f1, "2022-02-05 10:00:10.000", "127.0.0.1:8001"},
        {4, &f1, "2022-02-05 10:00:10 UTC", "/captures/2022-02-05_tq3.kss"},
    };
    struct Answer {
        std::string server;
        int id, status;
    };
    // After merging, id 1 takes server a's 201 from id 2 and keeps its own 400 for server b, so id
    // 2's 201 for b is dropped. Id 3 takes server c's 201 from id 4.
    const std::vector<Answer> answers{
        {"https://a.example/", 2, 201}, // only the capture's copy was posted: 1 has it now
        {"https://b.example/", 1, 400}, // 1 keeps its own answer
        {"https://b.example/", 2, 201},
        {"https://c.example/", 4, 201},
    };
    std::string sql = oldOutbox;
    // Instants are computed from each row's text, so ids 1 and 2 share one instant, and so do ids
    // 3 and 4 (10:00:10.000 and 10:00:10 UTC). These pairs are what the merge joins.
    for (const Own& o : own)
        sql += "INSERT INTO own_reception VALUES (" + std::to_string(o.id) + ", " +
               std::to_string(parseReceptionInstant(o.rxText)) + ", " +
               textValue(engineName, o.rxText) + ", " + textValue(engineName, o.source) + ", " +
               bytesValue(engineName, *o.frame) + ");";
    for (const Answer& a : answers)
        sql += "INSERT INTO upload_answer VALUES (" + textValue(engineName, a.server) + ", " +
               std::to_string(a.id) + ", 0, " + std::to_string(a.status) + ");";
    ASSERT_TRUE(engine->execute(db, sql));

    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    // Rows of an older outbox are no station's until one adopts them.
    std::int64_t adopted = 0;
    std::string adoptError;
    // The merged rows, ids 1 and 3, have no station yet. Adopting gives both to Q1AAA, which makes
    // 2. Without this step the unsent queries below would not include them.
    ASSERT_TRUE(archive->adoptReceptions("Q1AAA", adopted, adoptError)) << adoptError;
    EXPECT_EQ(adopted, 2);
    struct Unsent {
        std::string server;
        std::vector<std::int64_t> ids;
    };
    // These lists are worked from the answers. Server a answered id 1, so only 3 is unsent. Server
    // b answered 1, leaving 3. Server c answered 3, leaving 1. Server d has no answers, so both
    // are unsent, in id order.
    const std::vector<Unsent> unsent{{"https://a.example/", {3}},
                                     {"https://b.example/", {3}},
                                     {"https://c.example/", {1}},
                                     {"https://d.example/", {1, 3}}};
    for (const Unsent& u : unsent) {
        std::vector<ArchiveOutbox::OwnReception> out;
        std::string error;
        ASSERT_TRUE(archive->unsentReceptions(u.server, "Q1AAA", 0, 10, out, error)) << error;
        std::vector<std::int64_t> ids;
        for (const auto& o : out)
            ids.push_back(o.id);
        EXPECT_EQ(ids, u.ids) << u.server;
    }
    // Three answers remain: 201 for a on id 1, 400 for b on id 1, and 201 for c on id 3. A fourth
    // row would mean a dropped duplicate had survived.
    EXPECT_EQ(engine->texts(db, "SELECT status FROM " + tableOf(engineName, "upload_answer") +
                                    " ORDER BY status"),
              (std::vector<std::string>{"201", "201", "400"}));
    // The same reception comes no more under any text.
    std::string error;
    std::int64_t recorded = -1;
    const std::vector<ArchiveFrame> again{
        heardFrame(f0, "2022-02-05 10:00:00.123 UTC", "/captures/other.kss")};
    ASSERT_TRUE(archive->addOwnReceptions(again, "Q1AAA", error, &recorded)) << error;
    // The merged row matches on bytes and instant, so a new capture source and the " UTC" text
    // still record nothing.
    EXPECT_EQ(recorded, 0);
}
