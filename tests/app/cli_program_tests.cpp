// tq3-cli run as the program it is: its standard streams, its command line as a shell passes it.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cli_options.h"
#include "samples/generator/frame_synth.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::TempDir;

namespace {
// The exit code of the run, or 128 plus the signal number if the program was killed. It stays -1
// when the pipes could not be created.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs tq3-cli with args in directory, input on its standard input; waits for its end.
ProgramRun runProgram(const std::vector<std::string>& args, const std::string& input = {},
                      const std::string& directory = {}) {
    // The pipes are close-on-exec. dup2 does not copy that flag, so the program keeps only
    // descriptors 0 to 2, and the output pipes reach end-of-file when the program exits.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Exit code 126 means the directory could not be entered, and 127 means execv failed. Both
        // show up in run.status.
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
        std::vector<std::string> all = {TQ3_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        // argv points into the strings of all, which must stay alive until execv replaces the
        // process.
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ProgramRun run;
    std::size_t written = 0;
    int writer = in[1];
    // With no input, standard input is closed at once, so the program sees end of input
    // immediately.
    if (input.empty()) {
        ::close(writer);
        writer = -1;
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        // poll ignores entries whose descriptor is -1. Closed output streams and a finished writer
        // therefore drop out of the wait.
        pollfd fds[3] = {{outOpen ? out[0] : -1, POLLIN, 0},
                         {errOpen ? err[0] : -1, POLLIN, 0},
                         {writer, POLLOUT, 0}};
        // A 20-second silence or a poll error stops the loop. The child is still waited for below.
        if (::poll(fds, 3, 20000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            // A read of 0 (end of file, including after a hang-up) or an error marks that stream
            // closed.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (writer >= 0 && fds[2].revents) {
            // Partial writes advance written, and the next POLLOUT resumes at that offset.
            const ssize_t n = ::write(writer, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // The input is closed once it is fully written, or on a write error, so the program
            // sees end of input.
            if (n < 0 || written == input.size()) {
                ::close(writer);
                writer = -1;
            }
        }
    }
    // Reached when the loop stopped on a timeout before the input was fully written.
    if (writer >= 0) ::close(writer);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // For example, a program killed by signal 9 gets status 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string asText(const synth::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Splits on CRLF and keeps the header as row 0. Text after the last CRLF is dropped, so "a\r\nb"
// gives only the row "a".
std::vector<std::string> csvRows(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(text.substr(start, end - start));
    return rows;
}

// Returns the field at that index in a semicolon-separated row; index 0 is the text before the
// first ';'. The row must have at least index separators, because find returning npos plus 1 wraps
// the position back to 0.
std::string field(const std::string& row, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = row.find(';', start) + 1;
    return row.substr(start, row.find(';', start) - start);
}

// A capture of one type-1 frame whose channel 0 holds marker, received at 12:34:56 + second.
std::string oneFrameCapture(int marker, int second) {
    synth::Bytes capture;
    // The capture time is 1644064496000 ms plus second × 1000, so a second of 3 adds 3000 ms.
    synth::appendTextTimestamp(capture,
                               1644064496000ULL + static_cast<std::uint64_t>(second) * 1000);
    auto frame = synth::type1Frame(1644064496, 0);
    frame[21] = static_cast<std::uint8_t>(marker);
    synth::appendKissFrame(capture, 0x00, frame);
    return asText(capture);
}

// Channel 0 of every record row of a CSV.
std::vector<std::string> markers(const std::string& csv) {
    std::vector<std::string> result;
    const auto rows = csvRows(csv);
    // Starts at 1 to skip the header. Field 1 holds channel 0, the marker.
    for (std::size_t i = 1; i < rows.size(); ++i)
        result.push_back(field(rows[i], 1));
    return result;
}
} // namespace

// Checks four spellings of standard input and output. Each run reads a 10-frame capture and must
// give a header plus 6 type-1 rows.
TEST(CliProgram, dashIsStandardInputAndStandardOutput) {
    TempDir dir;
    const std::string capture = asText(synth::kissCapture(10, 1644064496045));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-"}, {"-o", "-", "-"}, {"--output=-", "--", "-"}, {"/dev/stdin"}}) {
        const ProgramRun run = runProgram(args, capture);
        EXPECT_EQ(run.status, 0) << args.front() << run.err;
        EXPECT_EQ(csvRows(run.out).size(), 1u + 6u) << args.front();
    }
    // Empty standard input is not an error exit. It prints the no-telemetry warning followed by
    // the summary line.
    const ProgramRun missing = runProgram({"-"}, "");
    EXPECT_EQ(missing.err, "tq3-cli: standard input: no TQ-3 telemetry frames\n"
                           "tq3-cli: 1 input, 0 frames, 0 type-1 and 0 type-2 records\n");
}

// The --format option, or detection when it is absent, decides whether piped input is read as a
// SatNOGS export or as KISS frames. Forcing kiss on an export gives a header and no rows.
TEST(CliProgram, formatTellsHowAPipedInputIsRead) {
    const std::string satnogs = synth::satnogsExport(6, 1644064496000);
    const std::string capture = asText(synth::kissCapture(10, 1644064496045));
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::size_t rows; // CSV rows with the header
    };
    const std::vector<Case> cases = {
        {{"--format=satnogs", "-"}, satnogs, 1 + 4},
        {{"--format", "satnogs", "/dev/stdin"}, satnogs, 1 + 4},
        {{"-f", "satnogs", "--type=2", "-"}, satnogs, 1 + 2},
        {{"-"}, satnogs, 1 + 4},                  // text: an export
        {{"--format=auto", "-"}, capture, 1 + 6}, // KISS frames
        {{"--format=kiss", "-"}, satnogs, 1},     // read as asked: no telemetry
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(c.args, c.input);
        EXPECT_EQ(run.status, 0) << c.args.front() << run.err;
        EXPECT_EQ(csvRows(run.out).size(), c.rows) << c.args.front() << run.err;
    }
    // An export on a pipe is read whole (it is read last line first).
    const ProgramRun exported = runProgram({"-f", "satnogs", "-"}, satnogs);
    EXPECT_NE(exported.err.find("records from SatNOGS: 5\n"), std::string::npos) << exported.err;
    const ProgramRun verbose = runProgram({"-v", "-"}, satnogs);
    EXPECT_NE(verbose.err.find("tq3-cli: standard input: read as a SatNOGS export: 6 frames, 4 "
                               "type-1 and 2 type-2 records\n"),
              std::string::npos)
        << verbose.err;
}

// Checks combined short flags, values after '=', and "--" ending option parsing.
TEST(CliProgram, optionsTakeValuesAfterEqualsCombineAndEndAtDoubleDash) {
    TempDir dir;
    // A file whose name starts with '-', used to show that it can only be named after "--".
    dir.write("-x.kss", oneFrameCapture(5, 1));
    synth::Bytes beacons;
    synth::appendKissFrame(beacons, 0x00, synth::beaconFrame("Vextrel TQ-3 beacon: ok  "));
    // b.kss holds a beacon frame followed by a type-1 frame with marker 6, so the summary counts 2
    // frames but only 1 type-1 record.
    dir.write("b.kss", asText(beacons) + oneFrameCapture(6, 2));
    // -qo FILE: quiet, and the output named by the value of the last short option.
    ProgramRun run = runProgram({"-qo", "out.csv", "b.kss"}, {}, dir.path().string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tq3-cli: 1 input, 2 frames, 1 type-1 and 0 type-2 records\n");
    EXPECT_EQ(markers(TempDir::read(dir.file("out.csv"))), std::vector<std::string>{"6"});
    // Without -q the beacon text is said.
    run = runProgram({"--output=out.csv", "b.kss"}, {}, dir.path().string());
    // rfind with position 0 checks that standard error starts with the beacon text.
    EXPECT_EQ(run.err.rfind("Vextrel TQ-3 beacon: ok \n", 0), 0u) << run.err;
    // After --, a name beginning with - is an input.
    run = runProgram({"-t1", "--", "-x.kss"}, {}, dir.path().string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(markers(run.out), std::vector<std::string>{"5"});
    // Without "--", the name is taken as an unknown option, which gives exit status 2.
    run = runProgram({"-x.kss"}, {}, dir.path().string());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tq3-cli: unknown option -x.kss (try 'tq3-cli --help')\n");
}

// Each file's marker identifies it, so the order of the CSV rows shows the order in which the
// inputs were read. "B.kss" is capitalised, so the expected order cannot come from sorting the
// names.
TEST(CliProgram, inputsAreReadInTheOrderGiven) {
    TempDir dir;
    dir.write("a.kss", oneFrameCapture(1, 1));
    dir.write("B.kss", oneFrameCapture(2, 2));
    dir.write("c.kss", oneFrameCapture(3, 3));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> markers;
    };
    const std::vector<Case> cases = {
        {{"c.kss", "a.kss", "B.kss"}, {"3", "1", "2"}},
        {{"B.kss", "c.kss", "a.kss"}, {"2", "3", "1"}},
        {{"a.kss", "-", "c.kss"}, {"1", "2", "3"}}, // standard input in its place
    };
    for (const auto& c : cases) {
        // Standard input carries marker 2 in every case. It only matters where "-" is named.
        const ProgramRun run = runProgram(c.args, oneFrameCapture(2, 2), dir.path().string());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(markers(run.out), c.markers) << c.args.front();
    }
}

// A missing input gives exit status 1, with no CSV header on standard output.
TEST(CliProgram, aMissingInputWritesNoHeaderAndKeepsTheOldOutput) {
    TempDir dir;
    const std::string missing = dir.file("missing.kss");
    ProgramRun run = runProgram({missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tq3-cli: " + missing +
                           ": No such file or directory\n"
                           "tq3-cli: 1 input, 0 frames, 0 type-1 and 0 type-2 records\n");
    const std::string old = dir.write("old.csv", std::string("old export"));
    // When no input can be read, an existing output file is left untouched.
    run = runProgram({"-o", old, missing, dir.file("also-missing.kss")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(TempDir::read(old), "old export");
    // An input that exists but holds no telemetry still gives the header: an empty table.
    const std::string empty = dir.write("empty.kss", std::string());
    // One missing and one empty input still exit with status 1, but the readable input makes the
    // program write the header.
    run = runProgram({missing, empty});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(csvRows(run.out).size(), 1u);
}

// From the 10-frame capture, type 1 gives 6 rows and type 2 gives 4, each with its own header.
TEST(CliProgram, bothFrameTypesGoToTheirOwnOutputs) {
    TempDir dir;
    const std::string capture = dir.write("in.kss", synth::kissCapture(10, 1644064496045));
    ProgramRun run =
        runProgram({"-o", dir.file("t1.csv"), "--type2-out", dir.file("t2.csv"), capture});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(csvRows(TempDir::read(dir.file("t1.csv"))).size(), 1u + 6u);
    EXPECT_EQ(csvRows(TempDir::read(dir.file("t2.csv"))).size(), 1u + 4u);
    // Type 2 to stdout, type 1 to a file.
    run = runProgram({"--type2-out=-", "-o", dir.file("t1b.csv"), capture});
    EXPECT_EQ(csvRows(run.out).size(), 1u + 4u);
    EXPECT_EQ(TempDir::read(dir.file("t1b.csv")), TempDir::read(dir.file("t1.csv")));
    // Never over an input.
    run = runProgram({"--type2-out", capture, capture});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "tq3-cli: --type2-out " + capture + " names the input " + capture +
                           "; an input is never written over\n");
    // Nor over the file standard input comes from.
    const std::string original = TempDir::read(capture);
    const std::string stdinFile = dir.write("stdin.kss", original);
    // A plain fork is used because standard input must be the file itself, not a pipe. Only then
    // can the program notice that -o names the file its input comes from.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(stdinFile.c_str(), O_RDONLY);
        ::dup2(in, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(TQ3_CLI_PATH, TQ3_CLI_PATH, "-o", stdinFile.c_str(), "-", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The program must refuse with status 2 and leave the file's contents unchanged.
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(TempDir::read(stdinFile), original);
}

TEST(CliProgram, importWithoutTelemetryWarnsAndExitsOneWhenNoInputGaveAFrame) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    synth::Bytes beacons;
    synth::appendKissFrame(beacons, 0x00, synth::beaconFrame("Vextrel TQ-3 beacon: ok  "));
    const std::string noTelemetry = dir.write("beacons.kss", beacons);
    // An import with only beacon frames exits with status 1, warns on standard error, and still
    // prints the zero counts.
    ProgramRun run = runProgram({"archive", "import", "--db", db, noTelemetry});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tq3-cli: " + noTelemetry + ": no TQ-3 telemetry frames\n");
    EXPECT_EQ(run.out, "0 new transmissions, 0 repeats\n");
    // A SatNOGS export piped in, named by --format, beside the input without telemetry.
    run = runProgram({"archive", "import", "--db=" + db, noTelemetry, "--format=satnogs", "-"},
                     synth::satnogsExport(6, 1644064496000));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "6 new transmissions, 0 repeats\n");
}

TEST(CliProgram, archiveExportTakesIsoBounds) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    // Records at 12:34:57, 12:35:57, ... 12:39:57 UTC, channel 0 holding 1 .. 6.
    std::string capture;
    for (int i = 0; i < 6; ++i)
        capture += oneFrameCapture(i + 1, 1 + 60 * i);
    const std::string input = dir.write("in.kss", capture);
    ASSERT_EQ(runProgram({"archive", "import", "--db", db, input}).status, 0);
    struct Case {
        std::vector<std::string> bounds;
        std::vector<std::string> markers;
    };
    // The --to bound is inclusive: 12:37:57Z keeps record 4. Offsets are converted to UTC, so
    // 13:35:57+01:00 is 12:35:57 and 07:36:57-05:00 is 12:36:57, which keeps records 2 and 3. A
    // bound 1 ms before the first record keeps nothing.
    const std::vector<Case> cases = {
        {{}, {"1", "2", "3", "4", "5", "6"}},
        {{"--from=2022-02-05", "--to=2022-02-06"}, {"1", "2", "3", "4", "5", "6"}},
        {{"--from", "2022-02-05T12:36"}, {"3", "4", "5", "6"}},
        {{"--from", "2022-02-05 12:35:57", "--to", "2022-02-05 12:37:57Z"}, {"2", "3", "4"}},
        {{"--from", "2022-02-05T13:35:57+01:00", "--to", "2022-02-05T07:36:57-05:00"}, {"2", "3"}},
        {{"--to", "2022-02-05T12:34:57.000+00:00"}, {"1"}},
        {{"--to", "2022-02-05 12:34:56.999 UTC"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"archive", "export", "--db", db};
        args.insert(args.end(), c.bounds.begin(), c.bounds.end());
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(markers(run.out), c.markers) << (c.bounds.empty() ? "" : c.bounds.back());
    }
}

// parseUtcInstant gives milliseconds since the epoch, or nullopt for text it rejects. Digits
// beyond milliseconds are truncated (.123456 gives 123). An offset is subtracted: +02:00 at 12:40
// gives 10:40 UTC, and +01 at 00:30 falls on the previous day. The rejected cases are Feb 29 in a
// non-leap year, hour 24, minute 60, a 24-hour offset, Z after a bare date, unpadded fields,
// another date layout, an hour without minutes, and empty text.
TEST(CliOptions, readsIsoTimesAsPeopleTypeThem) {
    constexpr std::int64_t day = 1644019200000; // 2022-02-05 00:00:00 UTC
    constexpr std::int64_t minute = 60'000, hour = 60 * minute;
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const std::vector<Case> cases = {
        {"2022-02-05", day},
        {"2022-02-05T12:40", day + 12 * hour + 40 * minute},
        {"2022-02-05 12:40", day + 12 * hour + 40 * minute},
        {"2022-02-05 12:40:00", day + 12 * hour + 40 * minute},
        {"2022-02-05t12:40:01.25", day + 12 * hour + 40 * minute + 1250},
        {"2022-02-05T12:40:01.123456Z", day + 12 * hour + 40 * minute + 1123},
        {"2022-02-05T12:40Z", day + 12 * hour + 40 * minute},
        {"2022-02-05T12:40+00:00", day + 12 * hour + 40 * minute},
        {"2022-02-05 12:40:00 UTC", day + 12 * hour + 40 * minute},
        {"2022-02-05T12:40+02:00", day + 10 * hour + 40 * minute},
        {"2022-02-05T12:40-0530", day + 18 * hour + 10 * minute},
        {"2022-02-05T00:30+01", day - 30 * minute},
        {"2024-02-29", 1709164800000},
        {"2022-02-29", std::nullopt},
        {"2022-02-05T24:00", std::nullopt},
        {"2022-02-05T12:60", std::nullopt},
        {"2022-02-05T12:40+24:00", std::nullopt},
        {"2022-02-05Z", std::nullopt},
        {"2022-2-5", std::nullopt},
        {"05.02.2022", std::nullopt},
        {"2022-02-05T12", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseUtcInstant(c.text), c.ms) << c.text;
}
