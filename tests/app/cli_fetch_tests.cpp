// tq3-cli fetch against a real local HTTP server serving pages of the DB's telemetry API, into
// a real SQLite archive; tq3-cli archive sources over what it fetched.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>

#include "app/cli.h"
#include "app/cli_fetch.h"
#include "app/cli_options.h"
#include "archive/archive.h"
#include "decoding/frame_buffer.h"
#include "samples/generator/frame_synth.h"
#include "tests/http_server.h"
#include "tests/scoped_environment.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

namespace {
// Runs the fetch command against local HTTP servers that play the telemetry API, then checks three
// things: what fetch wrote to stderr, which requests reached the server, and what the SQLite
// archive holds afterwards. The helper cli() sends a fetch through fetchWatched with no wait
// between pages and sends every other command through runCli. LineWatcher passes each stderr line
// to a callback while fetch is still running, so a test can stop, restart or re-handle its server
// at an exact point of a run. TwoPageApi serves two fixed pages, and FakeDb pages a list of held
// receptions by start, end and page number. Across the tests kToken must never appear in any
// output.
constexpr const char* kToken = "s3cret-Token-0123456789abcdef";

// Outcome of one command; status stays -1 only if nothing set it, and for a fetch only status and
// err are filled.
struct CliRun {
    int status = -1;
    std::string out, err;
};

// The pace of the tests: no wait between pages (the DB's own is 10 s).
FetchPacing quick() {
    // Only the gap between pages is changed; every other FetchPacing field keeps its default
    // unless a test overrides it.
    FetchPacing pacing;
    pacing.pageInterval = std::chrono::milliseconds(0);
    return pacing;
}

// Declared ahead because cli() below calls it before its definition.
CliRun fetchWatched(const std::vector<std::string>& args, const FetchPacing& pacing,
                    std::function<void(const std::string&)> onLine);

// Runs tq3-cli with args; a fetch at the tests' pace.
CliRun cli(const std::vector<std::string>& args) {
    // A fetch bypasses runCli so that the zero-interval pacing applies (this runCli call passes no
    // pacing), with a listener that ignores every line.
    if (!args.empty() && args[0] == "fetch")
        return fetchWatched(args, quick(), [](const std::string&) {});
    // Every other command runs through runCli with both of its streams captured as strings.
    std::ostringstream out, err;
    CliRun run;
    run.status = runCli(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Collects what is written to it and shows each line, as it is written, to onLine: a test acts
// on the server exactly when fetch has said a thing.
class LineWatcher : public std::streambuf {
public:
    // With no put area ever set, the streambuf base class hands every single character to
    // overflow, so lines reach onLine unbuffered and at once.
    explicit LineWatcher(std::function<void(const std::string&)> onLine)
        : m_onLine(std::move(onLine)) {}
    // Everything written so far, including a last line that has no newline and so never reached
    // onLine.
    std::string text;

protected:
    // Called once per character; the callback runs on the writing thread, so fetch is paused
    // inside its write until onLine returns.
    int overflow(int c) override {
        // An eof argument only asks for a flush; not_eof reports success without storing anything.
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        text += static_cast<char>(c);
        m_line += static_cast<char>(c);
        if (c == '\n') {
            // The line is moved out and m_line cleared before the callback, because a moved-from
            // string has no guaranteed contents and the callback may cause further writes.
            const std::string line = std::move(m_line);
            m_line.clear();
            m_onLine(line);
        }
        return c;
    }

private:
    // Set once at construction; called with each complete line, trailing newline included.
    std::function<void(const std::string&)> m_onLine;
    // The current line being built up; emptied after every newline.
    std::string m_line;
};

// Runs fetch with args and pacing; onLine sees each line of its stderr as it comes.
CliRun fetchWatched(const std::vector<std::string>& args, const FetchPacing& pacing,
                    std::function<void(const std::string&)> onLine) {
    // Parsing comes first; the stdout text of parsing is dropped, and its usage stream becomes err
    // when the arguments are refused.
    std::ostringstream out, usage;
    auto parsed = parseCliArgs(args, out, usage);
    CliRun run;
    // parseCliArgs gives either options to run or an exit status; the status path returns without
    // fetching.
    if (!std::holds_alternative<CliOptions>(parsed)) {
        run.status = std::get<int>(parsed);
        run.err = usage.str();
        return run;
    }
    // The watcher is declared before the ostream that writes into it, so the stream is destroyed
    // first and never writes into a destroyed buffer.
    LineWatcher watcher(std::move(onLine));
    std::ostream err(&watcher);
    run.status = runFetchCommand(std::get<CliOptions>(parsed), err, pacing);
    // The whole of stderr, collected by the watcher as it went.
    run.err = watcher.text;
    return run;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Counts matches starting at every position, overlapping ones included: "aaa" holds "aa" twice.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A type-1 frame whose channel 0 holds marker: one transmission per marker.
std::string frameHex(int marker) {
    // Every frame is the same synthetic type-1 frame apart from byte 21, so equal markers mean the
    // same transmission (a repeat) and different markers mean different ones.
    auto frame = synth::type1Frame(1644000000, 0);
    // The marker is cast to one byte, so only values 0 to 255 give distinct frames.
    frame[21] = static_cast<std::uint8_t>(marker);
    std::string hex;
    for (const auto b : frame)
        byteToHex(b, hex);
    return hex;
}

std::string reception(int marker, const std::string& time, const std::string& observer,
                      const std::string& station) {
    // One reception on 2022-02-05 at time (HH:MM:SS, UTC); station is inserted raw, so "null"
    // yields a JSON null and a number yields a JSON number.
    return R"({"sat_id": "XKJT", "norad_cat_id": 99999, "frame": ")" + frameHex(marker) +
           R"(", "observer": ")" + observer + R"(", "timestamp": "2022-02-05T)" + time +
           R"(Z", "station_id": )" + station + R"(, "app_source": "network"})";
}

// A page of the API, newest first; next is a URL or empty.
std::string page(const std::vector<std::string>& receptions, const std::string& next) {
    // next becomes a quoted string or JSON null; previous is always null.
    std::string json = R"({"next": )" + (next.empty() ? "null" : "\"" + next + "\"") +
                       R"(, "previous": null, "results": [)";
    for (std::size_t i = 0; i < receptions.size(); ++i)
        json += (i ? ", " : "") + receptions[i];
    return json + "]}";
}

// The API of a DB holding two pages; the second is throttled once.
class TwoPageApi {
public:
    // page1 holds markers 3, 2 and 1 and points to cursor p2; page2 repeats marker 1 from a third
    // station and adds marker 4. Together that is 5 receptions, 4 new transmissions and 1 repeat.
    // The pages are built in the body because server.url needs the server constructed.
    TwoPageApi() : server([this](const HttpRequest& request) { return answer(request); }) {
        page1 = page({reception(3, "10:03:00", "Q1AAA-JO51", "1234"),
                      reception(2, "10:02:00", "Q2BBB-EM10", "null"),
                      reception(1, "10:01:00", "Q1AAA-JO51", "1234")},
                     server.url("/api/telemetry/?cursor=p2"));
        // Frame 1 heard at another station too, later: a repeat, not a new transmission.
        page2 = page({reception(1, "10:01:02", "Q3CCC-JN79", "77"),
                      reception(4, "10:00:00", "Q2BBB-EM10", "null")},
                     "");
    }
    // Runs on the server's side for every request; a missing or different Authorization header
    // gets a 401 before any page is chosen.
    HttpReply answer(const HttpRequest& request) {
        if (request.headers.count("authorization") == 0 ||
            request.headers.at("authorization") != std::string("Token ") + kToken)
            return {401, R"({"detail": "Invalid token."})"};
        if (request.target == "/api/telemetry/?cursor=p2") {
            // throttled is atomic because handler and test may run on different threads; with
            // throttle on, only the first request for page 2 gets the 429 with a one-second
            // Retry-After.
            if (throttle && throttled++ == 0)
                return {429,
                        R"({"detail": "Request was throttled."})",
                        "application/json",
                        {{"Retry-After", "1"}}};
            return {200, page2};
        }
        // Any satellite query, with or without start, gets page 1, so a resumed fetch sees the
        // same receptions again.
        if (request.target.starts_with("/api/telemetry/?satellite=")) return {200, page1};
        return {404, R"({"detail": "Not found."})"};
    }
    // The base API URL; fetch adds the satellite query itself.
    std::vector<std::string> fetchArgs(const std::string& db) const {
        return {"fetch", "--norad", "99999", "--db", db, "--api", server.url("/api/telemetry/")};
    }

    std::string page1, page2;
    // Set to false before a fetch to serve page 2 at the first request.
    bool throttle = true;
    std::atomic<int> throttled{0};
    // Declared last, so it is constructed after the fields its handler reads and destroyed before
    // them.
    HttpServer server;
};

std::vector<SourceReceptions> sourcesOf(const std::string& db) {
    std::string error;
    // Opened for reading only. EXPECT rather than ASSERT, because ASSERT can only be used in a
    // function returning void; a failure yields an empty list.
    const auto archive = openArchive(db, error, ArchiveUse::read);
    EXPECT_TRUE(archive) << error;
    std::vector<SourceReceptions> sources;
    if (archive) {
        EXPECT_TRUE(archive->listSources(sources, error)) << error;
    }
    return sources;
}

// One line per source: its name, reception count, and first and last reception in milliseconds
// since the epoch.
std::string sourcesText(const std::vector<SourceReceptions>& sources) {
    std::string text;
    for (const auto& s : sources)
        text += s.source + " " + std::to_string(s.receptions) + " " + std::to_string(s.firstMs) +
                " " + std::to_string(s.lastMs) + "\n";
    return text;
}
} // namespace

TEST(CliFetch, pagesAreFollowedAThrottleIsWaitedOutAndEachReceptionKeepsItsStation) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", kToken);
    TwoPageApi api;
    const std::string db = dir.file("archive.sqlite");

    // With the archive empty, this run asks for all receptions; page 2 is throttled once and
    // served on the retry.
    const CliRun run = cli(api.fetchArgs(db));
    EXPECT_EQ(run.status, 0) << run.err;
    // Empty by construction: fetchWatched never fills out.
    EXPECT_EQ(run.out, "");
    // The token goes in the Authorization header but must not be echoed to stderr.
    EXPECT_EQ(run.err.find(kToken), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("page 2: the server asks to wait (HTTP 429); trying again in 1 s"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("page 1: 3 receptions, 3 telemetry frames: 3 new, 0 repeats"),
              std::string::npos)
        << run.err;
    // 3 receptions from page 1 plus 2 from page 2; marker 1 on page 2 is the repeat, so 4 new
    // transmissions.
    EXPECT_NE(run.err.find("tq3-cli: 2 pages, 5 receptions: 4 new transmissions, 1 repeats\n"),
              std::string::npos)
        << run.err;

    const auto requests = api.server.requests();
    // Page 1, the throttled page 2 and the retried page 2.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/telemetry/?satellite=99999"); // an empty archive: all
    EXPECT_EQ(requests[1].target, "/api/telemetry/?cursor=p2");
    EXPECT_EQ(requests[2].target, "/api/telemetry/?cursor=p2");
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target.find(kToken), std::string::npos);
    }

    // 2022-02-05 10:00:00 UTC is 1644055200000 ms.
    EXPECT_EQ(sourcesText(sourcesOf(db)),
              "SatNOGS DB: Q1AAA-JO51, station 1234 2 1644055260000 1644055380000\n"
              "SatNOGS DB: Q2BBB-EM10 2 1644055200000 1644055320000\n"
              "SatNOGS DB: Q3CCC-JN79, station 77 1 1644055262000 1644055262000\n");

    // archive sources prints semicolon-separated CSV with CRLF line ends and ISO times built from
    // those same milliseconds.
    const CliRun listed = cli({"archive", "sources", "--db", db});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "source;receptions;first_reception;last_reception\r\n"
                          "SatNOGS DB: Q1AAA-JO51, station 1234;2;2022-02-05T10:01:00Z;"
                          "2022-02-05T10:03:00Z\r\n"
                          "SatNOGS DB: Q2BBB-EM10;2;2022-02-05T10:00:00Z;2022-02-05T10:02:00Z\r\n"
                          "SatNOGS DB: Q3CCC-JN79, station 77;1;2022-02-05T10:01:02Z;"
                          "2022-02-05T10:01:02Z\r\n");
    const std::string listFile = dir.file("sources.csv");
    EXPECT_EQ(cli({"archive", "sources", "--db", db, "-o", listFile}).status, 0);
    // Read in binary mode so the CRLF line ends compare byte for byte with stdout.
    std::ifstream written(listFile, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), listed.out);
}

TEST(CliFetch, aSecondFetchResumesBelowTheFetchMarkAndArchivesNothingTwice) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    // The environment variable is unset so the token can only come from the file.
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    const std::string tokenFile = dir.write("token", std::string(kToken) + "\n");
    // Mode 600 avoids the warning and refusal that the permissions test checks.
    std::filesystem::permissions(tokenFile, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write);
    TwoPageApi api;
    // No throttle, so each run makes exactly two requests.
    api.throttle = false;
    const std::string db = dir.file("archive.sqlite");
    auto args = api.fetchArgs(db);
    args.insert(args.end(), {"--token-file", tokenFile});

    // The first run is complete, and its newest reception, 10:03 on 02-05, becomes the fetch mark.
    ASSERT_EQ(cli(args).status, 0);
    const std::string before = sourcesText(sourcesOf(db));
    const CliRun again = cli(args);
    EXPECT_EQ(again.status, 0) << again.err;
    // The mark is the newest reception of the completed run; the overlap re-reads 48 h below.
    EXPECT_NE(again.err.find("resuming at 2022-02-03T10:03:00Z, 48 h below the fetch mark "
                             "2022-02-05T10:03:00Z (receptions reach the DB late)"),
              std::string::npos)
        << again.err;
    // Both pages are read again and every frame is already archived, so every reception is a
    // repeat.
    EXPECT_NE(again.err.find("2 pages, 5 receptions: 0 new transmissions, 5 repeats"),
              std::string::npos)
        << again.err;
    // The archive is unchanged after the second run.
    EXPECT_EQ(sourcesText(sourcesOf(db)), before);
    const auto requests = api.server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Request 2 is the first of the second run: 2022-02-05T10:03Z minus 48 h is 2022-02-03T10:03Z,
    // with its colons percent-encoded as %3A.
    EXPECT_EQ(requests[2].target, "/api/telemetry/?satellite=99999&start=2022-02-03T10%3A03%3A00Z");

    // --since asks for an instant of its own.
    const CliRun since = cli([&] {
        auto a = args;
        // 12:00 at +02:00 is 10:00Z, which request 4 (the first of this third run) must ask for
        // instead of the resume point.
        a.insert(a.end(), {"--since", "2022-02-05 12:00+02:00"});
        return a;
    }());
    EXPECT_EQ(since.status, 0) << since.err;
    EXPECT_EQ(api.server.requests()[4].target,
              "/api/telemetry/?satellite=99999&start=2022-02-05T10%3A00%3A00Z");
}

TEST(CliFetch, aRefusedTokenIsSaidAndTheTokenNeverShows) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", "wrong-token-4711");
    // A server that echoes what it got.
    HttpServer server([](const HttpRequest& request) {
        const auto found = request.headers.find("authorization");
        return HttpReply{401, R"({"detail": "Invalid token: )" +
                                  (found == request.headers.end() ? "" : found->second) + "\"}"};
    });
    const CliRun run = cli(
        {"fetch", "--norad", "99999", "--db", dir.file("a.sqlite"), "--api", server.url("/t/")});
    EXPECT_EQ(run.status, 1);
    // The echoed header appears with its value replaced by ***.
    EXPECT_NE(run.err.find("page 1 (" + server.url("/t/?satellite=99999") +
                           "): the server refused the token (HTTP 401: Invalid token: Token ***)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("wrong-token-4711"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0 pages, 0 receptions"), std::string::npos) << run.err;

    // With no token at all, fetch still asks, sends no header, and says how a token is given.
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    const CliRun without = cli(
        {"fetch", "--norad", "99999", "--db", dir.file("a.sqlite"), "--api", server.url("/t/")});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("refused a request without a token (give one with --token-file or "
                               "TQ3_SATNOGS_TOKEN)"),
              std::string::npos)
        << without.err;
    // The last request, from the tokenless run, carried no Authorization header.
    EXPECT_EQ(server.requests().back().headers.count("authorization"), 0u);
}

TEST(CliFetch, theTokenNeverFollowsALinkToAnotherServer) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", kToken);
    TwoPageApi api;
    // The same machine under another name is another server to a browser, and so here.
    const std::string elsewhere =
        "http://localhost:" + std::to_string(api.server.port()) + "/api/telemetry/?cursor=p2";
    api.page1 = page({reception(1, "10:01:00", "Q1AAA-JO51", "1234")}, elsewhere);
    const CliRun run = cli(api.fetchArgs(dir.file("archive.sqlite")));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the next page links to another server (http://localhost:" +
                           std::to_string(api.server.port()) + ")"),
              std::string::npos)
        << run.err;
    // Only page 1 was requested; the link to the other host name was never followed.
    EXPECT_EQ(api.server.requestCount(), 1u);
}

TEST(CliFetch, usageFaultsAreOneLineWithAHint) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    // A control character inside the token's first line.
    const std::string spaced = dir.write("spaced", std::string("abc\x01"
                                                               "def\n"));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Every usage fault exits with status 2 and writes exactly one line, ending in a hint for the
    // subcommand's help.
    for (const Case& c : {
             Case{{"fetch"}, "tq3-cli: --norad is required (try 'tq3-cli fetch --help')\n"},
             Case{{"fetch", "--norad", "12a"},
                  "tq3-cli: --norad takes a catalogue number, not '12a' (try 'tq3-cli fetch "
                  "--help')\n"},
             Case{{"fetch", "--norad", "1", "--api", "file:///etc/passwd"},
                  "tq3-cli: --api takes an http:// or https:// URL, not 'file:///etc/passwd' "
                  "(try 'tq3-cli fetch --help')\n"},
             Case{{"fetch", "--norad", "1", "--since", "soon"},
                  "tq3-cli: --since takes an ISO 8601 time such as 2022-02-05 or "
                  "2022-02-05T12:40Z, not 'soon' (try 'tq3-cli fetch --help')\n"},
             Case{{"fetch", "--norad", "1", "extra"},
                  "tq3-cli: fetch reads no input files, not 'extra' (try 'tq3-cli fetch "
                  "--help')\n"},
             Case{{"fetch", "--norad", "1", "--token-file", spaced},
                  "tq3-cli: the API token in " + spaced +
                      " holds blanks or characters outside visible ASCII; no token does (try "
                      "'tq3-cli fetch --help')\n"},
             Case{{"fetch", "--norad", "1", "--token-file", dir.file("none")},
                  "tq3-cli: " + dir.file("none") +
                      ": No such file or directory (try 'tq3-cli fetch --help')\n"},
             Case{{"fetch", "--norad", "0"},
                  "tq3-cli: --norad takes a catalogue number, not '0' (try 'tq3-cli fetch "
                  "--help')\n"},
             Case{{"fetch", "--norad", "1", "--api", "https://db.example/api/ telemetry/"},
                  "tq3-cli: --api takes an http:// or https:// URL, not 'https://***' (try "
                  "'tq3-cli fetch --help')\n"},
             Case{{"fetch", "--norad", "1", "--api", " "},
                  "tq3-cli: --api takes an http:// or https:// URL, not ' ' (try 'tq3-cli fetch "
                  "--help')\n"},
             Case{{"fetch", "--norad", "1", "--api", "http:///api/telemetry/"},
                  "tq3-cli: --api http:///api/telemetry/ names no server (try 'tq3-cli fetch "
                  "--help')\n"},
             Case{{"fetch", "--norad", "1", "--max-pages", "0"},
                  "tq3-cli: --max-pages takes a number of pages from 1, not '0' (try 'tq3-cli "
                  "fetch --help')\n"},
             Case{{"fetch", "--norad", "1", "--since", "2022-02-06", "--until", "2022-02-05"},
                  "tq3-cli: --since 2022-02-06 is after --until 2022-02-05 (try 'tq3-cli fetch "
                  "--help')\n"},
             Case{{"archive", "upload", "--upload", "http:///x", "--callsign", "Q1AAA",
                   "--latitude", "1", "--longitude", "1", "--norad", "1"},
                  "tq3-cli: --upload http:///x names no server (try 'tq3-cli archive upload "
                  "--help')\n"},
             Case{{"archive", "sources", "x"},
                  "tq3-cli: archive sources reads no input files, not 'x' (try 'tq3-cli archive "
                  "sources --help')\n"},
         }) {
        const CliRun run = cli(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CliFetch, aServerAwayBetweenPagesIsWaitedForLikeA503AndTheFetchGoesOn) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", kToken);
    TwoPageApi api;
    api.throttle = false;
    // The port is kept so the server can be restarted at the same address.
    const std::uint16_t port = api.server.port();
    std::atomic<int> busy{0};
    FetchPacing pacing = quick();
    // Neither a refused connection nor a 503 without Retry-After names a wait, so both wait 50 ms,
    // and the three waits allowed here cover two of the first kind and one of the second.
    pacing.waitWithoutRetryAfter = std::chrono::milliseconds(50);
    pacing.waitsPerPage = 3;
    int awayWaits = 0;
    // Page 1 is served; then the server is gone for two tries of page 2, comes back busy
    // (a 503 naming no wait) once, then serves page 2.
    const CliRun run = fetchWatched(
        api.fetchArgs(dir.file("archive.sqlite")), pacing, [&](const std::string& line) {
            // The callback runs before fetch asks for page 2, so that request finds no server.
            if (has(line, "page 1: 3 receptions")) api.server.stop();
            // After the second "no answer", the handler is replaced with one that answers 503 once
            // and then serves normally, and the server listens again on the same port.
            if (has(line, "page 2: no answer (") && ++awayWaits == 2) {
                api.server.setHandler([&](const HttpRequest& r) {
                    return busy++ == 0 ? HttpReply{503, "busy"} : api.answer(r);
                });
                ASSERT_TRUE(api.server.start(port));
            }
        });
    EXPECT_EQ(run.status, 0) << run.err;
    // Two connection failures, each followed by a retry.
    EXPECT_EQ(occurrences(run.err, "tq3-cli: page 2: no answer ("), 2u) << run.err;
    EXPECT_TRUE(has(run.err, "; trying again in 50 ms\n")) << run.err;
    EXPECT_TRUE(has(run.err, "page 2: the server asks to wait (HTTP 503); trying again in 50 ms"))
        << run.err;
    EXPECT_TRUE(has(run.err, "tq3-cli: 2 pages, 5 receptions: 4 new transmissions, 1 repeats\n"))
        << run.err;
    EXPECT_EQ(run.err.find(kToken), std::string::npos) << run.err;
    const auto requests = api.server.requests();
    // The request list still holds page 1 from before the restart; connections that failed never
    // became requests.
    ASSERT_EQ(requests.size(), 3u); // page 1, the 503, page 2: the refused tries reached nobody
    EXPECT_EQ(requests[1].target, "/api/telemetry/?cursor=p2");
    EXPECT_EQ(requests[2].target, "/api/telemetry/?cursor=p2");
}

TEST(CliFetch, aFailedPageEndsTheFetchWithItsReasonAndThePagesBeforeItStayArchived) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", kToken);
    // The three ways page 2 fails; its number also names each case's archive file.
    enum class Page2 { notJson, noAnswer, tooLarge };
    struct Case {
        const char* what;
        Page2 page2;
        // Lines that must appear in stderr.
        std::vector<std::string> says; // PAGE2 stands for page 2's address
        std::size_t waits;             // "no answer" lines of page 2
        std::size_t requests;          // that reached the server
    };
    // Page 1 alone: three receptions, all new.
    const std::string before = "1 page, 3 receptions: 3 new transmissions, 0 repeats";
    const std::vector<Case> cases = {
        // Page 1 holds a malformed reception too; page 2 breaks off.
        {"page 2 not JSON",
         Page2::notJson,
         {"tq3-cli: page 1: reception 1 has no UTC timestamp",
          "page 1: 3 receptions, 3 telemetry frames: 3 new, 0 repeats, 1 malformed skipped",
          "page 2 (PAGE2): not JSON: parse error at line 1",
          before + ", 1 malformed receptions skipped; stopped at a failed page"},
         0,
         2},
        // The server is gone after page 1, through every wait.
        {"page 2 without answer",
         Page2::noAnswer,
         {"page 2 (PAGE2): ",
          before + "; stopped at a failed page (the pages before it are archived)"},
         2,
         1},
        // Page 2 never ends: the start of a valid page, then results without end. It is not
        // tried again.
        {"page 2 larger than the limit",
         Page2::tooLarge,
         {"tq3-cli: page 2 (PAGE2): answer larger than 64 MiB; not read\n",
          before + "; stopped at a failed page"},
         0,
         2},
    };
    // Short waits, and two of them allowed per page, so the no-answer case gives up after two
    // tries.
    FetchPacing pacing = quick();
    pacing.waitWithoutRetryAfter = std::chrono::milliseconds(20);
    pacing.waitsPerPage = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoPageApi api;
        api.throttle = false;
        if (c.page2 == Page2::notJson) {
            // The insertion goes just past the 12 characters of "results": [ and adds a reception
            // with no timestamp as the first result; half of page 2 is then dropped so it cannot
            // parse.
            api.page1.insert(api.page1.find("\"results\": [") + 12, R"({"frame": "C0FFEE"}, )");
            api.page2 = api.page2.substr(0, api.page2.size() / 2);
        }
        if (c.page2 == Page2::tooLarge)
            api.server.setHandler([&](const HttpRequest& request) {
                // Every other target keeps the normal answers; page 2 gets one reception followed
                // by a body that never ends.
                if (request.target != "/api/telemetry/?cursor=p2") return api.answer(request);
                HttpReply reply{200, reception(4, "10:00:00", "Q2BBB-EM10", "null") + ", "};
                reply.endless = true;
                return reply;
            });
        const std::string db =
            dir.file("archive" + std::to_string(static_cast<int>(c.page2)) + ".sqlite");
        // Only the no-answer case stops the server, right after page 1 is reported.
        const CliRun run = fetchWatched(api.fetchArgs(db), pacing, [&](const std::string& line) {
            if (c.page2 == Page2::noAnswer && has(line, "page 1: 3 receptions")) api.server.stop();
        });
        EXPECT_EQ(run.status, 1) << run.err;
        for (std::string said : c.says) {
            // The placeholder is replaced with the real address of page 2, which the server only
            // knows once it runs.
            if (const auto at = said.find("PAGE2"); at != std::string::npos)
                said.replace(at, 5, api.server.url("/api/telemetry/?cursor=p2"));
            EXPECT_TRUE(has(run.err, said)) << said << "\n" << run.err;
        }
        EXPECT_EQ(occurrences(run.err, "page 2: no answer ("), c.waits) << run.err;
        EXPECT_EQ(api.server.requestCount(), c.requests);
        // Page 1's receptions stay archived under two sources; in the notJson case the malformed
        // one was skipped, so the total is still three.
        const auto sources = sourcesOf(db);
        ASSERT_EQ(sources.size(), 2u);
        EXPECT_EQ(sources[0].receptions + sources[1].receptions, 3);
    }
}

TEST(CliFetch, aPasswordInTheApiAddressNeverShows) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", kToken);
    // Goes only in URL user info; the test checks it never reaches stderr.
    const std::string password = "pw-Secret-4711";
    HttpServer server([&](const HttpRequest& request) -> HttpReply {
        const std::string& target = request.target;
        // The redirect goes to /down/, which fails with 500, so the error names the address of
        // page 1.
        if (target.starts_with("/moved/")) return {302, "", "text/plain", {{"Location", "/down/"}}};
        if (target.starts_with("/down/")) return {500, "{}"};
        // The next link carries the password and points to /gone/, which gets a 404.
        if (target.starts_with("/next/"))
            return {200, page({reception(1, "10:01:00", "Q1AAA-JO51", "1234")},
                              "http://tq3:" + password +
                                  "@127.0.0.1:" + std::to_string(server.port()) + "/gone/")};
        // The next link names localhost, a different host from the one asked, so it is refused.
        if (target.starts_with("/elsewhere/"))
            return {200, page({reception(2, "10:02:00", "Q1AAA-JO51", "1234")},
                              "http://tq3:" + password +
                                  "@localhost:" + std::to_string(server.port()) + "/x/")};
        return {404, R"({"detail": "Not found."})"};
    });
    const std::string port = std::to_string(server.port());
    const std::string user = "http://tq3:" + password + "@";
    std::uint16_t closedPort = 0; // a port nobody listens on any more
    {
        // Constructed and destroyed inside this block, so its port is left with no listener.
        HttpServer gone([](const HttpRequest&) { return HttpReply{}; });
        closedPort = gone.port();
    }
    struct Case {
        std::string api;
        std::string says; // where the address is said, with its user but no password
    };
    // Each case fails in a different place, and each expected text shows the address with its user
    // name but without the password.
    const std::vector<Case> cases = {
        {user + "127.0.0.1:" + port + "/down/", "page 1 (http://tq3@127.0.0.1:" + port + "/down/?"},
        {user + "127.0.0.1:" + port + "/moved/",
         "page 1 (http://tq3@127.0.0.1:" + port + "/moved/?"},
        {user + "127.0.0.1:" + port + "/next/", "page 2 (http://tq3@127.0.0.1:" + port + "/gone/)"},
        {user + "127.0.0.1:" + port + "/elsewhere/",
         "links to another server (http://localhost:" + port + ")"},
        {user + "127.0.0.1:" + std::to_string(closedPort) + "/t/",
         "page 1 (http://tq3@127.0.0.1:" + std::to_string(closedPort) + "/t/?"},
        {user + "/t/", "--api http://*** names no server"},
    };
    FetchPacing pacing = quick();
    pacing.waitWithoutRetryAfter = std::chrono::milliseconds(10);
    // One short wait, so the closed-port case gives up quickly.
    pacing.waitsPerPage = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        const CliRun run = fetchWatched(
            {"fetch", "--norad", "99999", "--db", dir.file("archive.sqlite"), "--api", c.api, "-v"},
            pacing, [](const std::string&) {});
        // Every case fails, the last one with a usage status.
        EXPECT_NE(run.status, 0);
        EXPECT_TRUE(has(run.err, c.says)) << run.err;
        EXPECT_FALSE(has(run.err, password)) << run.err;
    }
}

namespace {
// A DB of receptions served as the API serves them: newest first, perPage to a page, only
// those from `start` and up to `end`, the next page in the body's "next" and in a Link header
// (a bare list carries the header only). fault, when set, may answer a page instead.
class FakeDb {
public:
    struct Held {
        int marker;
        std::string time; // "2022-02-05T10:03:00Z"
    };
    // The handler captures this; server is declared last, so the fields it reads exist while it
    // runs and outlive it.
    FakeDb() : server([this](const HttpRequest& request) { return answer(request); }) {}

    HttpReply answer(const HttpRequest& request) {
        // The query parameters come from the target; no page parameter means page 1.
        const std::string start = parameter(request.target, "start"),
                          end = parameter(request.target, "end");
        const std::string pageText = parameter(request.target, "page");
        const int pageNumber = pageText.empty() ? 1 : std::stoi(pageText);
        // fault sees the page number before anything else and may answer instead; nullopt falls
        // through to the normal answer.
        if (fault)
            if (auto reply = fault(pageNumber)) return *reply;
        std::vector<Held> shown;
        // Held times share one fixed ISO format, so comparing them as strings orders them by time;
        // start and end both include their bounds.
        for (const Held& h : held)
            if ((start.empty() || h.time >= start) && (end.empty() || h.time <= end))
                shown.push_back(h);
        std::sort(shown.begin(), shown.end(),
                  [](const Held& a, const Held& b) { return a.time > b.time; });
        // Page n shows items (n-1)*perPage up to perPage items; with 6 held and perPage 2, page 3
        // shows items 4 and 5.
        const std::size_t first = static_cast<std::size_t>(pageNumber - 1) * perPage;
        std::vector<std::string> results;
        for (std::size_t i = first; i < std::min(first + perPage, shown.size()); ++i)
            results.push_back(receptionAt(shown[i].marker, shown[i].time));
        std::string next;
        if (first + perPage < shown.size()) {
            // The next URL is the request target with any old page parameter removed and the next
            // number added; a first request gets "&page=2" appended.
            std::string target = request.target.substr(0, request.target.find("&page="));
            next = server.url(target + "&page=" + std::to_string(pageNumber + 1));
        }
        std::string body;
        // A bare list is a JSON array with no next field, so the Link header is the only way to
        // find the next page.
        if (bareList) {
            for (const auto& r : results)
                body += (body.empty() ? "[" : ", ") + r;
            body = body.empty() ? "[]" : body + "]";
        } else {
            body = page(results, next);
        }
        HttpReply reply{200, body};
        // Sent in both body styles whenever another page exists.
        if (!next.empty()) reply.headers["Link"] = "<" + next + ">; rel=\"next\"";
        return reply;
    }
    // The value of a query parameter of target, percent-decoded; empty when absent.
    static std::string parameter(const std::string& target, const std::string& name) {
        // Only the first occurrence is checked, and it counts only when it directly follows ? or
        // &.
        const auto at = target.find(name + "=");
        if (at == std::string::npos || (target[at - 1] != '?' && target[at - 1] != '&')) return {};
        const auto from = at + name.size() + 1;
        // The value runs to the next & or to the end of the target.
        std::string value = target.substr(from, target.find('&', from) - from), decoded;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (value[i] == '%' && i + 2 < value.size() + 0) {
                decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += value[i];
            }
        return decoded;
    }
    // Full timestamp; observer and station are fixed, so every FakeDb reception belongs to one
    // source.
    static std::string receptionAt(int marker, const std::string& time) {
        return R"({"sat_id": "XKJT", "norad_cat_id": 99999, "frame": ")" + frameHex(marker) +
               R"(", "observer": "Q1AAA-JO51", "timestamp": ")" + time +
               R"(", "station_id": 1234, "app_source": "network"})";
    }
    std::vector<std::string> args(const std::string& db) const {
        return {"fetch", "--norad", "99999", "--db", db, "--api", server.url("/api/telemetry/")};
    }
    // The `start` the request i asked for.
    std::string startAsked(std::size_t i) const {
        // at() throws if fewer than i+1 requests were made.
        return parameter(server.requests().at(i).target, "start");
    }

    std::vector<Held> held;
    std::size_t perPage = 2;
    bool bareList = false;
    // Called with the page number of every request; unset means every page is served.
    std::function<std::optional<HttpReply>(int page)> fault;
    HttpServer server;
};

// The receptions the archive holds, all sources together.
std::int64_t archivedReceptions(const std::string& db) {
    std::int64_t total = 0;
    for (const auto& source : sourcesOf(db))
        total += source.receptions;
    return total;
}

// Takes args by value and returns the extended copy.
std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
} // namespace

TEST(CliFetch, aFetchBrokenAtAMiddlePageRunAgainHasEveryReception) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    FakeDb db;
    // Six receptions from 10:00 to 10:05, three pages of two.
    for (int i = 0; i < 6; ++i)
        db.held.push_back({i + 1, "2022-02-05T10:0" + std::to_string(i) + ":00Z"});
    bool broken = true;
    // While broken is set, every request for page 2 gets a 500.
    db.fault = [&](int page) -> std::optional<HttpReply> {
        if (broken && page == 2) return HttpReply{500, R"({"detail": "Server Error"})"};
        return std::nullopt;
    };
    const std::string archive = dir.file("archive.sqlite");

    // The first run ever breaks at page 2 of 3: the next one reads from the beginning again.
    const CliRun first = cli(db.args(archive));
    // Only page 1 (10:05 and 10:04) is archived.
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_TRUE(has(first.err, "the fetch mark stays; the next run reads again from the beginning"))
        << first.err;
    EXPECT_EQ(archivedReceptions(archive), 2);
    broken = false;
    const CliRun again = cli(db.args(archive));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(has(again.err, "reading from the beginning, where a fetch that did not complete "
                               "began"))
        << again.err;
    // The completed run marks its newest reception, 10:05.
    EXPECT_TRUE(has(again.err, "the fetch mark is at 2022-02-05T10:05:00Z")) << again.err;
    EXPECT_EQ(archivedReceptions(archive), 6);

    // Six newer receptions come; a run breaks at page 2 again, and the one after it asks from
    // where the broken one began, so the two below what it got are not left out.
    for (int i = 0; i < 6; ++i)
        db.held.push_back({i + 11, "2022-02-06T10:0" + std::to_string(i) + ":00Z"});
    broken = true;
    const std::size_t before = db.server.requestCount();
    EXPECT_EQ(cli(db.args(archive)).status, 1);
    // The mark 02-05 10:05 minus 48 h.
    EXPECT_EQ(db.startAsked(before), "2022-02-03T10:05:00Z");
    // Page 1 of the new run adds 02-06 10:05 and 10:04: 6 + 2.
    EXPECT_EQ(archivedReceptions(archive), 8);
    broken = false;
    const std::size_t broke = db.server.requestCount();
    const CliRun resumed = cli(db.args(archive));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // The resumed run asks from the broken run's start, not from the newest reception it archived,
    // so 02-06 10:00 to 10:03 are fetched too.
    EXPECT_EQ(db.startAsked(broke), "2022-02-03T10:05:00Z");
    EXPECT_EQ(archivedReceptions(archive), 12);
    EXPECT_TRUE(has(resumed.err, "the fetch mark is at 2022-02-06T10:05:00Z")) << resumed.err;
}

TEST(CliFetch, aReceptionDatedInTheFutureNeverStopsLaterFetches) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    FakeDb db;
    // The 2099 reception is archived but does not set the mark, so the next run does not start
    // after it.
    db.held = {{1, "2099-01-01T00:00:00Z"}, {2, "2022-02-05T10:00:00Z"}};
    const std::string archive = dir.file("archive.sqlite");
    const CliRun first = cli(db.args(archive));
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(has(first.err, "a reception dated 2099-01-01T00:00:00Z is in the future; it never "
                               "moves the fetch mark\n"))
        << first.err;
    EXPECT_TRUE(has(first.err, "the fetch mark is at 2022-02-05T10:00:00Z")) << first.err;

    db.held.push_back({3, "2022-02-06T10:00:00Z"});
    const std::size_t before = db.server.requestCount();
    const CliRun next = cli(db.args(archive));
    EXPECT_EQ(next.status, 0) << next.err;
    // Worked: the mark 2022-02-05T10:00Z minus 48 h is 2022-02-03T10:00Z.
    EXPECT_EQ(db.startAsked(before), "2022-02-03T10:00:00Z");
    EXPECT_TRUE(has(next.err, "1 new transmissions")) << next.err;
    // 2099, 02-05 and the new 02-06 reception.
    EXPECT_EQ(archivedReceptions(archive), 3);
}

TEST(CliFetch, aLateReceptionInsideTheOverlapIsFetchedByTheNextRun) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    FakeDb db;
    db.held = {{1, "2022-02-05T10:00:00Z"}, {2, "2022-02-05T12:00:00Z"}};
    const std::string archive = dir.file("archive.sqlite");
    // The mark is now 02-05 12:00, so the next start is 02-03 12:00.
    ASSERT_EQ(cli(db.args(archive)).status, 0);
    // A station uploads after its pass: the DB gets receptions older than the mark. One 47 h
    // below it is read again; one 49 h below it is below the overlap.
    db.held.push_back({3, "2022-02-03T13:00:00Z"});
    db.held.push_back({4, "2022-02-03T11:00:00Z"});
    const CliRun next = cli(db.args(archive));
    EXPECT_EQ(next.status, 0) << next.err;
    // The new run sees 12:00, 10:00 and the 02-03 13:00 reception; the 11:00 one is below start.
    EXPECT_TRUE(has(next.err, "3 receptions: 1 new transmissions, 2 repeats")) << next.err;
    // Two from the first run plus the late one inside the overlap.
    EXPECT_EQ(archivedReceptions(archive), 3);
}

TEST(CliFetch, aBareListIsFollowedThroughItsLinkHeader) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    FakeDb db;
    db.bareList = true;
    for (int i = 0; i < 5; ++i)
        db.held.push_back({i + 1, "2022-02-05T10:0" + std::to_string(i) + ":00Z"});
    const std::string archive = dir.file("archive.sqlite");
    const CliRun run = cli(db.args(archive));
    EXPECT_EQ(run.status, 0) << run.err;
    // Five receptions at two per page take three pages, each found through its Link header.
    EXPECT_TRUE(has(run.err, "3 pages, 5 receptions: 5 new transmissions")) << run.err;
    EXPECT_EQ(archivedReceptions(archive), 5);
}

TEST(CliFetch, aLinkOrARedirectToAnotherServerIsRefusedAndNothingGoesThere) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", kToken);
    HttpServer elsewhere([](const HttpRequest&) { return HttpReply{200, "[]"}; });
    // Both cases point page 2 at a server other than the API.
    const std::string away = elsewhere.url("/api/telemetry/?page=2");
    struct Case {
        const char* what;
        HttpReply page1;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"Link header",
         {200,
          "[" + FakeDb::receptionAt(1, "2022-02-05T10:00:00Z") + "]",
          "application/json",
          {{"Link", "<" + away + ">; rel=\"next\""}}},
         "the next page links to another server (" + elsewhere.url("") + ")"},
        {"redirect",
         {302, "", "text/plain", {{"Location", away}}},
         "page 1 (" + std::string("PAGE1") + "): redirected to another server (" +
             elsewhere.url("") + "); not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh API server per case answers every request with that case's page 1.
        HttpServer api([&](const HttpRequest&) { return c.page1; });
        std::string says = c.says;
        if (const auto at = says.find("PAGE1"); at != std::string::npos)
            says.replace(at, 5, api.url("/api/telemetry/?satellite=99999"));
        const CliRun run = cli({"fetch", "--norad", "99999", "--db", dir.file("a.sqlite"), "--api",
                                api.url("/api/telemetry/")});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(has(run.err, says)) << says << "\n" << run.err;
        // Neither the link nor the redirect reached the other server.
        EXPECT_EQ(elsewhere.requestCount(), 0u);
    }
}

TEST(CliFetch, aThrottleNamingNoWaitEndsTheRunAtOnce) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    FakeDb db;
    for (int i = 0; i < 4; ++i)
        db.held.push_back({i + 1, "2022-02-05T10:0" + std::to_string(i) + ":00Z"});
    // A 429 with no Retry-After header; the wait written in the body text is not used as a wait.
    db.fault = [](int page) -> std::optional<HttpReply> {
        if (page == 2)
            return HttpReply{
                429,
                R"({"detail": "Request was throttled. Expected available in 86400 seconds."})"};
        return std::nullopt;
    };
    const CliRun run = cli(db.args(dir.file("archive.sqlite")));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(has(run.err, "the server throttles reads (HTTP 429: Request was throttled."))
        << run.err;
    EXPECT_TRUE(has(run.err, "names no time to wait;")) << run.err;
    EXPECT_FALSE(has(run.err, "trying again")) << run.err;
    // Page 1 and the throttled page 2; no retry was made.
    EXPECT_EQ(db.server.requestCount(), 2u);
}

TEST(CliFetch, maxPagesAndUntilBoundARun) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    FakeDb db;
    // One reception per day, 02-01 to 02-06, at 10:00.
    for (int i = 0; i < 6; ++i)
        db.held.push_back({i + 1, "2022-02-0" + std::to_string(i + 1) + "T10:00:00Z"});
    const std::string archive = dir.file("archive.sqlite");

    // One page of three: not complete, so the mark does not move past what was not read.
    const CliRun bounded = cli(with(db.args(archive), {"--max-pages", "1"}));
    EXPECT_EQ(bounded.status, 0) << bounded.err;
    EXPECT_TRUE(has(bounded.err, "1 page, 2 receptions: 2 new transmissions, 0 repeats; stopped "
                                 "after 1 page (--max-pages)\n"))
        << bounded.err;
    EXPECT_TRUE(has(bounded.err, "the fetch mark stays; the next run reads again from the "
                                 "beginning"))
        << bounded.err;
    EXPECT_EQ(db.server.requestCount(), 1u);

    // Up to 02-03 only: complete there, so the next run goes on from 48 h below it.
    const CliRun until = cli(with(db.args(archive), {"--until", "2022-02-03T12:00Z"}));
    EXPECT_EQ(until.status, 0) << until.err;
    // Request 1 is the first of the --until run; --until 12:00Z is sent with seconds as 12:00:00Z.
    EXPECT_EQ(FakeDb::parameter(db.server.requests().at(1).target, "end"), "2022-02-03T12:00:00Z");
    // No start was asked, because the bounded run before it left the mark where it was.
    EXPECT_EQ(db.startAsked(1), "");
    // Three receptions (02-01 to 02-03) lie up to the end; the run is complete, and its newest
    // becomes the mark.
    EXPECT_TRUE(has(until.err, "the fetch mark is at 2022-02-03T10:00:00Z")) << until.err;
    const std::size_t before = db.server.requestCount();
    const CliRun rest = cli(db.args(archive));
    EXPECT_EQ(rest.status, 0) << rest.err;
    // 02-03 10:00 minus 48 h.
    EXPECT_EQ(db.startAsked(before), "2022-02-01T10:00:00Z");
    EXPECT_EQ(archivedReceptions(archive), 6);
    EXPECT_TRUE(has(rest.err, "the fetch mark is at 2022-02-06T10:00:00Z")) << rest.err;
}

TEST(CliFetch, aTokenFileOthersMayChangeIsRefusedAndOneTheyMayReadIsWarnedAbout) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("TQ3_SATNOGS_TOKEN", std::nullopt);
    TwoPageApi api;
    api.throttle = false;
    namespace fs = std::filesystem;
    using fs::perms;
    struct Case {
        perms mode;
        int status;
        std::string says; // FILE stands for the token file; empty: nothing about it
    };
    // Mode 600; a read-only 400 is also accepted.
    const perms owner = perms::owner_read | perms::owner_write;
    const std::string warned = "tq3-cli: the token file FILE may be read by group or others, and "
                               "the token with it (run 'chmod 600 FILE' to keep it yours alone)\n";
    const std::string refused =
        "tq3-cli: the token file FILE may be changed by group or others; it is not used (run "
        "'chmod go-w FILE', or 'chmod 600 FILE' to keep it yours alone) (try 'tq3-cli fetch "
        "--help')\n";
    // Read by group or others is only a warning and the fetch still runs; write by group or others
    // is refused with usage status 2 before any request.
    const std::vector<Case> cases = {
        {owner, 0, ""},
        {perms::owner_read, 0, ""},
        {owner | perms::group_read, 0, warned},
        {owner | perms::others_read, 0, warned},
        {owner | perms::group_write, 2, refused},
        {owner | perms::others_write, 2, refused},
        {owner | perms::group_read | perms::group_write | perms::others_read, 2, refused},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The token is written with no newline, which fetch also accepts.
        const std::string file = dir.write("token" + std::to_string(++n), std::string(kToken));
        fs::permissions(file, c.mode);
        SCOPED_TRACE(file);
        const CliRun run = cli(with(api.fetchArgs(dir.file("a" + std::to_string(n) + ".sqlite")),
                                    {"--token-file", file}));
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string says = c.says;
        // Every FILE in the template is replaced with the path, since each message names the file
        // more than once.
        for (auto at = says.find("FILE"); at != std::string::npos; at = says.find("FILE"))
            says.replace(at, 4, file);
        // Safe modes must not mention the token file at all.
        if (says.empty())
            EXPECT_FALSE(has(run.err, "token file")) << run.err;
        else
            EXPECT_TRUE(has(run.err, says)) << run.err;
    }
    // A file whose first line is empty names no token: refused, never a fetch without one.
    const std::string empty = dir.write("empty-first-line", std::string("\n") + kToken + "\n");
    fs::permissions(empty, owner);
    const CliRun run = cli(with(api.fetchArgs(dir.file("b.sqlite")), {"--token-file", empty}));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err, "tq3-cli: the token file " + empty +
                           " holds no token on its first line (the token goes there, alone) (try "
                           "'tq3-cli fetch --help')\n");
    // Cases 1 to 4 fetch two pages each; the refused and empty-line runs send nothing.
    EXPECT_EQ(api.server.requestCount(), 2u * 4u); // the four runs that went on, two pages each
}

TEST(CliFetch, theTokenIsBlottedOutWhateverItsLengthAndBeforeAnAnswerIsCut) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    struct Case {
        const char* what;
        std::string token;
        // Dots put before the echoed header move the token to where the error text is cut.
        std::size_t before; // characters of the answer before the echoed token
    };
    const std::vector<Case> cases = {
        {"a short token", "Qz7", 0},
        {"a one-character token", "#", 0},
        {"a token across the cut", "Tk9-long-secret-token-0123456789", 170},
        {"a token ending at the cut", "Tk9-long-secret-token-0123456789", 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        environment.set("TQ3_SATNOGS_TOKEN", c.token);
        // Echoes the Authorization header after c.before dots.
        HttpServer server([&](const HttpRequest& request) {
            return HttpReply{401, R"({"detail": ")" + std::string(c.before, '.') +
                                      request.headers.at("authorization") + "\"}"};
        });
        const CliRun run = cli({"fetch", "--norad", "99999", "--db", dir.file("a.sqlite"), "--api",
                                server.url("/t/")});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(has(run.err, "the server refused the token (HTTP 401: ")) << run.err;
        // No piece of the token shows: none of its first four characters' run.
        EXPECT_FALSE(has(run.err, c.token.substr(0, std::min<std::size_t>(c.token.size(), 4))))
            << run.err;
    }
}
