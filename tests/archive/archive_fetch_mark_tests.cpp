// Where fetches from the SatNOGS DB stand, kept by each engine, and a fetch broken at a middle
// page resumed against it.
#include <sstream>

#include "app/cli_fetch.h"
#include "app/cli_options.h"
#include "tests/archive/archive_test_support.h"
#include "tests/http_server.h"
#include "tests/scoped_environment.h"

using namespace tq3;
using namespace tq3::test;

// Tests the fetch marks that an archive keeps for each API URL and NORAD id, and a fetch command
// broken at its middle page and then run again. The first test shows that a missing mark reads as
// an empty FetchMark without creating the table. It also shows that marks written are read back by
// a new connection, and that a rewrite replaces both fields. The second test runs parseCliArgs and
// runFetchCommand against a local HttpServer whose page 2 fails on the first run. It then checks
// the exit status, the stored reception count, and the messages about where the second run begins
// and where the mark stands.
TEST_P(ArchiveEngine, fetchMarksAreKeptPerApiAndSatelliteAndReplacedWhole) {
    const std::string location = engine->freshLocation();
    auto archive = openOrFail(location);
    ASSERT_TRUE(archive);
    std::string error;
    // The mark starts with values that are not empty, so a read that finds nothing is seen to
    // reset it.
    FetchMark mark{123, 9};
    // An archive that never recorded a mark has none, and reading one makes no table.
    ASSERT_TRUE(archive->readFetchMark("https://db.example/api/telemetry", "99999", mark, error))
        << error;
    EXPECT_EQ(mark, FetchMark{});
    // Each engine's catalog query gives one row once the fetch_mark table exists.
    const std::string table = GetParam() == "sqlite"
                                  ? "SELECT name FROM sqlite_schema WHERE name = 'fetch_mark'"
                                  : "SELECT table_name FROM information_schema.tables WHERE"
                                    " table_name = 'fetch_mark'";
    EXPECT_TRUE(engine->texts(location, table).empty());

    const std::vector<std::pair<std::string, FetchMark>> marks = {
        {"99999", {kNoInstant, kNoInstant}},        // a first run that broke: the beginning
        {"12345", {1644055200000, std::nullopt}},   // completed
        {"54321", {1644055200000, 1643882400000}}}; // completed once, then broke
    for (const auto& [norad, written] : marks)
        ASSERT_TRUE(
            archive->writeFetchMark("https://db.example/api/telemetry", norad, written, error))
            << error;
    // The same NORAD id under another API gets a mark of its own. The read below still gives {1,
    // nullopt} after the first API's mark for that id changed.
    ASSERT_TRUE(
        archive->writeFetchMark("http://other.example/t", "99999", {1, std::nullopt}, error))
        << error;
    // Marks for every API and satellite share this one table.
    EXPECT_EQ(engine->texts(location, table).size(), 1u);
    // A second connection reads what the first wrote.
    archive.reset();
    archive = openOrFail(location);
    for (const auto& [norad, written] : marks) {
        SCOPED_TRACE(norad);
        ASSERT_TRUE(archive->readFetchMark("https://db.example/api/telemetry", norad, mark, error))
            << error;
        EXPECT_EQ(mark, written);
    }
    // Written again, the mark is replaced whole: a cleared pending start stays cleared.
    ASSERT_TRUE(archive->writeFetchMark("https://db.example/api/telemetry", "54321",
                                        {1644141600000, std::nullopt}, error))
        << error;
    ASSERT_TRUE(archive->readFetchMark("https://db.example/api/telemetry", "54321", mark, error));
    // The parentheses keep the braced initializer's comma from splitting the macro's arguments.
    EXPECT_EQ(mark, (FetchMark{1644141600000, std::nullopt}));
    ASSERT_TRUE(archive->readFetchMark("http://other.example/t", "99999", mark, error));
    EXPECT_EQ(mark, (FetchMark{1, std::nullopt}));
}

TEST_P(ArchiveEngine, aFetchBrokenAtAMiddlePageRunAgainHasEveryReception) {
    ScopedEnvironment environment;
    // Clearing the token for the test's scope means the local server is never sent one.
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    const std::string location = engine->freshLocation();
    // Three pages of two receptions each, newest first; page 2 fails on the first run.
    const auto reception = [](int minute) {
        const Bytes frame =
            synth::type1Frame(1644000000u + static_cast<std::uint32_t>(minute), minute);
        std::string hex;
        for (const auto b : frame) {
            static constexpr char kDigits[] = "0123456789abcdef";
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        return R"({"frame": ")" + hex + R"(", "observer": "Q1AAA-JO51", "timestamp": )" +
               R"("2022-02-05T10:0)" + std::to_string(minute) + R"(:00Z", "station_id": 7})";
    };
    bool broken = true;
    HttpServer server([&](const HttpRequest& request) {
        const auto at = request.target.find("page=");
        // A target with no page parameter is page 1. Otherwise the page is the single digit after
        // "page=".
        const int page = at == std::string::npos ? 1 : request.target[at + 5] - '0';
        if (page == 2 && broken) return HttpReply{502, "<html>Bad Gateway</html>", "text/html"};
        const std::string next =
            page == 3 ? "null" : "\"/api/telemetry/?page=" + std::to_string(page + 1) + "\"";
        return HttpReply{200, R"({"next": )" + next + R"(, "results": [)" +
                                  reception(7 - 2 * page) + ", " + reception(6 - 2 * page) + "]}"};
    });
    FetchPacing pacing;
    // With no waits between pages and no retries, the test does not sleep.
    pacing.pageInterval = std::chrono::milliseconds(0);
    pacing.waitsPerPage = 0;
    const auto fetch = [&] {
        std::ostringstream out, err;
        auto parsed = parseCliArgs(
            {"fetch", "--norad", "99999", "--db", location, "--api", server.url("/api/telemetry/")},
            out, err);
        EXPECT_TRUE(std::holds_alternative<CliOptions>(parsed)) << err.str();
        const int status = runFetchCommand(std::get<CliOptions>(parsed), err, pacing);
        return std::make_pair(status, err.str());
    };
    const auto archived = [&] {
        const auto archive = openOrFail(location);
        std::vector<SourceReceptions> sources;
        std::string error;
        EXPECT_TRUE(archive->listSources(sources, error)) << error;
        // All receptions come from one station, so the first source's count is the total.
        return sources.empty() ? 0 : sources[0].receptions;
    };
    const auto first = fetch();
    EXPECT_EQ(first.first, 1) << first.second;
    // Only page 1's two receptions are stored before page 2 fails, and the command exits with 1.
    EXPECT_EQ(archived(), 2);
    broken = false;
    const auto again = fetch();
    EXPECT_EQ(again.first, 0) << again.second;
    EXPECT_NE(again.second.find("reading from the beginning, where a fetch that did not complete "
                                "began"),
              std::string::npos)
        << again.second;
    // The second run starts at page 1 again and stores all six. Page 1's two are already stored
    // and do not add to the count.
    EXPECT_EQ(archived(), 6);
    // The mark is the newest reception fetched, minute 5 from page 1.
    EXPECT_NE(again.second.find("the fetch mark is at 2022-02-05T10:05:00Z"), std::string::npos)
        << again.second;
}
