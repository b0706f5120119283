#include <cstdio>
#include <sys/stat.h>
#include <sstream>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "samples/generator/frame_synth.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::TempDir;

namespace {
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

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
    synth::appendTextTimestamp(capture,
                               1644064496000ULL + static_cast<std::uint64_t>(second) * 1000);
    auto frame = synth::type1Frame(1644064496, 0);
    frame[21] = static_cast<std::uint8_t>(marker);
    synth::appendKissFrame(capture, 0x00, frame);
    return capture;
}

std::string fieldOf(const std::string& line, int index) {
    std::istringstream in(line);
    std::string field;
    for (int i = 0; i <= index; ++i)
        std::getline(in, field, ';');
    return field;
}
} // namespace

TEST(Cli, exportsStoreOneInSortedInputOrderWithCrLf) {
    TempDir dir;
    const auto b = dir.write("b.kss", oneFrameCapture(2, 2));
    const auto a = dir.write("A.kss", oneFrameCapture(1, 1));
    const auto c = dir.write("c.kss", oneFrameCapture(3, 3));
    const CliRun result = run({c, b, a});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto rows = lines(result.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rfind("time;Switch Status;Current State;", 0), 0u);
    EXPECT_EQ(std::count(rows[0].begin(), rows[0].end(), ';'), 90);
    EXPECT_EQ(fieldOf(rows[1], 1), "1");
    EXPECT_EQ(fieldOf(rows[2], 1), "2");
    EXPECT_EQ(fieldOf(rows[3], 1), "3");
    EXPECT_EQ(fieldOf(rows[1], 0), "2022-02-05 12:34:57.000 UTC");
    EXPECT_EQ(fieldOf(rows[1], 89), "0"); // type-2 columns of a type-1 record
    EXPECT_EQ(result.out.size() - result.out.rfind("\r\n"), 2u);
}

TEST(Cli, satnogsExportWithoutCrLfIsReadButNeverModified) {
    TempDir dir;
    std::string text = synth::satnogsExport(6, 1644064496000);
    std::string lfOnly;
    for (const char ch : text)
        if (ch != '\r') lfOnly += ch;
    const auto path = dir.write("export.CSV", lfOnly);
    const CliRun type1 = run({"--type", "1", path});
    const CliRun type2 = run({"--type", "2", path});
    EXPECT_EQ(type1.status, 0);
    EXPECT_EQ(lines(type1.out).size(), 1u + 4u);
    EXPECT_EQ(lines(type2.out).size(), 1u + 2u);
    EXPECT_NE(type1.err.find("records from SatNOGS: 5\n"), std::string::npos);
    EXPECT_EQ(TempDir::read(path), lfOnly);
}

TEST(Cli, unreadableInputIsReportedAndTheOthersAreStillRead) {
    TempDir dir;
    const auto good = dir.write("good.kss", oneFrameCapture(7, 1));
    const std::string missing = dir.file("missing.kss");
    const CliRun result = run({missing, good});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tq3-cli: " + missing + ": No such file or directory\n");
    EXPECT_EQ(lines(result.out).size(), 2u);
}

TEST(Cli, writesTheOutputFileWholeOrReportsWhyNot) {
    TempDir dir;
    const auto input = dir.write("in.kss", oneFrameCapture(7, 1));
    const std::string output = dir.file("out.csv");
    CliRun result = run({"-o", output, input});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(lines(TempDir::read(output)).size(), 2u);

    const std::string blocked = input + "/out.csv"; // parent is a regular file
    result = run({"-o", blocked, input});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("tq3-cli: " + blocked + ": ", 0), 0u);
}

TEST(Cli, outputReplacesTheFileBehindALinkKeepsItsModeAndLeavesNothingBehind) {
    TempDir dir;
    const auto input = dir.write("in.kss", oneFrameCapture(7, 1));
    const std::string real = dir.write("real.csv", std::string("old"));
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, dir.file("link.csv"));
    EXPECT_EQ(run({"-o", dir.file("link.csv"), input}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
    EXPECT_EQ(lines(TempDir::read(real)).size(), 2u);
    EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3); // no temporary

    // A device is written directly, and its failure is said.
    const CliRun full = run({"-o", "/dev/full", input});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tq3-cli: /dev/full: No space left on device\n");
}

TEST(Cli, badUsageExitsTwoAndHelpExitsZero) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--type", "3", "x.kss"}, {"--type"}, {"-o"}, {"--frobnicate", "x.kss"}}) {
        const CliRun result = run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("usage: tq3-cli"), std::string::npos);
    }
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tq3-cli"), std::string::npos);
}

TEST(Cli, executableWritesCsvToStdout) {
    TempDir dir;
    const auto input = dir.write("in.kss", synth::kissCapture(10, 1644064496045));
    FILE* pipe = ::popen((std::string(TQ3_CLI_PATH) + " '" + input + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(lines(out).size(), 1u + 6u);
}
