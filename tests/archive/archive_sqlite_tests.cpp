// The embedded engine's own behaviours, the archive's faults, and the live station feeding it.
#include <QThread>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <regex>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unordered_set>

#include "archive/archive_schema.h"
#include "network/url_text.h"
#include "archive/frame_key_set.h"
#include "archive/postgres_archive.h"
#include "tests/archive/archive_test_support.h"
#include "tests/kiss_server.h"
#include "tests/qt_wait.h"

using namespace tq3;
using namespace tq3::test;

namespace {
constexpr std::uint64_t kStart = 1644055200000; // 2022-02-05 10:00:00 UTC

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Whether process pid holds file open while one of its threads sleeps: a SQLite writer that
// waits for another writer's lock sleeps between its tries.
bool sleepsWithFileOpen(qint64 pid, const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    const fs::path target = fs::canonical(file, error);
    bool open = false;
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end;
         fd.increment(error)) {
        std::error_code unreadable;
        open = open || fs::read_symlink(fd->path(), unreadable) == target;
    }
    if (!open) return false;
    for (fs::directory_iterator task(process / "task", error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream in(task->path() / "syscall");
        long call = -1;
        if (in >> call && (call == SYS_nanosleep || call == SYS_clock_nanosleep)) return true;
    }
    return false;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, ArchiveEngine, ::testing::Values("sqlite"),
                         [](const auto& param) { return param.param; });

TEST(ReceptionInstant, parsesTheSourcesTimeTextsAndNothingElse) {
    const std::int64_t second = 1644064496000; // 2022-02-05 12:34:56 UTC
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"2022-02-05 12:34:56", second},
        {"2022-02-05 12:34:56.045 UTC", second + 45},
        {"2022-02-05 12:34:56 UTC", second},
        {"2022-02-05 12:34:56.5", second + 500},
        {"1970-01-01 00:00:00", 0},
        {"1969-12-31 23:59:59.999", -1},
        {"2024-02-29 00:00:00", 1709164800000},
        {"", kNoInstant},
        {"2023-02-29 00:00:00", kNoInstant},
        {"2022-02-05", kNoInstant},
        {"2022-02-05T12:34:56", kNoInstant},
        {"2022-02-05 24:00:00", kNoInstant},
        {"2022-02-05 12:34:56.1234", kNoInstant},
        {"2022-02-05 12:34:56.", kNoInstant},
        {"2022-02-05 12:34:56 CET", kNoInstant},
        {"2022-13-05 12:34:56", kNoInstant},
        {"2022-02-05 12:3x:56", kNoInstant},
    };
    for (const auto& [text, instant] : cases)
        EXPECT_EQ(parseReceptionInstant(text), instant) << text;
}

TEST(ArchiveColumns, areUniqueSqlNamesReadFromTheChannelTable) {
    const auto& names = archiveColumnNames();
    EXPECT_EQ(names[0], "switch_status");
    EXPECT_EQ(names[31], "ch_10hz_rg_maxtime");
    EXPECT_EQ(names[45], "battery_voltage");
    EXPECT_EQ(names[88], "conf_batt_heat_high");
    const std::regex identifier("[a-z_][a-z0-9_]*");
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    for (const auto& name : names)
        EXPECT_TRUE(std::regex_match(name, identifier)) << name;
}

TEST(FrameKeySet, keepsEveryKeyAcrossGrowthAndClearing) {
    // Keys crowding a few slots, key 0 (the free-slot mark), repeats and the extremes.
    std::vector<std::int64_t> keys = {0, 0, 1, -1, INT64_MIN, INT64_MAX, 1024, 2048, 1 << 20};
    std::mt19937_64 random(7);
    for (int i = 0; i < 50'000; ++i)
        keys.push_back(i % 3 == 0 ? static_cast<std::int64_t>(i) << 21
                                  : static_cast<std::int64_t>(random()));
    for (int i = 0; i < 5'000; ++i)
        keys.push_back(keys[static_cast<std::size_t>(i) * 7]);
    for (const bool keepMemory : {false, true}) {
        FrameKeySet set;
        std::unordered_set<std::int64_t> expected;
        for (int round = 0; round < 2; ++round) {
            for (const std::int64_t key : keys)
                ASSERT_EQ(set.insert(key), expected.insert(key).second) << key;
            EXPECT_EQ(set.size(), expected.size());
            for (const std::int64_t key : keys)
                EXPECT_TRUE(set.contains(key)) << key;
            EXPECT_FALSE(set.contains(12345));
            keepMemory ? set.clearKeepingMemory() : set.clear();
            expected.clear();
            EXPECT_EQ(set.size(), 0u);
            EXPECT_FALSE(set.contains(0));
            EXPECT_FALSE(set.contains(keys[5]));
        }
    }
}

namespace {
// The scratch files that bulk imports left in directory.
std::vector<std::string> scratchFiles(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().find(".partial-") != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

Bytes telemetryFrame(int index) {
    return synth::type1Frame(1644050000u + static_cast<std::uint32_t>(index), index);
}

// The reception times, sources and counts of the archived type-1 frames, in reception order.
std::vector<std::string> receptionsOf(Archive& archive) {
    std::vector<std::string> out;
    for (const auto& frame : storedFrames(archive, 1))
        out.push_back(frame.rxText + " " + frame.source + " x" + std::to_string(frame.receptions));
    return out;
}
} // namespace

TEST(SqliteBulkImport, aNewArchiveAppearsWholeWhenTheImportEnds) {
    TempDir dir;
    const std::string db = dir.file("data/archive.sqlite");
    const Bytes f0 = telemetryFrame(0), f1 = telemetryFrame(1);
    std::string error;
    const auto archive = openArchive(db, error, ArchiveUse::bulkImport);
    ASSERT_TRUE(archive) << error;
    const std::vector<ArchiveFrame> batch = {heardFrame(f0, "2022-02-05 10:01:00", "a.csv"),
                                             heardFrame(f1, "2022-02-05 10:02:00", "a.csv"),
                                             heardFrame(f0, "2022-02-05 10:00:00", "b.csv")};
    const AddResult added = archive->add(batch);
    ASSERT_EQ(added.error, "");
    EXPECT_EQ(added.added, 2);
    EXPECT_EQ(added.repeats, 1);
    EXPECT_FALSE(std::filesystem::exists(db)) << "a half-built archive is visible";
    EXPECT_EQ(scratchFiles(dir.path() / "data").size(), 1u);

    const AddResult finished = archive->finishWrites(added);
    ASSERT_EQ(finished.error, "");
    EXPECT_EQ(finished.added, 2);
    EXPECT_EQ(finished.repeats, 1);
    EXPECT_TRUE(scratchFiles(dir.path() / "data").empty());
    const std::string header = TempDir::read(db).substr(18, 2);
    EXPECT_EQ(header, std::string("\2\2")) << "other writers expect the archive in WAL mode";

    // Still this writer's archive: it adds, and another connection sees everything.
    EXPECT_EQ(
        archive->add(std::vector<ArchiveFrame>{heardFrame(telemetryFrame(2), "", "c.csv")}).added,
        1);
    const auto other = openOrFail(db);
    ASSERT_TRUE(other);
    EXPECT_EQ(receptionsOf(*other),
              (std::vector<std::string>{" c.csv x1", "2022-02-05 10:00:00 b.csv x2",
                                        "2022-02-05 10:02:00 a.csv x1"}));
}

TEST(SqliteBulkImport, anArchiveAnotherWriterMadeMeanwhileGetsTheImportMergedIn) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    const Bytes f0 = telemetryFrame(0), f1 = telemetryFrame(1), f2 = telemetryFrame(2),
                f3 = telemetryFrame(3);
    std::string error;
    const auto import = openArchive(db, error, ArchiveUse::bulkImport);
    ASSERT_TRUE(import) << error;
    const AddResult imported =
        import->add(std::vector<ArchiveFrame>{heardFrame(f0, "2022-02-05 10:00:00", "a.csv"),
                                              heardFrame(f1, "2022-02-05 10:01:00", "a.csv"),
                                              heardFrame(f2, "2022-02-05 10:05:00", "a.csv"),
                                              heardFrame(f2, "2022-02-05 10:02:00", "b.csv")});
    ASSERT_EQ(imported.error, "");

    // A live station starts the archive before the import ends; it heard f1 first.
    const auto live = openOrFail(db);
    ASSERT_TRUE(live);
    ASSERT_EQ(
        live->add(std::vector<ArchiveFrame>{heardFrame(f1, "2022-02-05 09:59:00", "host:8100"),
                                            heardFrame(f3, "2022-02-05 10:03:00", "host:8100")})
            .error,
        "");

    const AddResult finished = import->finishWrites(imported);
    ASSERT_EQ(finished.error, "");
    EXPECT_EQ(finished.added, 2) << "f0 and f2 are new to the archive";
    EXPECT_EQ(finished.repeats, 2) << "f1 from a.csv and f2 from b.csv";
    EXPECT_TRUE(scratchFiles(dir.path()).empty());
    EXPECT_EQ(receptionsOf(*live), (std::vector<std::string>{
                                       "2022-02-05 09:59:00 host:8100 x2",
                                       "2022-02-05 10:00:00 a.csv x1",
                                       "2022-02-05 10:02:00 b.csv x2",
                                       "2022-02-05 10:03:00 host:8100 x1",
                                   }));
}

TEST(SqliteBulkImport, aKilledImportLeavesNoArchiveAndTheNextImportTidiesUp) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    const std::string capture =
        dir.write("big.kss", synth::kissCapture(140'000, kStart, 1)); // several batches' worth
    QProcess importer;
    importer.start(TQ3_CLI_PATH, {"archive", "import", "--db", q(db), q(capture)});
    ASSERT_TRUE(importer.waitForStarted());
    const auto scratchHasData = [&] {
        for (const auto& name : scratchFiles(dir.path()))
            if (std::filesystem::file_size(dir.path() / name) > (1 << 20)) return true;
        return false;
    };
    while (!scratchHasData() && importer.state() == QProcess::Running)
        QThread::msleep(2);
    ::kill(static_cast<pid_t>(importer.processId()), SIGKILL);
    ASSERT_TRUE(importer.waitForFinished(10'000));
    ASSERT_EQ(importer.exitStatus(), QProcess::CrashExit) << "the import ended before the kill";
    EXPECT_FALSE(std::filesystem::exists(db));
    const auto left = scratchFiles(dir.path());
    ASSERT_FALSE(left.empty());

    // Whatever their age, scratch files that no running process holds go with the next
    // import, and so do the logs of one whose scratch file is gone; one still held stays.
    dir.write("archive.sqlite.partial-young1", std::string("x"));
    dir.write("archive.sqlite.partial-gone01-wal", std::string("x"));
    const std::string held = dir.write("archive.sqlite.partial-held01", std::string("x"));
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const CliRun again = runCli({"archive", "import", "--db", q(db), q(capture)}, 300'000);
    ::close(holder);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "140000 new transmissions, 0 repeats\n");
    EXPECT_EQ(scratchFiles(dir.path()), std::vector<std::string>{"archive.sqlite.partial-held01"})
        << "an abandoned scratch file stayed, or the held one went";
}

TEST(SqliteArchive, secondWriterWaitsForTheFirstInsteadOfFailing) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    ASSERT_TRUE(openOrFail(db));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const std::string capture = dir.write("capture.kss", synth::kissCapture(20, kStart, 1));
    QProcess importer;
    importer.start(TQ3_CLI_PATH, {"archive", "import", "--db", q(db), q(capture)});
    ASSERT_TRUE(importer.waitForStarted());
    // It reaches the archive and sleeps there: it waits for the lock held here, and keeps
    // waiting. (It sleeps between tries: once seen asleep is enough.)
    bool seenWaiting = false;
    ASSERT_TRUE(waitUntil([&] {
        seenWaiting = seenWaiting || sleepsWithFileOpen(importer.processId(), db);
        return seenWaiting || importer.state() != QProcess::Running;
    }));
    ASSERT_EQ(importer.state(), QProcess::Running)
        << "the second writer did not wait: " << importer.readAllStandardError().toStdString();
    EXPECT_FALSE(importer.waitForFinished(1500)) << "the second writer gave up waiting";
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    ASSERT_TRUE(importer.waitForFinished(30'000));
    EXPECT_EQ(importer.exitCode(), 0) << importer.readAllStandardError().toStdString();
    EXPECT_EQ(importer.readAllStandardOutput().toStdString(), "20 new transmissions, 0 repeats\n");
}

// A live station's writer keeps the keys of the frames it added only up to a point (its memory
// stays flat for months), then looks frames up: a repeat of a frame from before that point or
// after it is still a repeat, and a new frame still new.
TEST(SqliteArchive, aLongRunningWriterTellsRepeatsFromNewFramesPastTheKeysItKeeps) {
    TempDir dir;
    const auto archive = openOrFail(dir.file("archive.sqlite"));
    ASSERT_TRUE(archive);
    constexpr int kFrames = 65'536 + 500; // beyond the keys a shared writer keeps
    const auto frameOf = [](int i) {
        return heardFrame(synth::type1Frame(1'800'000'000u + static_cast<std::uint32_t>(i), i),
                          synth::utcText(kStart + 1000u * static_cast<std::uint64_t>(i)),
                          "127.0.0.1:8001");
    };
    std::vector<ArchiveFrame> batch;
    std::int64_t added = 0;
    for (int i = 0; i < kFrames; ++i) {
        batch.push_back(frameOf(i));
        if (batch.size() < 4096 && i + 1 < kFrames) continue;
        const AddResult result = archive->add(batch);
        ASSERT_TRUE(result.error.empty()) << result.error;
        added += result.added;
        batch.clear();
    }
    EXPECT_EQ(added, kFrames);
    batch = {frameOf(0), frameOf(kFrames), frameOf(kFrames - 1), frameOf(kFrames + 1)};
    const AddResult again = archive->add(batch);
    ASSERT_TRUE(again.error.empty()) << again.error;
    EXPECT_EQ(again.added, 2);
    EXPECT_EQ(again.repeats, 2);
    EXPECT_EQ(storedFrames(*archive, 1).size(), static_cast<std::size_t>(kFrames + 2));
}

TEST(ArchiveFaults, anArchiveThatCannotBeOpenedFailsTheImportSaidOnce) {
    TempDir dir;
    const std::string notADirectory = dir.write("plain", std::string("x"));
    const std::string notADatabase = dir.write("text.sqlite", std::string(4096, 'x'));
    const std::string capture = dir.write("capture.kss", synth::kissCapture(10, kStart, 1));
    const std::vector<std::string> locations = {
        notADirectory + "/archive.sqlite", notADatabase,
        "postgresql://tq3:secret@127.0.0.1:1/archive", // nothing listens on port 1
    };
    for (const auto& db : locations) {
        SCOPED_TRACE(db);
        const CliRun run = runCli({"archive", "import", "--db", q(db), q(capture)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
        EXPECT_EQ(run.err.find("secret"), std::string::npos) << "a password in a message";
        const CliRun exported = runCli({"archive", "export", "--db", q(db)});
        EXPECT_EQ(exported.exitCode, 1);
    }
    EXPECT_EQ(TempDir::read(notADatabase), std::string(4096, 'x'));
    EXPECT_EQ(shownUrl("postgresql://tq3:secret@host/db"), "postgresql://tq3@host/db");
    EXPECT_EQ(shownUrl("postgresql://host:5432/db"), "postgresql://host:5432/db");
}

TEST(ArchiveFaults, anUnreadableInputIsSaidAndTheOthersAreStillImported) {
    TempDir dir;
    const std::string capture = dir.write("b.kss", synth::kissCapture(30, kStart, 1));
    const std::string missing = dir.file("a.kss"), missingExport = dir.file("c.csv");
    const std::string db = dir.file("archive.sqlite");
    const CliRun run =
        runCli({"archive", "import", "--db", q(db), q(missing), q(capture), q(missingExport)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "30 new transmissions, 0 repeats\n");
    EXPECT_EQ(countOf(run.err, "tq3-cli: " + missing + ": "), 1u) << run.err;
    EXPECT_EQ(countOf(run.err, "tq3-cli: " + missingExport + ": "), 1u) << run.err;
}

// An archive that cannot be opened for writing is found before any frame is taken: one line
// naming it, exit 1, and no connection is made.
TEST(ArchiveFaults, liveArchiveThatCannotBeOpenedEndsTheSessionBeforeItConnects) {
    TempDir dir;
    const std::string notADirectory = dir.write("plain", std::string("x"));
    KissServer server;
    QProcess cli;
    const QString out = q(dir.file("live.csv"));
    cli.start(TQ3_CLI_PATH,
              {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
               q(dir.path().string()), "-o", out, "--db", q(notADirectory + "/archive.sqlite")});
    ASSERT_TRUE(cli.waitForFinished(10'000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_FALSE(server.accept(0)) << "no connection before the checks pass";
    const std::string err = cli.readAllStandardError().toStdString();
    EXPECT_EQ(err.rfind("tq3-cli: " + notADirectory + "/archive.sqlite: ", 0), 0u) << err;
    EXPECT_EQ(countOf(err, "\n"), 1u) << err;
    EXPECT_FALSE(std::filesystem::exists(out.toStdString()));
}

TEST(LiveArchive, eachArrivalsFramesReachTheArchiveWithTheServerAsSource) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    KissServer server;
    QProcess cli;
    cli.start(TQ3_CLI_PATH, {"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                             q(dir.path().string()), "-o", q(dir.file("live.csv")), "--db", q(db)});
    ASSERT_TRUE(cli.waitForStarted());
    ASSERT_TRUE(server.accept());
    const auto archive = openOrFail(db);
    ASSERT_TRUE(archive);
    const Bytes first = synth::type1Frame(1644064400u, 1),
                second = synth::type2Frame(1644064401u, 2);
    server.send(synth::kissFrame(first));
    // The arrival is archived while the session goes on.
    ASSERT_TRUE(waitUntil([&] { return storedFrames(*archive, 1).size() == 1; }));
    server.send(synth::kissFrame(second));
    server.send(synth::kissFrame(first)); // heard again: one transmission
    server.closeClient();
    ASSERT_TRUE(waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 10'000));
    EXPECT_EQ(cli.exitCode(), 0);
    const auto type1 = storedFrames(*archive, 1), type2 = storedFrames(*archive, 2);
    ASSERT_EQ(type1.size(), 1u);
    ASSERT_EQ(type2.size(), 1u);
    EXPECT_EQ(type1[0].ax25, first);
    EXPECT_EQ(type2[0].ax25, second);
    EXPECT_EQ(type1[0].source, "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_NE(type1[0].instantMs, kNoInstant);
    EXPECT_EQ(type1[0].instantMs, parseReceptionInstant(type1[0].rxText)) << type1[0].rxText;
}

TEST(ArchiveCommands, badUsageExitsTwoAndHelpExitsZero) {
    struct Case {
        QStringList args;
        int exitCode;
        std::string said; // on stderr, or on stdout for help
    };
    const std::vector<Case> cases = {
        {{"archive"}, 2, "archive needs import, export, sources, passes, check, upload or outbox"},
        {{"archive", "--help"}, 0, "Usage: tq3-cli archive import"},
        {{"archive", "merge"},
         2,
         "archive takes import, export, sources, passes, check, upload or outbox, not 'merge'"},
        {{"archive", "import"}, 2, "no input given"},
        {{"archive", "import", "--type", "2", "a.kss"},
         2,
         "unknown option --type (try 'tq3-cli archive import --help')"},
        {{"archive", "export", "a.kss"}, 2, "archive export reads no input files"},
        {{"archive", "export", "--type", "3"}, 2, "--type takes 1 or 2, not '3'"},
        {{"archive", "passes", "--gap", "0"}, 2, "--gap takes minutes, a number above 0"},
        {{"archive", "export", "--db", "a.sqlite", "-o", "a.sqlite"},
         2,
         "-o a.sqlite names the archive; it is never written over"},
        {{"archive", "passes", "a.kss"}, 2, "archive passes reads no input files"},
        {{"archive", "passes", "--from", "2026-03-02", "--to", "2026-03-01"},
         2,
         "--from 2026-03-02 is after --to 2026-03-01"},
        // A monitoring system takes any other status of a check for the satellite's state.
        {{"archive", "check", "--gap", "5"}, 3, "unknown option --gap"},
        {{"archive", "export", "--db"}, 2, "--db needs a value"},
        {{"--db", "x.sqlite", "a.kss"}, 2, "--db requires --live"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.said), std::string::npos) << run.err;
    }
}
