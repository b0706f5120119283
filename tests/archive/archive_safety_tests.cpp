// The SQLite archive under faults from outside: full disks, stop signals, files that are not
// archives, readers without write access, and inputs named twice.
#include <QProcess>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <regex>
#include <set>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive_feed.h"
#include "archive/archive_schema.h"
#include "tests/archive/archive_test_support.h"

using namespace tq3;
using namespace tq3::test;

namespace {
constexpr std::uint64_t kStart = 1644055200000; // 2022-02-05 10:00:00 UTC

// A file system of a chosen size on a fresh directory: a disk that fills up.
class SmallDisk {
public:
    // m_dir is declared before m_mounted, so the temporary directory already exists when this
    // initializer mounts onto its path. A failed mount, for example without root, leaves m_mounted
    // false, and the macro below then skips the test.
    explicit SmallDisk(const std::string& size)
        : m_mounted(::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) ==
                    0) {}
    ~SmallDisk() {
        // MNT_DETACH detaches the mount even if a file on it is still open. Only then does the
        // TempDir member remove the directory beneath.
        if (m_mounted) ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    // A copy would unmount the same directory a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    std::string file(const std::string& name) const { return m_dir.file(name); }
    const std::filesystem::path& path() const { return m_dir.path(); }
    // MS_REMOUNT changes the size limit in place, so the files already on the disk, the archive
    // among them, stay as they are.
    bool resize(const std::string& size) {
        return ::mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_REMOUNT,
                       ("size=" + size).c_str()) == 0;
    }

private:
    TempDir m_dir; // outlives the mount on it
    bool m_mounted;
};

// GTEST_SKIP returns from the enclosing function, so this macro works only in a test body that
// returns void.
#define SMALL_DISK_OR_SKIP(disk)                                                                   \
    if (!(disk).mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)"

// The names are sorted, so comparisons against literal vectors do not depend on the order in which
// the directory is listed.
std::vector<std::string> namesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t linesOf(const std::string& text) {
    // Counts newline characters, so a last line without a trailing newline is not counted.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Transmissions in the archive at db, read as export reads it.
std::size_t archivedCount(const std::string& db) {
    std::string error;
    const auto archive = openArchive(db, error, ArchiveUse::read);
    // A failed open is recorded as a test failure but still returns 0, so the caller's own checks
    // run and report too.
    EXPECT_TRUE(archive) << error;
    if (!archive) return 0;
    return storedFrames(*archive, 1).size() + storedFrames(*archive, 2).size();
}

// "N new transmissions" of an import's report.
int newTransmissionsSaid(const std::string& text) {
    std::smatch match;
    // Returns -1 when the phrase is missing. Otherwise it returns the number in the first match
    // only.
    if (!std::regex_search(text, match, std::regex("(\\d+) new transmissions"))) return -1;
    return std::stoi(match[1]);
}

// Does the same as runCli, but in a chosen working directory, so relative input and output names
// resolve there. If the start fails or 120 s pass, the process is killed and a CliRun with no
// fields set here is returned.
CliRun runCliIn(const std::string& directory, const QStringList& args) {
    QProcess cli;
    cli.setWorkingDirectory(q(directory));
    cli.start(TQ3_CLI_PATH, args);
    CliRun run;
    if (!cli.waitForStarted() || !cli.waitForFinished(120'000)) {
        cli.kill();
        cli.waitForFinished();
        return run;
    }
    run.exitCode = cli.exitCode();
    run.out = cli.readAllStandardOutput().toStdString();
    run.err = cli.readAllStandardError().toStdString();
    return run;
}
} // namespace

// An import onto a 20 MB disk runs out of space partway through. It must keep only whole batches
// it reported, and after the disk grows, the same import must add exactly the rest.
TEST(ArchiveFullDisk, anImportStopsAtItsFirstFailedBatchAndImportingAgainCompletesIt) {
    SmallDisk disk("20m");
    SMALL_DISK_OR_SKIP(disk);
    TempDir dir;
    const std::string db = disk.file("archive.sqlite");
    // The 10 earlier frames, an hour before kStart, create the archive on the small disk first.
    // Every count below therefore adds 10.
    const std::string early = dir.write("early.kss", synth::kissCapture(10, kStart - 3'600'000));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(early)}).exitCode, 0);
    constexpr int kFrames = 80'000; // about 30 MB archived: five batches, more than the disk
    const std::string capture = dir.write("big.kss", synth::kissCapture(kFrames, kStart));

    const CliRun full = runCli({"archive", "import", "--db", q(db), q(capture)});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.out, "");
    // The failed run still reports how many it archived on stderr; stdout stays empty.
    const int archived = newTransmissionsSaid(full.err);
    ASSERT_GE(archived, 0) << "how many were archived is not said: " << full.err;
    EXPECT_LT(archived, kFrames);
    EXPECT_EQ(archived % static_cast<int>(ArchiveFeed::kBatchSize), 0) << "not whole batches";
    EXPECT_EQ(archivedCount(db), static_cast<std::size_t>(10 + archived))
        << "the archive holds other batches than those said";
    // Collects and sorts the instants of the frames whose source is the big capture, so that the
    // prefix comparison at the end is by time.
    const auto captureInstants = [&] {
        std::vector<std::int64_t> instants;
        std::string error;
        const auto archive = openArchive(db, error, ArchiveUse::read);
        EXPECT_TRUE(archive) << error;
        for (int type = 1; archive && type <= 2; ++type)
            for (const auto& frame : storedFrames(*archive, type))
                if (frame.source.find("big.kss") != std::string::npos)
                    instants.push_back(frame.instantMs);
        std::sort(instants.begin(), instants.end());
        return instants;
    };
    const std::vector<std::int64_t> kept = captureInstants();

    ASSERT_TRUE(disk.resize("200m"));
    const CliRun again = runCli({"archive", "import", "--db", q(db), q(capture)});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The second run must call new exactly what the first failed to keep, and call the rest
    // repeats: if N were archived, it says "80000-N new transmissions, N repeats".
    EXPECT_EQ(again.out, std::to_string(kFrames - archived) + " new transmissions, " +
                             std::to_string(archived) + " repeats\n");
    EXPECT_EQ(archivedCount(db), static_cast<std::size_t>(10 + kFrames));
    // What the failed import kept is what it read first: the capture's earliest frames.
    const std::vector<std::int64_t> all = captureInstants();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kFrames));
    // The failed import's frames must be a leading run of the capture's sorted instants, not some
    // scattered subset.
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()))
        << "a frame read after the failed batch was archived";
}

// Imports the same 400-frame capture onto disks of several sizes. Each run must either succeed and
// read back fully, or fail with exit code 1 and leave the disk's folder empty.
TEST(ArchiveFullDisk, anImportSucceedsOnlyWhenItsArchiveReadsBackAndLeavesNothingOtherwise) {
    TempDir dir;
    const std::string capture = dir.write("capture.kss", synth::kissCapture(400, kStart));
    std::set<int> outcomes;
    // The sizes are meant to span the boundary, and the set check at the end makes sure they still
    // do.
    for (const std::string size : {"100k", "200k", "300k", "330k", "350k", "400k", "2m"}) {
        SCOPED_TRACE(size);
        SmallDisk disk(size);
        SMALL_DISK_OR_SKIP(disk);
        const std::string db = disk.file("archive.sqlite");
        const CliRun run = runCli({"archive", "import", "--db", q(db), q(capture)});
        outcomes.insert(run.exitCode);
        if (run.exitCode == 0) {
            EXPECT_EQ(run.out, "400 new transmissions, 0 repeats\n");
            // A success counts only if both frame types also export, so the database just written
            // is readable and not merely reported done.
            for (const char* type : {"1", "2"}) {
                const CliRun exported =
                    runCli({"archive", "export", "--db", q(db), "--type", type});
                EXPECT_EQ(exported.exitCode, 0) << exported.err;
            }
            EXPECT_EQ(archivedCount(db), 400u);
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(run.out, "");
            // A failure must leave nothing at all on the disk: no archive, no scratch file and no
            // journal or log beside them.
            EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{})
                << "a failed import left files: " << run.err;
        }
    }
    EXPECT_EQ(outcomes, (std::set<int>{0, 1})) << "the sizes no longer span both outcomes";
}

// The archive lives on the normal temporary directory and only the output goes to the 64 KB disk,
// so only the export runs out of space.
TEST(ArchiveFullDisk, anExportOntoAFullDiskSaysSo) {
    SmallDisk disk("64k");
    SMALL_DISK_OR_SKIP(disk);
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    const std::string capture = dir.write("capture.kss", synth::kissCapture(2000, kStart));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    const std::string out = disk.file("out.csv");
    const CliRun run = runCli({"archive", "export", "--db", q(db), "-o", q(out)});
    EXPECT_EQ(run.exitCode, 1);
    // The error must name the output path followed by the system's message for a full device.
    EXPECT_NE(run.err.find(out + ": No space left on device"), std::string::npos) << run.err;
    // The partly written output must be removed, not left truncated.
    EXPECT_EQ(namesIn(disk.path()), std::vector<std::string>{});
}

TEST(ArchiveReaders, neverCreateConvertOrChangeTheArchive) {
    TempDir dir;
    // A missing archive is an error naming it; no folder or file appears.
    const std::string typo = dir.file("typo/archve.sqlite");
    const CliRun missing = runCli({"archive", "export", "--db", q(typo)});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(typo), std::string::npos) << missing.err;
    std::string error;
    EXPECT_FALSE(openArchive(typo, error, ArchiveUse::read));
    EXPECT_FALSE(std::filesystem::exists(dir.file("typo")));

    // An archive in the rollback journal's mode stays in it, byte for byte.
    const std::string db = dir.file("archive.sqlite");
    const std::string capture = dir.write("capture.kss", synth::kissCapture(50, kStart));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    SqliteEngine sql;
    // The archive is switched to rollback-journal mode. The byte comparison below then catches any
    // change a reader makes, including a switch to another journal mode.
    ASSERT_TRUE(sql.execute(db, "PRAGMA journal_mode = DELETE"));
    const std::string before = TempDir::read(db);
    const CliRun exported = runCli({"archive", "export", "--db", q(db)});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(linesOf(exported.out), 31u); // header and the capture's 30 type-1 frames
    {
        const auto reader = openArchive(db, error, ArchiveUse::read);
        ASSERT_TRUE(reader) << error;
        // The 50-frame capture holds 20 type-2 frames, so 30 type-1 frames go to the export.
        EXPECT_EQ(storedFrames(*reader, 2).size(), 20u);
        // A read-mode archive must refuse to add a frame and report a non-empty error.
        EXPECT_FALSE(
            reader->add(std::vector<ArchiveFrame>{heardFrame(synth::type1Frame(1, 1), "", "x")})
                .error.empty());
    }
    EXPECT_TRUE(TempDir::read(db) == before) << "a reader changed the archive";
    // Besides the bytes being unchanged, no -journal, -wal or -shm file may remain beside the
    // archive.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"archive.sqlite", "capture.kss"}));

    // An empty file is no archive to a reader, and stays empty.
    const std::string empty = dir.write("empty.sqlite", std::string());
    EXPECT_EQ(runCli({"archive", "export", "--db", q(empty)}).exitCode, 1);
    // The failed export must not turn the empty file into a database.
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

// The user "nobody" can read the archive and enter its folder but cannot write either one. The
// export must still succeed with the header and 30 rows.
TEST(ArchiveReaders, anotherUsersArchiveInAFolderTheyCannotWriteExports) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    const std::string capture = dir.write("capture.kss", synth::kissCapture(50, kStart));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(db.c_str(), 0644);
    QProcess cli;
    cli.start("runuser", {"-u", "nobody", "--", TQ3_CLI_PATH, "archive", "export", "--db", q(db)});
    ASSERT_TRUE(cli.waitForFinished(60'000));
    const std::string err = cli.readAllStandardError().toStdString();
    if (err.find("Permission denied") != std::string::npos && err.find(db) == std::string::npos)
        GTEST_SKIP() << "the program is out of the other user's reach: " << err;
    EXPECT_EQ(cli.exitCode(), 0) << err;
    EXPECT_EQ(linesOf(cli.readAllStandardOutput().toStdString()), 31u);
}

// An export must finish within 30 s while another connection holds an uncommitted write
// transaction on the archive.
TEST(ArchiveReaders, aReaderDoesNotWaitForAWritersOpenTransaction) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    const std::string capture = dir.write("capture.kss", synth::kissCapture(50, kStart));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, and the UPDATE leaves an uncommitted
    // change that the export must not wait for.
    ASSERT_EQ(sqlite3_exec(writer,
                           "BEGIN IMMEDIATE; UPDATE archive_info SET change_mark = change_mark + 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    QProcess exporter;
    exporter.start(TQ3_CLI_PATH, {"archive", "export", "--db", q(db)});
    // The writer's transaction stays open until the export is over (or gave up).
    const bool finished = exporter.waitForFinished(30'000);
    // The writer commits only after the wait, so the export ran the whole time against the held
    // lock. If it timed out, it gets 90 s more so no process is left behind.
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    if (!finished) exporter.waitForFinished(90'000);
    EXPECT_TRUE(finished) << "the export waited for the writer";
    EXPECT_EQ(exporter.exitCode(), 0);
    EXPECT_EQ(linesOf(exporter.readAllStandardOutput().toStdString()), 31u);
}

// Each case is a file that is not this program's archive. Import, openArchive and a live feed must
// all refuse it, leaving its bytes and its folder exactly as before.
TEST(ArchiveWriters, refuseWhatIsNotTheirArchiveAndLeaveItsBytesAsTheyWere) {
    TempDir dir;
    SqliteEngine sql;
    const std::string capture = dir.write("capture.kss", synth::kissCapture(20, kStart));
    struct Case {
        std::string name;
        std::string sql; // makes the file; empty: made otherwise below
    };
    // The cases cover a foreign table with a row, a WAL-mode foreign database, a table named frame
    // with another shape, an archive_info with other columns, and a real archive whose version is
    // one higher than this build's.
    const std::vector<Case> cases = {
        {"customers.sqlite", "CREATE TABLE customers (name TEXT); INSERT INTO customers"
                             " VALUES ('Ada')"},
        {"walcustomers.sqlite", "PRAGMA journal_mode = WAL; CREATE TABLE customers (name TEXT)"},
        {"frame.sqlite", "CREATE TABLE frame (id INTEGER PRIMARY KEY, data BLOB)"},
        {"info.sqlite", "CREATE TABLE archive_info (key TEXT, value TEXT)"},
        {"future.sqlite", ""},
    };
    // An archive of a later layout version.
    const std::string future = dir.file("future.sqlite");
    // The future archive is made by a real import and then only has its version raised, so the
    // version is the one thing that differs.
    ASSERT_EQ(runCli({"archive", "import", "--db", q(future), q(capture)}).exitCode, 0);
    ASSERT_TRUE(sql.execute(future, "UPDATE archive_info SET version = " +
                                        std::to_string(kArchiveSchemaVersion + 1)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = dir.file(c.name);
        if (!c.sql.empty()) {
            ASSERT_TRUE(sql.execute(db, c.sql));
        }
        const std::string before = TempDir::read(db);
        // The folder listing is taken beforehand, so a -journal, -wal or -shm file created by a
        // refused open would show up.
        const auto siblings = namesIn(dir.path());
        const CliRun run = runCli({"archive", "import", "--db", q(db), q(capture)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(db), std::string::npos) << run.err;
        std::string error;
        // With no use given, openArchive opens for writing, and it must refuse with a message.
        EXPECT_FALSE(openArchive(db, error));
        EXPECT_NE(error, "");
        {
            ArchiveFeed live(db); // a live session's writer
            // Constructing the feed alone must already find the file unusable.
            EXPECT_TRUE(live.failed());
        }
        EXPECT_TRUE(TempDir::read(db) == before) << "the file was changed";
        EXPECT_EQ(namesIn(dir.path()), siblings) << "files appeared beside it";
    }
}

// A character device, a named pipe and a directory, each with an archive-like name, must be
// refused by every reader and writer path with the same message, and nothing may be created beside
// them or inside the folder.
TEST(ArchiveWriters, refuseWhatIsNotARegularFileLeavingNothingBesideIt) {
    TempDir dir;
    const std::string capture = dir.write("capture.kss", synth::kissCapture(20, kStart));
    const std::string device = dir.file("device.sqlite"), pipe = dir.file("pipe.sqlite"),
                      folder = dir.file("folder.sqlite");
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); // a null device
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const auto before = namesIn(dir.path());
    for (const auto& db : {device, pipe, folder}) {
        SCOPED_TRACE(db);
        const CliRun run = runCli({"archive", "import", "--db", q(db), q(capture)});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(db + ": not a regular file"), std::string::npos) << run.err;
        std::string error;
        EXPECT_FALSE(openArchive(db, error));
        EXPECT_FALSE(openArchive(db, error, ArchiveUse::read));
        EXPECT_EQ(runCli({"archive", "export", "--db", q(db)}).exitCode, 1);
    }
    EXPECT_EQ(namesIn(dir.path()), before);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(ArchiveScratch, aStopSignalLeavesNoScratchFileAndNoArchive) {
    TempDir dir;
    // 140,000 frames give an import that is still running when its scratch file passes 1 MiB, so
    // each signal arrives in the middle of writing.
    const std::string capture = dir.write("big.kss", synth::kissCapture(140'000, kStart, 1));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string db = dir.file("archive" + std::to_string(signal) + ".sqlite");
        QProcess importer;
        importer.start(TQ3_CLI_PATH, {"archive", "import", "--db", q(db), q(capture)});
        ASSERT_TRUE(importer.waitForStarted());
        // The scratch file is recognised by ".partial-" in its name. Waiting until it exceeds 1
        // MiB shows that data was actually being written.
        const auto scratchHasData = [&] {
            for (const auto& name : namesIn(dir.path()))
                if (name.find(".partial-") != std::string::npos &&
                    std::filesystem::file_size(dir.path() / name) > (1 << 20))
                    return true;
            return false;
        };
        // Polls every 2 ms and also stops if the importer exits on its own; the CrashExit check
        // below then fails with a clear message.
        while (!scratchHasData() && importer.state() == QProcess::Running)
            QThread::msleep(2);
        ::kill(static_cast<pid_t>(importer.processId()), signal);
        ASSERT_TRUE(importer.waitForFinished(10'000));
        // CrashExit means the signal ended the process. A normal exit would mean the import
        // finished before the signal and the check proved nothing.
        ASSERT_EQ(importer.exitStatus(), QProcess::CrashExit) << "the import ended before";
        // After each signal only the capture remains: no scratch file, no archive and no journal
        // or log.
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"big.kss"});
    }
}

// Scratch files left by an earlier process are removed both when a live feed creates the archive
// and when openArchive opens an existing one for writing.
TEST(ArchiveScratch, anyWriterRemovesScratchFilesNoProcessHolds) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    // What a killed merging import leaves: its scratch file with the log and shared memory.
    for (const char* name : {"archive.sqlite.partial-Ab12Cd", "archive.sqlite.partial-Ab12Cd-wal",
                             "archive.sqlite.partial-Ab12Cd-shm"})
        dir.write(name, std::string(100, 'x'));
    {
        ArchiveFeed live(db); // a live session creating the archive
        // Creating the archive must succeed despite the leftover files, and the listing below
        // shows it removed all three.
        EXPECT_FALSE(live.failed());
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"archive.sqlite"});
    // A second leftover is made after the archive exists, to test the path that opens an existing
    // archive.
    dir.write("archive.sqlite.partial-Ef34Gh", std::string(100, 'x'));
    std::string error;
    EXPECT_TRUE(openArchive(db, error)) << error; // a writer of an existing archive
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"archive.sqlite"});
}

// Naming the archive as an import input is a usage error in any spelling. Naming one capture file
// three ways must count as one source with one reception per frame.
TEST(ArchiveInputs, theArchiveItselfIsNoInputAndOneFileIsOneSourceByAnyName) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    const std::string capture = dir.write("capture.kss", synth::kissCapture(30, kStart));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    const std::string before = TempDir::read(db);
    // The same file is given as an absolute path, as a bare name and with "./", all resolved in
    // the archive's own folder.
    for (const auto& input : {db, std::string("archive.sqlite"), std::string("./archive.sqlite")}) {
        SCOPED_TRACE(input);
        const CliRun run =
            runCliIn(dir.path().string(), {"archive", "import", "--db", q(db), q(input)});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("names the input"), std::string::npos) << run.err;
    }
    // The refused runs must leave the archive byte for byte unchanged.
    EXPECT_TRUE(TempDir::read(db) == before);

    const std::string fresh = dir.file("fresh.sqlite");
    // The capture is named relatively, absolutely and with "./". The output must count only 30 new
    // transmissions, with no repeats.
    const CliRun twice =
        runCliIn(dir.path().string(), {"archive", "import", "--db", q(fresh), "capture.kss",
                                       q(capture), "./capture.kss"});
    EXPECT_EQ(twice.exitCode, 0) << twice.err;
    EXPECT_EQ(twice.out, "30 new transmissions, 0 repeats\n");
    std::string error;
    const auto archive = openArchive(fresh, error, ArchiveUse::read);
    ASSERT_TRUE(archive) << error;
    for (const auto& frame : storedFrames(*archive, 1)) {
        EXPECT_EQ(frame.receptions, 1);
        // The recorded source is the canonical path, whichever spelling was given.
        EXPECT_EQ(frame.source, std::filesystem::canonical(capture).string());
    }

    // The feed names a file by its real path, whoever hands it over.
    {
        ArchiveFeed feed(fresh);
        // The feed runs inside this test process, so the relative name is taken relative to this
        // process's current directory.
        const std::string relative =
            std::filesystem::relative(capture, std::filesystem::current_path()).string();
        const Bytes frame = synth::type1Frame(1644050000u, 0);
        // The same frame, heard at the same time from one file named two ways, must still count as
        // a single reception.
        feed.push(heardReception(frame, "2022-02-05 09:00:00", relative));
        feed.push(heardReception(frame, "2022-02-05 09:00:00", capture));
        EXPECT_TRUE(feed.finish());
    }
    const auto again = openArchive(fresh, error, ArchiveUse::read);
    ASSERT_TRUE(again);
    EXPECT_EQ(storedFrames(*again, 1).front().receptions, 1);
}

namespace {
// A writer that dies in the middle of a big UPDATE of every frame's instant: a child process
// begins it with a cache too small to hold it (so pages spill into the file, their old
// contents into the journal) and ends without committing. The hot -journal stays.
bool crashWriterMidTransaction(const std::string& db) {
    // In the child, _exit ends the process without running the test program's destructors or exit
    // handlers. Open failure uses code 2, so the parent returns false.
    const pid_t child = ::fork();
    if (child == 0) {
        sqlite3* writer = nullptr;
        if (sqlite3_open(db.c_str(), &writer) != SQLITE_OK) ::_exit(2);
        // With a two-page cache, the UPDATE of every row cannot stay in memory. Its changed pages
        // are written into the database file before any commit.
        sqlite3_exec(writer,
                     "PRAGMA cache_size = 2; BEGIN IMMEDIATE;"
                     " UPDATE frame SET instant_ms = 978307200000", // 2001-01-01
                     nullptr, nullptr, nullptr);
        ::_exit(0); // no commit, no rollback: a crash
    }
    int status = 0;
    // The parent returns true only if the fork succeeded and the child exited normally with code
    // 0.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
} // namespace

// A crashed writer's hot journal: a reader that may write the folder rolls it back and reads
// the committed frames; one that may not refuses with the reason. Nobody reads the half-written
// pages.
TEST(ArchiveReaders, aCrashedWritersJournalIsRolledBackOrRefusedNeverReadThrough) {
    struct Case {
        const char* name;
        bool asAnotherUser; // who may not write the folder
        int exitCode;
    };
    // The other-user case needs root to switch users and is skipped otherwise.
    for (const Case c : {Case{"the folder's owner", false, 0}, Case{"another user", true, 1}}) {
        if (c.asAnotherUser && ::geteuid() != 0) continue;
        TempDir dir;
        const std::string db = dir.file("archive.sqlite");
        // 6,000 frames make the UPDATE large enough to spill. The export then holds 3,600 type-1
        // rows.
        const std::string capture = dir.write("capture.kss", synth::kissCapture(6000, kStart));
        ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0) << c.name;
        SqliteEngine sql;
        // Rollback-journal mode is required so that the crash leaves a -journal file; in WAL mode
        // there would be none to test.
        ASSERT_TRUE(sql.execute(db, "PRAGMA journal_mode = DELETE")) << c.name;
        const std::string committed = TempDir::read(db);
        ASSERT_TRUE(crashWriterMidTransaction(db)) << c.name;
        ASSERT_TRUE(std::filesystem::exists(db + "-journal")) << c.name;
        // Confirms that the crash actually left changed pages in the file, without which a reader
        // could not read through them.
        ASSERT_NE(TempDir::read(db), committed) << c.name << ": no half-written page in the file";

        ::chmod(dir.path().c_str(), 0755);
        ::chmod(db.c_str(), 0644);
        QProcess cli;
        QStringList args{"archive", "export", "--db", q(db)};
        if (c.asAnotherUser) {
            args.prepend(TQ3_CLI_PATH);
            // Builds "runuser -u nobody -- <program> archive export --db <db>" so the export runs
            // as a user that cannot write the folder.
            args = QStringList{"-u", "nobody", "--"} + args;
            cli.start("runuser", args);
        } else {
            cli.start(TQ3_CLI_PATH, args);
        }
        ASSERT_TRUE(cli.waitForFinished(60'000)) << c.name;
        const std::string out = cli.readAllStandardOutput().toStdString();
        const std::string err = cli.readAllStandardError().toStdString();
        // As in the earlier other-user test, denials that do not name the archive mean the program
        // itself was out of reach.
        if (c.asAnotherUser && err.find("Permission denied") != std::string::npos &&
            err.find(db) == std::string::npos)
            continue; // the program is out of the other user's reach
        EXPECT_EQ(cli.exitCode(), c.exitCode) << c.name << ": " << err;
        // The crashed UPDATE set every instant to 2001-01-01, so that date in the output would
        // mean half-written pages were read.
        EXPECT_EQ(out.find("2001-01-01"), std::string::npos) << c.name << ": read through";
        if (c.exitCode == 0) {
            // The owner's export must roll back: a header plus 3,600 rows, no journal left, and
            // file bytes equal to the committed copy.
            EXPECT_EQ(linesOf(out), 1u + 3600u) << c.name;
            EXPECT_FALSE(std::filesystem::exists(db + "-journal")) << c.name;
            EXPECT_EQ(TempDir::read(db), committed) << c.name << ": not rolled back";
        } else {
            EXPECT_EQ(out, "") << c.name;
            // The refusal must name the hot journal and say that write access is missing.
            EXPECT_NE(err.find("archive.sqlite-journal"), std::string::npos) << c.name << err;
            EXPECT_NE(err.find("write access"), std::string::npos) << c.name << err;
        }
    }
}

// Readers leave the archive's folder as they found it: no -wal, no -shm, also beside a WAL-mode
// database of another program that they refuse.
TEST(ArchiveReaders, leaveNothingBesideAWalModeDatabase) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    const std::string capture = dir.write("capture.kss", synth::kissCapture(50, kStart));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    SqliteEngine sql;
    // The archive is switched to WAL mode so a reader could otherwise create -wal or -shm files
    // beside it.
    ASSERT_TRUE(sql.execute(db, "PRAGMA journal_mode = WAL"));
    const std::string other = dir.file("other.sqlite");
    // A foreign WAL-mode database whose table is also named frame, which the readers must refuse.
    ASSERT_TRUE(sql.execute(other, "PRAGMA journal_mode = WAL; CREATE TABLE frame (x TEXT)"));
    const std::vector<std::string> before = namesIn(dir.path());
    // Confirms that the setup itself left no -wal or -shm files, so any later ones come from the
    // readers.
    ASSERT_EQ(before, (std::vector<std::string>{"archive.sqlite", "capture.kss", "other.sqlite"}));
    struct Case {
        QStringList args;
        int exitCode;
    };
    // Three read commands on the archive must succeed, and two on the foreign database must fail
    // with code 1; none may add a file.
    const std::vector<Case> cases = {
        {{"archive", "export", "--db", q(db)}, 0},     {{"archive", "sources", "--db", q(db)}, 0},
        {{"archive", "passes", "--db", q(db)}, 0},     {{"archive", "export", "--db", q(other)}, 1},
        {{"archive", "sources", "--db", q(other)}, 1},
    };
    for (const auto& c : cases) {
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString() << run.err;
        EXPECT_EQ(namesIn(dir.path()), before) << c.args.join(' ').toStdString();
    }
    // After all the readers, the archive still exports its header and 30 rows.
    EXPECT_EQ(linesOf(runCli({"archive", "export", "--db", q(db)}).out), 31u);
}

// -o never names the archive or its -wal, -shm or -journal, however spelt: a usage error, and
// nothing is written.
TEST(ArchiveOutputs, neverNameTheArchiveOrItsLogFiles) {
    TempDir dir;
    const std::string db = dir.file("x.sqlite");
    const std::string capture = dir.write("capture.kss", synth::kissCapture(50, kStart));
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(capture)}).exitCode, 0);
    // "link" is a symbolic link to the archive's -wal path, so "-o link" names it only through the
    // link.
    std::filesystem::create_symlink(db + "-wal", dir.file("link"));
    const std::string before = TempDir::read(db);
    const std::vector<std::string> names = namesIn(dir.path());
    struct Case {
        QStringList args;
    };
    // The cases name the archive or its log files by bare name, "./", absolute path or link,
    // through -o and --type2-out, in export, sources, passes and live mode.
    const std::vector<Case> cases = {
        {{"archive", "export", "--db", "x.sqlite", "-o", "x.sqlite-wal"}},
        {{"archive", "export", "--db", "x.sqlite", "-o", "x.sqlite-shm"}},
        {{"archive", "export", "--db", "x.sqlite", "-o", "x.sqlite-journal"}},
        {{"archive", "export", "--db", "x.sqlite", "-o", "./x.sqlite"}},
        {{"archive", "export", "--db", q(db), "-o", "link"}},
        {{"archive", "export", "--db", "./x.sqlite", "-o", q(db + "-wal")}},
        {{"archive", "sources", "--db", "x.sqlite", "-o", "x.sqlite-wal"}},
        {{"archive", "passes", "--db", "x.sqlite", "-o", "x.sqlite-shm"}},
        {{"--live", "127.0.0.1:1", "--db", "x.sqlite", "-o", "out.csv", "--type2-out",
          "x.sqlite-wal"}},
        {{"--live", "127.0.0.1:1", "--db", "x.sqlite", "-o", "x.sqlite-journal"}},
    };
    for (const auto& c : cases) {
        const CliRun run = runCliIn(dir.path().string(), c.args);
        const std::string name = c.args.join(' ').toStdString();
        // Every case must stop as a usage error with code 2, before writing anything.
        EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err;
        EXPECT_NE(run.err.find("names the archive; it is never written over"), std::string::npos)
            << name << ": " << run.err;
        EXPECT_EQ(namesIn(dir.path()), names) << name;
        EXPECT_EQ(TempDir::read(db), before) << name;
    }
}

// --db: PostgreSQL's schemes in any case; anything else that looks like a URL is a usage
// error, never a SQLite path (no folder named with a password appears).
TEST(ArchiveLocations, urlsWithUnknownOrMisspeltSchemesAreUsageErrors) {
    TempDir dir;
    struct Case {
        const char* db;
        int exitCode; // 1: taken as a server that cannot be reached; 2: usage
    };
    // Upper- or mixed-case PostgreSQL schemes are taken as a server, and port 1 makes the
    // connection fail with code 1. Misspelt schemes, a single slash or other schemes give code 2.
    const std::vector<Case> cases = {
        {"POSTGRESQL://u:pw@127.0.0.1:1/db", 1}, {"Postgres://u:pw@127.0.0.1:1/db", 1},
        {"postgresql:/u:pw@127.0.0.1:1/db", 2},  {"postgresq://u:pw@127.0.0.1:1/db", 2},
        {"postgre://u:pw@127.0.0.1:1/db", 2},    {"sqlite:///tmp/x.sqlite", 2},
        {"http://u:pw@example.invalid/db", 2},
    };
    for (const auto& c : cases) {
        for (const QStringList& args : {QStringList{"archive", "export", "--db", c.db},
                                        QStringList{"archive", "import", "--db", c.db, "in.kss"}}) {
            const CliRun run = runCliIn(dir.path().string(), args);
            EXPECT_EQ(run.exitCode, c.exitCode) << c.db << ": " << run.err;
            // No error message may echo the password part of the URL.
            EXPECT_EQ(run.err.find("pw"), std::string::npos) << c.db << ": " << run.err;
            // Each URL must not have been taken as a relative SQLite path, which would create
            // folders named after it in the working directory.
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.db;
        }
    }
}
