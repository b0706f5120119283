// tq3-cli tle update against a real local HTTP server: the satellite's set kept where
// predictions read it, and a failed update leaving the one kept before.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/cli.h"
#include "tests/http_server.h"
#include "tests/scoped_environment.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
namespace fs = std::filesystem;

namespace {

// A titled element set for catalogue number 99999 with LF line ends; the update must store exactly
// these bytes.
const std::string kTq3 = "TQ-3\n"
                         "1 99999U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9995\n"
                         "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265019\n";
// Another satellite with it, as a group file holds many.
const std::string kOther =
    "OTHER 1\r\n"
    "1 A0042U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9996\r\n"
    "2 A0042  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265010\r\n";

// status stays at -1 until runCli sets it.
struct CliRun {
    int status = -1;
    std::string out, err;
};

// The same in-process run as in the batch tests, with both streams captured.
CliRun cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    CliRun run;
    run.status = runCli(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The user's folders inside dir, no service manager, no configuration but a named one.
void isolate(test::ScopedEnvironment& environment, const test::TempDir& dir) {
    // HOME and the XDG folders point into dir, so every file a run keeps lands below the test's
    // own folder.
    environment.set("HOME", dir.path().string());
    environment.set("XDG_DATA_HOME", dir.file("data"));
    environment.set("XDG_CONFIG_HOME", dir.file("config"));
    // Unset, so that none of these taken from the test's environment changes where the set goes or
    // which satellite is asked for.
    environment.set("STATE_DIRECTORY", std::nullopt);
    environment.set("CONFIGURATION_DIRECTORY", std::nullopt);
    environment.set("TQ3_NORAD_ID", std::nullopt);
}

} // namespace

TEST(CliTle, updateKeepsTheSatellitesSetWherePredictionsReadIt) {
    struct Case {
        const char* name;
        std::vector<std::string> args; // before the URL
        const char* stateDirectories;  // nullptr: not under a service manager
        const char* kept;              // below the temp folder
    };
    for (const Case& c : {
             Case{"by --norad",
                  {"tle", "update", "--norad", "99999"},
                  nullptr,
                  "data/tq3/tle/99999.tle"},
             Case{"by the configuration",
                  {"tle", "update", "--config", "station.conf"},
                  nullptr,
                  "data/tq3/tle/99999.tle"},
             Case{"as a service",
                  {"tle", "update", "--norad", "99999"},
                  "state:other",
                  "state/tle/99999.tle"},
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::ScopedEnvironment environment;
        isolate(environment, dir);
        if (c.stateDirectories) {
            // The first five characters of "state:other" are "state". STATE_DIRECTORY then lists
            // two folders joined by ':', and the set is expected under the first one, state/tle.
            const std::string first = std::string(c.stateDirectories).substr(0, 5);
            environment.set("STATE_DIRECTORY", dir.file(first) + ":" + dir.file("other"));
        }
        dir.write("station.conf", std::string("NORAD_ID=99999\n"));
        HttpServer server(
            [](const HttpRequest&) { return HttpReply(200, kOther + kTq3, "text/plain"); });
        std::vector<std::string> args = c.args;
        // The --config argument is made absolute inside dir.
        for (std::string& arg : args)
            if (arg == "station.conf") arg = dir.file(arg);
        args.push_back(server.url("/gp.php?CATNR=99999&FORMAT=TLE"));

        const CliRun run = cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(test::TempDir::read(dir.file(c.kept)), kTq3);
        // The output names the set by its title, number and epoch, and then says where it was
        // kept.
        EXPECT_EQ(run.out.rfind("element set of TQ-3 (99999) from 2026-12-13T12:17:46.666Z, ", 0),
                  0u)
            << run.out;
        EXPECT_NE(run.out.find(" kept in " + dir.file(c.kept) + "\n"), std::string::npos)
            << run.out;
        // Exactly one request, carrying the path and query of the given URL unchanged.
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].target, "/gp.php?CATNR=99999&FORMAT=TLE");
    }
}

TEST(CliTle, aFailedUpdateSaysWhyAndLeavesTheSetKeptBefore) {
    const std::string badChecksum =
        "TQ-3\n1 99999U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9994\n"
        "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265019\n";
    struct Case {
        const char* name;
        HttpReply reply;
        const char* reason;
    };
    for (const Case& c : {
             // In err each reason follows the URL. The first reply is an HTTP error; the others
             // are answers holding no usable set for 99999.
             Case{"not found", HttpReply(404, "gone", "text/plain"), ": answer 404"},
             Case{"no set of anyone", HttpReply(200, "No GP data found", "text/plain"),
                  " holds no element set of satellite 99999 (line 1: the title 'No GP data found' "
                  "is followed by no element set)"},
             Case{"another satellite only", HttpReply(200, kOther, "text/plain"),
                  " holds no element set of satellite 99999"},
             Case{"a broken set", HttpReply(200, badChecksum, "text/plain"),
                  " holds no element set of satellite 99999 (line 2: checksum 4, expected 5)"},
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::ScopedEnvironment environment;
        isolate(environment, dir);
        const std::string kept = dir.file("data/tq3/tle/99999.tle");
        fs::create_directories(fs::path(kept).parent_path());
        dir.write("data/tq3/tle/99999.tle", std::string("the set kept before\n"));
        // Every request gets the case's reply.
        HttpServer server([&c](const HttpRequest&) { return c.reply; });

        const CliRun run = cli({"tle", "update", "--norad", "99999", server.url("/tle")});
        // In every case: exit 1, nothing on standard output, and the kept file unchanged.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(
            run.err.find(server.url("/tle") + c.reason + "; the element set kept before stays"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(test::TempDir::read(kept), "the set kept before\n");
    }
}

TEST(CliTle, noServerAnUnwritableFolderAndAnOldSetAreSaid) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    isolate(environment, dir);
    // A set with no title line and an epoch far from now, so the output names it by number only.
    const std::string old =
        "1 99999U 22010A   22036.51234567  .00001234  00000-0  61234-4 0  9996\n"
        "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265019\n";
    HttpServer server([&old](const HttpRequest&) { return HttpReply(200, old, "text/plain"); });

    // Published in February 2022: kept, and said to be old.
    CliRun run = cli({"tle", "update", "--norad", "99999", server.url("/tle")});
    // The set is kept with exit 0 despite its age, and only a warning goes to err.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::TempDir::read(dir.file("data/tq3/tle/99999.tle")), old);
    EXPECT_EQ(run.out.rfind("element set of satellite 99999 from 2022-02-05T12:17:46.666Z, ", 0),
              0u)
        << run.out;
    EXPECT_NE(run.err.find("tq3-cli: warning: the newest element set " + server.url("/tle") +
                           " gives is more than 14 days from now"),
              std::string::npos)
        << run.err;

    // The data folder under a regular file cannot be made.
    dir.write("plain", std::string("x"));
    // XDG_DATA_HOME now lies below a regular file, so the tle folder cannot be created; the run
    // fails with exit 1 and names that folder.
    environment.set("XDG_DATA_HOME", dir.file("plain/data"));
    run = cli({"tle", "update", "--norad", "99999", server.url("/tle")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(dir.file("plain/data/tq3/tle") + ": "), std::string::npos) << run.err;

    // Nobody listening.
    const std::string url = server.url("/tle");
    server.stop();
    run = cli({"tle", "update", "--norad", "99999", url});
    EXPECT_EQ(run.status, 1);
    // A failed connection gives exit 1, with the URL at the start of the message.
    EXPECT_NE(run.err.find("tq3-cli: " + url + ": "), std::string::npos) << run.err;
}

TEST(CliTle, usageFaultsAreSaidBeforeAnythingIsFetched) {
    struct Case {
        std::vector<std::string> args;
        const char* fault;
    };
    for (const Case& c : {
             // Each fault gives exit 2 and one line ending in the hint for tle update's help.
             Case{{"tle"}, "tq3-cli: tle needs update (try 'tq3-cli tle update --help')\n"},
             Case{{"tle", "update"},
                  "tq3-cli: --norad is required (or NORAD_ID in the configuration) (try 'tq3-cli "
                  "tle update --help')\n"},
             Case{{"tle", "update", "--norad", "x1"},
                  "tq3-cli: --norad takes a catalogue number, not 'x1' (try 'tq3-cli tle update "
                  "--help')\n"},
             Case{{"tle", "update", "--norad", "99999", "file:///etc/passwd"},
                  "tq3-cli: URL takes an http:// or https:// URL, not 'file:///etc/passwd' (try "
                  "'tq3-cli tle update --help')\n"},
         }) {
        test::TempDir dir;
        test::ScopedEnvironment environment;
        isolate(environment, dir);
        const CliRun run = cli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.fault);
        // No data folder exists afterwards, so nothing was kept before the fault was found.
        EXPECT_FALSE(fs::exists(dir.file("data")));
    }
}
