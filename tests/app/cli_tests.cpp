/*
 * Drives the tq3-cli command line and checks its exit status, its CSV output and what it says on
 * the error stream. Most tests call runCli in this process with string streams; some start the
 * built executable as a separate process. Captures come from the frame synthesizer and are written
 * into a TempDir. Small helpers split the output into CRLF rows and pick single ';' fields, so
 * each test can check counts, order and single cells. The usage and help tests pin the exact
 * one-line messages, the exit codes 0, 1 and 2, and the layout of every help text. The process
 * tests use FIFOs and real signals to check that an interrupted export keeps the old output and
 * leaves no temporary, and that StopSignals takes over the stop signals and hands the former
 * handling back.
 */
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/stop_signals.h"
#include "samples/generator/frame_synth.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::TempDir;

namespace {
// Everything one in-process run leaves: runCli's return value and the full text of both streams.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the command line in this process, so nothing reaches the real standard streams and tests
// can compare err text exactly.
CliRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

// Splits only at CRLF, so a row counts only once its CRLF is written. Text after the last CRLF is
// dropped, and LF-only text gives no rows at all; for example "a\r\nb" gives just "a".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        result.push_back(text.substr(start, end - start));
    return result;
}

// A capture of one type-1 frame whose channel 0 holds marker, received at second s.
std::vector<std::uint8_t> oneFrameCapture(int marker, int second) {
    std::vector<std::uint8_t> capture;
    // The text timestamp is in milliseconds: second 3 gives 1644064496000 + 3000, which the export
    // shows as that row's time.
    synth::appendTextTimestamp(capture,
                               1644064496000ULL + static_cast<std::uint64_t>(second) * 1000);
    auto frame = synth::type1Frame(1644064496, 0);
    // Byte 21 of the frame is the value the ordering tests read back as the row's second field.
    frame[21] = static_cast<std::uint8_t>(marker);
    synth::appendKissFrame(capture, 0x00, frame);
    return capture;
}

// Reads index + 1 fields separated by ';' and keeps the last one, so index 0 is the time column
// and index 1 the first value after it.
std::string fieldOf(const std::string& line, int index) {
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i <= index; ++i)
        std::getline(in, field, ';');
    return field;
}
} // namespace

// The capture times run backwards (3, 2, 1) against the arguments c, b, A, and those names are not
// sorted either. Rows coming out as markers 1, 2, 3 therefore show that the order of the arguments
// wins over both time and name.
TEST(Cli, exportsStoreOneInTheOrderGivenWithCrLf) {
    TempDir dir;
    const auto b = dir.write("b.kss", oneFrameCapture(2, 2));
    const auto a = dir.write("A.kss", oneFrameCapture(3, 1));
    const auto c = dir.write("c.kss", oneFrameCapture(1, 3));
    const CliRun result = run({c, b, a});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto rows = lines(result.out);
    ASSERT_EQ(rows.size(), 4u);
    // The header starts with the time column and has 90 separators, so 91 columns; every record
    // row below keeps the same count.
    EXPECT_EQ(rows[0].rfind("time;Switch Status;Current State;", 0), 0u);
    EXPECT_EQ(std::count(rows[0].begin(), rows[0].end(), ';'), 90);
    EXPECT_EQ(fieldOf(rows[1], 1), "1");
    EXPECT_EQ(fieldOf(rows[2], 1), "2");
    EXPECT_EQ(fieldOf(rows[3], 1), "3");
    // Row 1 comes from c.kss, captured at second 3 after the synthesizer's base time.
    EXPECT_EQ(fieldOf(rows[1], 0), "2022-02-05 12:34:59.000 UTC");
    EXPECT_EQ(fieldOf(rows[1], 89), ""); // type-2 columns of a type-1 record: no value sent
    // The final CRLF is the last two bytes, so the output ends with a complete row and nothing
    // after it.
    EXPECT_EQ(result.out.size() - result.out.rfind("\r\n"), 2u);
}

TEST(Cli, satnogsExportWithoutCrLfIsReadButNeverModified) {
    TempDir dir;
    // Strips every CR from the export, so the input has LF line ends while the output still has to
    // use CRLF; lines() would count nothing otherwise.
    std::string text = synth::satnogsExport(6, 1644064496000);
    std::string lfOnly;
    for (const char ch : text)
        if (ch != '\r') lfOnly += ch;
    const auto path = dir.write("export.CSV", lfOnly);
    const CliRun type1 = run({"--type", "1", path});
    const CliRun type2 = run({"--type", "2", path});
    EXPECT_EQ(type1.status, 0);
    // Header plus 4 type-1 rows. The type-2 run on the same file gives header plus 2 rows.
    EXPECT_EQ(lines(type1.out).size(), 1u + 4u);
    EXPECT_EQ(lines(type2.out).size(), 1u + 2u);
    EXPECT_NE(type1.err.find("records from SatNOGS: 5\n"), std::string::npos);
    // After both runs the input file is byte for byte what was written.
    EXPECT_EQ(TempDir::read(path), lfOnly);
}

TEST(Cli, unreadableInputIsReportedAndTheOthersAreStillRead) {
    TempDir dir;
    const auto good = dir.write("good.kss", oneFrameCapture(7, 1));
    const std::string missing = dir.file("missing.kss");
    // The missing file comes first, so the good one still being read shows that one failure does
    // not stop the rest.
    const CliRun result = run({missing, good});
    // Exit 1 for an unreadable input. Its system message stands on its own line, and the summary
    // line is still the last line on err.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tq3-cli: " + missing +
                              ": No such file or directory\n"
                              "tq3-cli: 2 inputs, 1 frame, 1 type-1 and 0 type-2 records\n");
    // Header plus the one record from good.kss.
    EXPECT_EQ(lines(result.out).size(), 2u);
}

TEST(Cli, writesTheOutputFileWholeOrReportsWhyNot) {
    TempDir dir;
    const auto input = dir.write("in.kss", oneFrameCapture(7, 1));
    const std::string output = dir.file("out.csv");
    // With -o nothing goes to standard output, and the file gets the header plus one row.
    CliRun result = run({"-o", output, input});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(lines(TempDir::read(output)).size(), 2u);

    const std::string blocked = input + "/out.csv"; // parent is a regular file
    // A file under a regular file cannot be created. The message starts with that path and ": ",
    // followed by the system's reason.
    result = run({"-o", blocked, input});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("tq3-cli: " + blocked + ": ", 0), 0u);
}

TEST(Cli, outputReplacesTheFileBehindALinkKeepsItsModeAndLeavesNothingBehind) {
    TempDir dir;
    const auto input = dir.write("in.kss", oneFrameCapture(7, 1));
    const std::string real = dir.write("real.csv", std::string("old"));
    ::chmod(real.c_str(), 0640);
    // The output is named through a symbolic link to a file with mode 0640.
    std::filesystem::create_symlink(real, dir.file("link.csv"));
    EXPECT_EQ(run({"-o", dir.file("link.csv"), input}).status, 0);
    // The link stays a link and its target gets the new rows. The target's mode stays owner
    // read/write plus group read, and the folder holds only in.kss, real.csv and link.csv.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
    EXPECT_EQ(lines(TempDir::read(real)).size(), 2u);
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              3); // no temporary

    // A device is written directly, and its failure is said.
    const CliRun full = run({"-o", "/dev/full", input});
    // /dev/full can be opened but fails every write with ENOSPC, so it is the write failure that
    // is reported, with exit 1.
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.err.ends_with("tq3-cli: /dev/full: No space left on device\n")) << full.err;
}

TEST(Cli, badUsageIsOneLineNamingTheFaultAndExitsTwo) {
    // Each hint names the help of the command level where the fault was found.
    const std::string hint = " (try 'tq3-cli --help')\n";
    const std::string archiveHint = " (try 'tq3-cli archive --help')\n";
    const std::string exportHint = " (try 'tq3-cli archive export --help')\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Every case expects the exact error text as a single line ending in its hint, exit 2, and
    // nothing on standard output. --type=3 and "--type 3" give the same message, so both spellings
    // are parsed alike.
    const std::vector<Case> cases = {
        {{}, "tq3-cli: no input given (name a file, or - for standard input)" + hint},
        {{"--type", "3", "x.kss"}, "tq3-cli: --type takes 1 or 2, not '3'" + hint},
        {{"--type=3", "x.kss"}, "tq3-cli: --type takes 1 or 2, not '3'" + hint},
        {{"--type"}, "tq3-cli: --type needs a value" + hint},
        {{"-o"}, "tq3-cli: --output needs a value" + hint},
        {{"--format", "tlm", "x"},
         "tq3-cli: --format takes kiss, satnogs, json or auto, not 'tlm'" + hint},
        {{"--live", "localhost"},
         "tq3-cli: --live takes HOST:PORT or a device path, not 'localhost'" + hint},
        {{"--live", "localhost:8001", "--baud", "9600"},
         "tq3-cli: --baud goes with a serial device, not localhost:8001" + hint},
        {{"--baud", "9600", "x.kss"}, "tq3-cli: --baud requires --live" + hint},
        {{"--live", "/dev/ttyUSB0", "--baud", "12345"},
         "tq3-cli: --baud takes a standard serial speed (1200, 9600, 19200, 38400, 57600, "
         "115200 ...), not '12345'" +
             hint},
        {{"--live", "/dev/ttyUSB0", "--baud", "fast"},
         "tq3-cli: --baud takes a standard serial speed (1200, 9600, 19200, 38400, 57600, "
         "115200 ...), not 'fast'" +
             hint},
        {{"--live", "localhost:8001", "x.kss"},
         "tq3-cli: --live reads no input files, not 'x.kss'" + hint},
        {{"--reconnect", "x.kss"}, "tq3-cli: --reconnect requires --live" + hint},
        {{"--frobnicate", "x.kss"}, "tq3-cli: unknown option --frobnicate" + hint},
        {{"-q", "-v", "x.kss"}, "tq3-cli: --quiet excludes --verbose" + hint},
        {{"--type", "2", "--type2-out", "t2.csv", "x.kss"},
         "tq3-cli: --type2-out goes with --type 1 (-o holds the type-2 records)" + hint},
        {{"--type2-out", "-", "x.kss"}, "tq3-cli: -o and --type2-out name the same output" + hint},
        {{"archive"},
         "tq3-cli: archive needs import, export, sources, passes, check, upload or outbox" +
             archiveHint},
        {{"archive", "frob"},
         "tq3-cli: archive takes import, export, sources, passes, check, upload or outbox, not "
         "'frob'" +
             archiveHint},
        {{"archive", "import"},
         "tq3-cli: no input given (name a file, or - for standard input) (try 'tq3-cli archive "
         "import --help')\n"},
        {{"archive", "export", "x.kss"},
         "tq3-cli: archive export reads no input files, not 'x.kss'" + exportHint},
        {{"archive", "export", "--from", "2022-02-06", "--to", "2022-02-05T23:59Z"},
         "tq3-cli: --from 2022-02-06 is after --to 2022-02-05T23:59Z" + exportHint},
        {{"archive", "export", "--from", "2022-02-30"},
         "tq3-cli: --from takes an ISO 8601 time such as 2022-02-05 or 2022-02-05T12:40Z, not "
         "'2022-02-30'" +
             exportHint},
    };
    for (const auto& c : cases) {
        const CliRun result = run(c.args);
        EXPECT_EQ(result.status, 2) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(result.out.empty()) << c.err;
    }
}

TEST(Cli, aUsageErrorShowsAUrlOptionWithoutItsPassword) {
    const std::string secret = "pw-Secret-4711";
    const std::string user = "u:" + secret + "@";
    // Some cases get these station options appended by withStation. Cases with and without them
    // must hide the password, whichever option the usage fault names.
    const std::vector<std::string> station{"--callsign",  "DL0TQ3", "--latitude", "52.5",
                                           "--longitude", "13.4",   "--norad",    "99999"};
    const auto withStation = [&](std::vector<std::string> args) {
        args.insert(args.end(), station.begin(), station.end());
        return args;
    };
    // Each a usage error with a URL option holding the password, refused or beside the fault.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"fetch", "--norad", "1", "--api", "ftp://" + user + "h/x"},
             {"fetch", "--norad", "1", "--api", "ftp://h/x?token=" + secret},
             {"fetch", "--norad", "1", "--api", "http://" + user + "/t/"},
             {"fetch", "--norad", "1", "--api", "https://" + user + "h/x", "--since", "soon"},
             {"fetch", "--norad", "12a", "--db", "postgresql://" + user + "h/db"},
             withStation({"--live", "127.0.0.1:8001", "--upload", "ftp://" + user + "h/x"}),
             withStation({"--live", "127.0.0.1:8001", "--upload", "http://" + user + "h/ x"}),
             withStation({"--live", "127.0.0.1:8001", "--upload", "ftp://h/x?key=" + secret}),
             {"--live", "127.0.0.1:8001", "--upload", "http://" + user + "h/x"},
             withStation({"in.kss", "--upload", "http://" + user + "h/x"}),
             withStation({"archive", "upload", "--upload", "ftp://" + user + "h/x"}),
             {"archive", "upload", "--upload", "https://" + user + "h/x"},
             {"--db", "postgresql://" + user + "h/db", "in.kss"},
             {"--live", "127.0.0.1:8001", "--db", "postgresql://" + user + "h/db", "--baud",
              "9600"},
             {"archive", "import", "--db", "postgresql://" + user + "h/db"},
             {"archive", "export", "--db", "postgresql://" + user + "h/db", "--from", "2022-02-06",
              "--to", "2022-02-05"},
         }) {
        const CliRun result = run(args);
        // Both streams are searched, so the password may appear neither in the message nor
        // anywhere on standard output.
        const std::string said = result.out + result.err;
        SCOPED_TRACE(said);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("(try 'tq3-cli"), std::string::npos);
        EXPECT_EQ(said.find(secret), std::string::npos);
    }
}

TEST(Cli, helpListsEveryOptionAndExitStatusAndExitsZero) {
    // Help goes to standard output, with exit 0 and nothing on err.
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.empty());
    EXPECT_EQ(help.out.rfind("Usage: tq3-cli [OPTION]... INPUT...\n", 0), 0u) << help.out;
    // Each string must appear somewhere in the help. The "  0 ", "  1 ", "  2 " and "128+N"
    // entries check the list of exit statuses.
    for (const char* option :
         {"-t, --type 1|2", "-o, --output FILE", "--type2-out FILE", "-f, --format", "-q, --quiet",
          "-v, --verbose", "--live [HOST:PORT|PATH]", "--baud N", "--capture-dir DIR", "--reconnect",
          "--db DB", "-h, --help", "--version", "archive", "Exit status:", "  0 ", "  1 ", "  2 ",
          "128+N"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const CliRun archiveHelp = run({"archive", "--help"});
    EXPECT_EQ(archiveHelp.status, 0);
    for (const char* text : {"Usage: tq3-cli archive import", "import ", "export ", "Exit status:"})
        EXPECT_NE(archiveHelp.out.find(text), std::string::npos) << text;
    const CliRun exportHelp = run({"archive", "export", "-h"});
    EXPECT_EQ(exportHelp.status, 0);
    for (const char* text : {"--from TIME", "--to TIME", "-o, --output FILE", "--db DB"})
        EXPECT_NE(exportHelp.out.find(text), std::string::npos) << text;
    const CliRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // TQ3_VERSION is a build macro; the version line is the program name, a space, that value and
    // a newline.
    EXPECT_EQ(version.out, std::string("tq3-cli ") + TQ3_VERSION + "\n");
}

// Each help is read in a terminal and by the manual page's maker: no line runs past 92 columns,
// and an option's or subcommand's text continues in its own column, never at the margin.
TEST(Cli, everyHelpStaysInItsColumns) {
    // Every help text of the program is checked, subcommands included.
    const std::vector<std::vector<std::string>> commands = {{"--help"},
                                                            {"archive", "--help"},
                                                            {"archive", "import", "--help"},
                                                            {"archive", "export", "--help"},
                                                            {"archive", "passes", "--help"},
                                                            {"archive", "check", "--help"},
                                                            {"archive", "sources", "--help"},
                                                            {"archive", "upload", "--help"},
                                                            {"fetch", "--help"}};
    for (const std::vector<std::string>& command : commands) {
        const CliRun help = run(command);
        EXPECT_EQ(help.status, 0) << command[0];
        // Within the loop this stream shadows the lines() helper; here getline splits the help
        // text at each LF.
        std::istringstream lines(help.out);
        bool inList = false; // within "Options:" or "Subcommands:"
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 92u) << command[0] << ": " << line;
            // A list header opens a list and the next blank line closes it. Every line in between
            // must begin with two spaces, so a wrapped description never reaches column 0.
            if (line == "Options:" || line == "Subcommands:") {
                inList = true;
                continue;
            }
            if (line.empty()) {
                inList = false;
                continue;
            }
            if (inList) {
                EXPECT_EQ(line.rfind("  ", 0), 0u) << command[0] << ": " << line;
            }
        }
    }
}

// The manual page's synopsis is the usage lines: each usage is one line, none spills into the
// description below them.
TEST(Cli, everyUsageIsOneLine) {
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"--help"}, {"archive", "passes", "--help"}}) {
        const CliRun help = run(command);
        std::istringstream text(help.out);
        std::string line;
        std::getline(text, line);
        // The first line is the usage, and every line up to the first blank one must be an "  or:
        // " alternative.
        EXPECT_EQ(line.rfind("Usage: tq3-cli ", 0), 0u) << line;
        while (std::getline(text, line) && !line.empty())
            EXPECT_EQ(line.rfind("  or:  tq3-cli ", 0), 0u) << command[0] << ": " << line;
        // The line after that blank one must exist and start at the margin, so no usage line has
        // spilled into the description.
        ASSERT_TRUE(std::getline(text, line)); // the description, at the margin
        EXPECT_TRUE(!line.empty() && line[0] != ' ') << line;
    }
}

// Each command's help says what makes that command fail, and nothing another one does.
TEST(Cli, everyArchiveCommandSaysItsOwnExitStatuses) {
    // The line break and the nine-space indent are part of the text, so the wrap of that entry in
    // the help is pinned too.
    const std::string noFrame = "no input\n         held a TQ-3 telemetry frame";
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> said;
        std::vector<std::string> notSaid;
    };
    // The texts in said must appear after "Exit status" in that command's help, and those in
    // notSaid must not. Each help thus lists only its own failure causes; {} is the top-level
    // help.
    const std::vector<Case> cases = {
        {{"archive", "import"}, {noFrame, "an input could not be read"}, {"output", "unsent"}},
        {{"archive", "export"}, {"the output could not be written"}, {noFrame, "unsent"}},
        {{"archive", "sources"}, {"the output could not be written"}, {noFrame, "limits"}},
        {{"archive", "passes"}, {"the limits file could not be read"}, {noFrame, "unsent"}},
        {{"archive", "outbox"}, {"the archive could not be opened"}, {noFrame, "unsent"}},
        {{"archive", "upload"}, {"refused or stayed\n         unsent"}, {noFrame}},
        {{"archive"}, {"each command's help says when"}, {noFrame}},
        {{"fetch"}, {"a page could not be fetched"}, {noFrame}},
        {{}, {"a faulty configuration", "start-up"}, {noFrame}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.command;
        args.push_back("--help");
        const CliRun help = run(args);
        // Only the text from the first "Exit status" on is searched, so option descriptions above
        // it can neither satisfy nor break a case.
        const std::string statuses = help.out.substr(help.out.find("Exit status"));
        SCOPED_TRACE(help.out);
        EXPECT_EQ(help.status, 0);
        for (const std::string& text : c.said)
            EXPECT_NE(statuses.find(text), std::string::npos) << text;
        for (const std::string& text : c.notSaid)
            EXPECT_EQ(statuses.find(text), std::string::npos) << text;
    }
}

TEST(Cli, executableWritesCsvToStdout) {
    TempDir dir;
    const auto input = dir.write("in.kss", synth::kissCapture(10, 1644064496045));
    // Runs the built executable through the shell, with the input path in single quotes and stderr
    // discarded.
    FILE* pipe = ::popen((std::string(TQ3_CLI_PATH) + " '" + input + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0 at the end of the pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // pclose gives the wait status, which is 0 only for a normal exit with status 0.
    EXPECT_EQ(::pclose(pipe), 0);
    // Header plus 6 record rows.
    EXPECT_EQ(lines(out).size(), 1u + 6u);
}

TEST(Cli, outputNamingAnInputIsRefusedAndTheInputKept) {
    TempDir dir;
    const auto capture = dir.write("x.kss", oneFrameCapture(7, 1));
    const auto other = dir.write("y.kss", oneFrameCapture(8, 2));
    std::filesystem::create_symlink(capture, dir.file("link.kss"));
    const std::string original = TempDir::read(capture);
    struct Case {
        const char* name;
        std::string output;
    };
    // The same file as a plain path, through a symbolic link, and with a "." element; each
    // spelling must be recognised as the input.
    const std::vector<Case> cases = {
        {"the same path", capture},
        {"through a link", dir.file("link.kss")},
        {"spelled another way", (dir.path() / "." / "x.kss").string()},
    };
    for (const auto& c : cases) {
        const CliRun result = run({"-o", c.output, other, capture});
        // Refused with exit 2, and the message names both the -o argument and the input it
        // matched.
        EXPECT_EQ(result.status, 2) << c.name;
        EXPECT_EQ(result.err, "tq3-cli: -o " + c.output + " names the input " + capture +
                                  "; an input is never written over\n")
            << c.name;
        EXPECT_EQ(TempDir::read(capture), original) << c.name;
    }
    // Still only x.kss, y.kss and link.kss: in no case was an output or a temporary created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST(Cli, saysWhatEachInputGaveAndCollapsesRepeatedLines) {
    TempDir dir;
    std::vector<std::uint8_t> beacons;
    // Three identical beacons and then a different one: a line repeated in a row is printed once,
    // followed by a count line.
    for (int i = 0; i < 3; ++i)
        synth::appendKissFrame(beacons, 0x00, synth::beaconFrame("Vextrel TQ-3 beacon: ok  "));
    synth::appendKissFrame(beacons, 0x00, synth::beaconFrame("Vextrel TQ-3 beacon: hot  "));
    const auto onlyBeacons = dir.write("a.kss", beacons);
    const auto telemetry = dir.write("b.kss", oneFrameCapture(7, 1));
    // A CSV of ours opened as a SatNOGS export: every line is skipped.
    const auto ourCsv = dir.write("c.csv", run({telemetry}).out);
    // An empty input must give the same "no TQ-3 telemetry frames" line as the others.
    const auto empty = dir.write("d.kss", std::string());
    // The summary adds up every input: 5 frames are the 4 beacons plus 1 telemetry frame, and the
    // one type-1 record. Each input that gave no telemetry frame gets its own line.
    const CliRun result = run({onlyBeacons, telemetry, ourCsv, empty});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "Vextrel TQ-3 beacon: ok \n"
                          "  (the line above 3 times in a row)\n"
                          "Vextrel TQ-3 beacon: hot \n"
                          "tq3-cli: " +
                              onlyBeacons +
                              ": no TQ-3 telemetry frames\n"
                              "records from SatNOGS: 2\n"
                              "after removing duplicates: 2\n"
                              "\n"
                              "tq3-cli: " +
                              ourCsv +
                              ": no TQ-3 telemetry frames\n"
                              "tq3-cli: " +
                              empty +
                              ": no TQ-3 telemetry frames\n"
                              "tq3-cli: 4 inputs, 5 frames, 1 type-1 and 0 type-2 records, "
                              "1 skipped\n");
    // Only the one row from the telemetry capture, under the header.
    EXPECT_EQ(lines(result.out).size(), 2u);
}

namespace {
// Starts tq3-cli with args; returns its process id.
pid_t spawnCli(const std::vector<std::string>& args) {
    // argv[0] is the executable path itself, which serves execv both as the path and as the
    // program name.
    std::vector<std::string> all = {TQ3_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // In the child, argv points into the child's own copy of all, and stderr goes to /dev/null so
    // the CLI's messages stay out of the test output. _exit(127) is reached only if execv fails,
    // and it does not run the test process's exit handlers in the child.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Gives the exit code for a normal exit and the negated signal number if the process was
    // killed. So 128 + signal means the CLI caught the signal and exited on its own.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::size_t filesIn(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}
} // namespace

TEST(Cli, aStopSignalDuringABatchKeepsTheOldFileAndLeavesNoTemporary) {
    // Each stop signal is tested in a fresh TempDir.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string output = dir.write("out.csv", std::string("old export"));
        const std::string fifo = dir.file("live.kss");
        // A FIFO keeps the CLI's input open, so the CLI waits for more data until the writer
        // closes it.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const pid_t cli = spawnCli({"-o", output, fifo});
        // The writer keeps the pipe open: the export is under way when the signal comes.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        // The export's temporary file appearing is what shows the run has begun writing.
        const auto capture = synth::kissCapture(500, 1644064496045);
        ASSERT_EQ(::write(writer, capture.data(), capture.size()),
                  static_cast<ssize_t>(capture.size()));
        // Polls every 10 ms, for up to 5 s, until the temporary shows up as the third file.
        for (int i = 0; i < 500 && filesIn(dir.path()) < 3; ++i)
            ::usleep(10'000);
        ASSERT_EQ(filesIn(dir.path()), 3u); // out.csv, live.kss and the temporary
        ::kill(cli, signal);
        // An exit status of 128 + signal shows the CLI handled the signal and exited itself rather
        // than being killed by it.
        EXPECT_EQ(exitStatusOf(cli), 128 + signal);
        ::close(writer);
        // The old content stays and the temporary is gone, leaving only out.csv and live.kss.
        EXPECT_EQ(TempDir::read(output), "old export");
        EXPECT_EQ(filesIn(dir.path()), 2u);
    }
}

namespace {
// Set by the handler installed before StopSignals, to show whether a signal reached it.
std::atomic<int> formerHandlerGot = 0;
extern "C" void formerHandler(int signal) {
    formerHandlerGot = signal;
}
} // namespace

TEST(StopSignals, eachStopSignalGoesToTheStopAndTheFormerHandlingComesBackAfter) {
    // Polls for up to 5 s in 10 ms steps and returns whether got reached the signal.
    const auto waitFor = [](const std::atomic<int>& got, int signal) {
        for (int i = 0; i < 500 && got != signal; ++i)
            ::usleep(10'000);
        return got == signal;
    };
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Installs formerHandler and keeps the earlier disposition in former, which is restored at
        // the end.
        struct sigaction action {};
        action.sa_handler = formerHandler;
        struct sigaction former {};
        ASSERT_EQ(::sigaction(signal, &action, &former), 0);
        formerHandlerGot = 0;
        {
            std::atomic<int> stopped = 0;
            // While stopSignals lives, the signal must reach its callback and not formerHandler.
            const StopSignals stopSignals([&stopped](int got) { stopped = got; });
            ::kill(::getpid(), signal);
            EXPECT_TRUE(waitFor(stopped, signal));
            EXPECT_EQ(formerHandlerGot, 0);
        }
        ::kill(::getpid(), signal);
        // Once StopSignals is destroyed at the end of the block, the same signal reaches
        // formerHandler again.
        EXPECT_TRUE(waitFor(formerHandlerGot, signal));
        ::sigaction(signal, &former, nullptr);
    }
}

TEST(Cli, aPipedCaptureIsReadAsAStreamAndAPipedExportThroughATemporaryCopy) {
    TempDir dir;
    const std::string capture = dir.file("piped.kss");
    const std::string exportFifo = dir.file("piped.csv");
    ASSERT_EQ(::mkfifo(capture.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(exportFifo.c_str(), 0600), 0);
    // The thread opens each FIFO in turn, and opening a FIFO to write blocks until it is opened to
    // read; the thread's order matches the argument order. Each ofstream is a temporary, closed at
    // the end of its statement, which ends that input.
    std::thread writer([&] {
        const auto bytes = synth::kissCapture(10, 1644064496045);
        std::ofstream(capture, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        std::ofstream(exportFifo, std::ios::binary) << synth::satnogsExport(6, 1644064496000);
    });
    const CliRun result = run({capture, exportFifo});
    writer.join();
    EXPECT_EQ(result.status, 0) << result.err;
    // An export is read last line first: the pipe's text is held in a temporary file.
    EXPECT_EQ(lines(result.out).size(), 1u + 6u + 4u);
    // The exported file counts as read from SatNOGS even though it came through a FIFO.
    EXPECT_NE(result.err.find("records from SatNOGS: 5\n"), std::string::npos) << result.err;
}

TEST(Cli, hostileReceptionTimesStayInTheirField) {
    TempDir dir;
    std::vector<std::uint8_t> capture;
    const std::string hostile = "=1+1;\r\nA;B\x01" + std::string(13, '9') + "UTC"; // 24 + "UTC"
    // Frame type 0x09 carries a reception time text ahead of the type-1 frame; this one holds ';',
    // CR, LF and a control byte.
    synth::appendKissFrame(capture, 0x09, {hostile.begin(), hostile.end()});
    synth::appendKissFrame(capture, 0x00, synth::type1Frame(1644064496, 0));
    const auto kiss = dir.write("a.kss", capture);
    std::string hex;
    // Builds the SatNOGS line's frame as upper-case hex, two digits per byte, high nibble first.
    for (const auto byte : synth::type1Frame(1644064496, 0)) {
        hex += "0123456789ABCDEF"[byte >> 4];
        hex += "0123456789ABCDEF"[byte & 15];
    }
    // A SatNOGS line whose time field starts with '@' and holds a ';'.
    const auto satnogs = dir.write("b.csv", "header\r\n@2022-02-05 10:00;0|" + hex + "\r\n");
    const CliRun result = run({kiss, satnogs});
    const auto rows = lines(result.out);
    ASSERT_EQ(rows.size(), 3u) << result.out;
    // Each ';', CR, LF and control byte becomes a space, and a cell starting with '=' gets a
    // leading apostrophe.
    EXPECT_EQ(fieldOf(rows[1], 0), "'=1+1   A B " + std::string(13, '9') + "UTC");
    // Everything before '|' in the SatNOGS line lands in the time cell, with the ';' turned into a
    // space and the same apostrophe before the '@'.
    EXPECT_EQ(fieldOf(rows[2], 0), "'@2022-02-05 10:00 0");
    // Every row still has 90 separators, so no injected ';' or line break made a new column or
    // row.
    for (const auto& row : rows)
        EXPECT_EQ(std::count(row.begin(), row.end(), ';'), 90);
}
