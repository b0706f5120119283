// tq3-cli's uploads: live sessions and archive upload against a real local HTTP server and a
// real KISS server, the program itself run and restarted.
#include <QProcess>
#include <atomic>
#include <gtest/gtest.h>
#include <sstream>

#include "app/cli_options.h"
#include "network/url_text.h"
#include "samples/generator/frame_synth.h"
#include "tests/archive/archive_test_support.h"
#include "tests/exchange/upload_test_support.h"
#include "tests/kiss_server.h"
#include "tests/qt_wait.h"

using namespace tq3;
using namespace tq3::test;

namespace {
// Every upload run gives the same station fields; only the server address varies between tests.
QStringList stationArgs(const std::string& url) {
    return {"--upload", q(url),        "--callsign", "DL0TQ3",  "--latitude",
            "52.52",    "--longitude", "13.405",     "--norad", "99999"};
}

// One live session: the frames arrive in one burst, then the KISS server closes.
CliRun liveSession(
    const std::string& db, const std::string& url, const TempDir& dir,
    const std::vector<Bytes>& frames, const std::function<bool()>& before = [] { return true; }) {
    // The CLI is pointed at this KISS server as its live source and has to connect before any
    // frames are sent.
    KissServer kiss;
    QProcess cli;
    cli.start(TQ3_CLI_PATH, QStringList{"--live", QString("127.0.0.1:%1").arg(kiss.port()),
                                        "--capture-dir", q(dir.path().string()), "-q", "-o",
                                        q(dir.file("live.csv")), "--db", q(db)} +
                                stationArgs(url));
    CliRun run;
    // If the process does not start or never connects, the default CliRun comes back with no exit
    // code or output filled in.
    if (!cli.waitForStarted() || !kiss.accept()) return run;
    // All frames are KISS-framed and joined into a single send, so they arrive as one burst.
    Bytes burst;
    for (const Bytes& frame : frames) {
        const Bytes framed = synth::kissFrame(frame);
        burst.insert(burst.end(), framed.begin(), framed.end());
    }
    kiss.send(burst);
    // The caller's condition, such as the CSV reaching a line count, makes sure the frames were
    // handled before the server hangs up; the default condition holds at once.
    EXPECT_TRUE(waitUntil(before, 20'000));
    // Closing the client ends the live session. The program gets 30 s to exit on its own before it
    // is killed, so a hang fails the test instead of blocking it.
    kiss.closeClient();
    if (!waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 30'000)) cli.kill();
    cli.waitForFinished();
    run.exitCode = cli.exitCode();
    run.err = cli.readAllStandardError().toStdString();
    return run;
}

// Lines the session's CSV holds so far (its header and a line per frame).
long csvLines(const TempDir& dir) {
    if (!std::filesystem::exists(dir.path() / "live.csv")) return 0;
    const std::string csv = TempDir::read(dir.file("live.csv"));
    // The count is the header plus one line per frame, so three frames give 4.
    return std::count(csv.begin(), csv.end(), '\n');
}

std::vector<Bytes> framesFrom(int from, int count) {
    std::vector<Bytes> frames;
    for (int i = from; i < from + count; ++i)
        frames.push_back(synth::type1Frame(1644064400u + i, i));
    return frames;
}
} // namespace

TEST(CliUpload, liveFramesArriveOnceAcrossARestartOfTq3Cli) {
    TempDir dir;
    const std::string db = dir.file("station.sqlite");
    AcceptedFrames accepted;
    std::atomic<int> requests{0};
    // Only the very first request is refused, with 503 and a one-second Retry-After; every one
    // after that is accepted and recorded.
    HttpServer server([&](const HttpRequest& request) {
        if (requests++ == 0) return HttpReply{503, "busy", "text/plain", {{"Retry-After", "1"}}};
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    // The port is noted and the server stopped, so the first session finds nothing listening and
    // the same address can be served again later.
    const std::uint16_t port = server.port();
    const std::string url = server.url("/api/telemetry/");
    server.stop();

    // The server is away for the first session: its frames wait in the outbox.
    const auto first = framesFrom(0, 3);
    // Four CSV lines means the header plus all three frames, so the frames were received before
    // the session ends.
    const CliRun away = liveSession(db, url, dir, first, [&] { return csvLines(dir) >= 4; });
    EXPECT_EQ(away.exitCode, 0) << away.err;
    EXPECT_NE(away.err.find("Couldn't connect to server"), std::string::npos) << away.err;
    EXPECT_NE(away.err.find("uploads: 0 sent, 3 queued"), std::string::npos) << away.err;
    EXPECT_NE(away.err.find("wait in the outbox"), std::string::npos) << away.err;
    EXPECT_EQ(accepted.size(), 0u);

    // The next session sends them (after one 503) with its own frames.
    server.start(port);
    const auto second = framesFrom(3, 2);
    // Five accepted means the three queued from the first session plus this session's two.
    const CliRun back = liveSession(db, url, dir, second, [&] { return accepted.size() == 5; });
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_NE(back.err.find("uploads: 5 sent, 0 queued"), std::string::npos) << back.err;
    // Each frame maps to 1, so the comparison fails if any frame was lost, or posted twice after
    // the 503 retry.
    std::map<std::string, int> once;
    for (const auto& frames : {first, second})
        for (const Bytes& frame : frames)
            once[upperHex(frame)] = 1;
    EXPECT_EQ(accepted.countByFrame(), once);
    for (const auto& form : accepted.forms) {
        EXPECT_EQ(form.at("source"), "DL0TQ3");
        EXPECT_EQ(form.at("latitude"), "52.5200N");
        // Degrees go out with four decimals and a hemisphere letter: 13.405 becomes "13.4050E".
        EXPECT_EQ(form.at("longitude"), "13.4050E");
        // Twenty-four characters fits a UTC time with milliseconds, "YYYY-MM-DDTHH:MM:SS.mmmZ": 10
        // + 1 + 12 + 1.
        EXPECT_EQ(form.at("timestamp").size(), 24u) << form.at("timestamp");
        EXPECT_EQ(form.at("timestamp").back(), 'Z');
    }

    // Nothing is left for archive upload.
    const CliRun rest = runCli(QStringList{"archive", "upload", "--db", q(db)} + stationArgs(url));
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_EQ(rest.out, "0 sent, 0 refused, 0 without a reception time, 0 left unsent\n");
    EXPECT_EQ(accepted.size(), 5u);
}

TEST(CliUpload, aSessionWithTheServerAwaySaysTheWholeBacklogQueued) {
    TempDir dir;
    const std::string db = dir.file("station.sqlite");
    {
        // An earlier session left more in the outbox than the uploader reads at once.
        std::vector<ArchiveFrame> left;
        for (const Bytes& frame : framesFrom(100, 300)) {
            const std::size_t n = left.size();
            // Frame n is heard at minute 10 + n/60 and second n%60, zero-padded: n = 0 gives
            // 11:10:00.500 and n = 299 gives 11:14:59.500.
            const std::string second = (n % 60 < 10 ? "0" : "") + std::to_string(n % 60);
            left.push_back(heardFrame(
                frame, "2022-02-05 11:" + std::to_string(10 + n / 60) + ":" + second + ".500",
                "127.0.0.1:8001"));
        }
        const auto archive = openOrFail(db);
        ASSERT_TRUE(archive);
        std::string error;
        // These 300 go in as this station's own receptions, so they wait in the outbox for upload.
        ASSERT_TRUE(archive->addOwnReceptions(left, "DL0TQ3", error)) << error;
    }
    HttpServer server([](const HttpRequest&) { return HttpReply{201, "{}"}; });
    const std::string url = server.url("/api/telemetry/");
    server.stop();
    const CliRun away =
        liveSession(db, url, dir, framesFrom(0, 2), [&] { return csvLines(dir) >= 3; });
    EXPECT_EQ(away.exitCode, 0) << away.err;
    // 302 is the 300 left before plus the 2 heard now: the count is the whole backlog, not only
    // the part the uploader reads in one go.
    EXPECT_NE(away.err.find("tq3-cli: uploads: 0 sent, 302 queued"), std::string::npos) << away.err;
}

TEST(CliUpload, archiveUploadSendsOwnRecordingsButNeverImportedFrames) {
    TempDir dir;
    const std::string db = dir.file("station.sqlite");
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        accepted.add(request);
        return HttpReply{201};
    });
    const std::string url = server.url("/sids");
    // The frames from another station and this station's own use index ranges that do not overlap,
    // so the hex of each posted frame tells which group it came from.
    const auto theirs = framesFrom(0, 2), ours = framesFrom(10, 3);
    const std::string other =
        dir.write("other.csv", satnogsLine("2022-02-05 09:00:00", theirs[0]) +
                                   satnogsLine("2022-02-05 09:00:01", theirs[1]));
    // The third capture entry has no timestamp of its own.
    const Bytes capture = captureOf({{"2022-02-05 12:40:36.090", ours[0]},
                                     {"2022-02-05 12:40:46.000", ours[1]},
                                     {"", ours[2]}});
    const std::string own = dir.file("own.kss");
    std::ofstream(own, std::ios::binary)
        .write(reinterpret_cast<const char*>(capture.data()),
               static_cast<std::streamsize>(capture.size()));

    // Frames brought in by archive import are never posted: the upload sends nothing and the
    // server sees no request.
    ASSERT_EQ(runCli({"archive", "import", "--db", q(db), q(other)}).exitCode, 0);
    const CliRun imported =
        runCli(QStringList{"archive", "upload", "--db", q(db)} + stationArgs(url));
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(imported.out, "0 sent, 0 refused, 0 without a reception time, 0 left unsent\n");
    EXPECT_EQ(server.requestCount(), 0u);

    const CliRun sent =
        runCli(QStringList{"archive", "upload", "--db", q(db), "--own", q(own)} + stationArgs(url));
    // The capture's last frame has the time of the timestamp before it.
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out, "3 sent, 0 refused, 0 without a reception time, 0 left unsent\n")
        << sent.err;
    ASSERT_EQ(accepted.size(), 3u);
    EXPECT_EQ(accepted.forms[0].at("timestamp"), "2022-02-05T12:40:36.090Z");
    EXPECT_EQ(accepted.forms[0].at("frame"), upperHex(ours[0]));
    EXPECT_EQ(accepted.forms[1].at("timestamp"), "2022-02-05T12:40:46.000Z");
    EXPECT_EQ(accepted.forms[2].at("timestamp"), "2022-02-05T12:40:46.000Z");
    EXPECT_EQ(accepted.forms[2].at("frame"), upperHex(ours[2]));

    // A server that asks for a long wait is given up on: the run says so and exits 1.
    server.setHandler([](const HttpRequest&) {
        return HttpReply{429, "slow down", "text/plain", {{"Retry-After", "3600"}}};
    });
    const Bytes more = captureOf({{"2022-02-05 13:00:00.000", framesFrom(20, 1)[0]}});
    const std::string later = dir.file("later.kss");
    std::ofstream(later, std::ios::binary)
        .write(reinterpret_cast<const char*>(more.data()),
               static_cast<std::streamsize>(more.size()));
    const CliRun waiting = runCli(
        QStringList{"archive", "upload", "--db", q(db), "--own", q(later)} + stationArgs(url));
    EXPECT_EQ(waiting.exitCode, 1);
    EXPECT_EQ(waiting.out, "0 sent, 0 refused, 0 without a reception time, 1 left unsent\n");
    EXPECT_NE(waiting.err.find("given up for now: HTTP 429: slow down"), std::string::npos)
        << waiting.err;
}

// After a session whose posts did not all go out, the program's advice is to upload its
// capture as own: the capture tells each reception's time in its own words, and each is still
// posted once, at the instant the session heard it.
TEST(CliUpload, aSessionsCaptureUploadedAsOwnPostsEachReceptionOnce) {
    TempDir dir;
    const std::string db = dir.file("station.sqlite");
    AcceptedFrames accepted;
    HttpServer server([&](const HttpRequest& request) {
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const std::uint16_t port = server.port();
    const std::string url = server.url("/api/telemetry/");
    server.stop();
    const auto frames = framesFrom(30, 4);
    // Five CSV lines is the header plus the four frames.
    const CliRun away = liveSession(db, url, dir, frames, [&] { return csvLines(dir) >= 5; });
    ASSERT_EQ(away.exitCode, 0) << away.err;
    EXPECT_NE(away.err.find("uploads: 0 sent, 4 queued"), std::string::npos) << away.err;
    std::vector<std::string> captures;
    // The live session leaves its capture files in the capture folder, named ending in "_tq3.kss".
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().string().ends_with("_tq3.kss")) captures.push_back(entry.path().string());
    ASSERT_FALSE(captures.empty());

    server.start(port);
    QStringList own;
    // Each capture goes after its own --own flag.
    for (const auto& capture : captures)
        own << "--own" << q(capture);
    const CliRun sent =
        runCli(QStringList{"archive", "upload", "--db", q(db)} + own + stationArgs(url));
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    // The four frames are both queued in the outbox and present in the capture, yet each is sent
    // only once.
    EXPECT_EQ(sent.out, "4 sent, 0 refused, 0 without a reception time, 0 left unsent\n");
    std::map<std::string, int> once;
    for (const Bytes& frame : frames)
        once[upperHex(frame)] = 1;
    EXPECT_EQ(accepted.countByFrame(), once);
    // Posted at the instants the session heard them, as its CSV tells them.
    const std::string csv = TempDir::read(dir.file("live.csv"));
    for (const auto& form : accepted.forms) {
        // The first 23 characters stop at the milliseconds; the "T" at index 10 becomes a space to
        // match how the CSV writes times.
        std::string time = form.at("timestamp").substr(0, 23);
        time[10] = ' ';
        EXPECT_NE(csv.find(time), std::string::npos) << form.at("timestamp");
    }
}

TEST(CliUpload, usageErrorsAreOneLineWithAHint) {
    const std::vector<std::string> station{"--upload",    "http://127.0.0.1:1/sids",
                                           "--callsign",  "DL0TQ3",
                                           "--latitude",  "52.5",
                                           "--longitude", "13.4",
                                           "--norad",     "99999"};
    // Builds the arguments as args, then every station pair except the option named by drop, then
    // extra. Dropping lets a case give its own bad value without the good one also being present.
    const auto with = [&](std::vector<std::string> args, const std::string& drop = {},
                          std::vector<std::string> extra = {}) {
        for (std::size_t i = 0; i < station.size(); i += 2)
            if (station[i] != drop) args.insert(args.end(), {station[i], station[i + 1]});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<std::string> live{"--live", "127.0.0.1:8001"};
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {with(live, "--callsign"), "tq3-cli: --upload needs --callsign"},
        {with(live, "--norad"), "tq3-cli: --upload needs --norad"},
        {with(live, "--latitude"), "tq3-cli: --upload needs --latitude"},
        {{"--live", "127.0.0.1:8001", "--callsign", "DL0TQ3"},
         "tq3-cli: --callsign goes with --upload (try 'tq3-cli --help')\n"},
        {with({"--live", "h:1", "--latitude", "90.5"}, "--latitude"),
         "tq3-cli: --latitude takes decimal degrees from -90 to 90 (north positive), not "
         "'90.5' (try 'tq3-cli --help')\n"},
        {with({"--live", "h:1", "--longitude", "east"}, "--longitude"),
         "tq3-cli: --longitude takes decimal degrees from -180 to 180 (east positive), not "
         "'east' (try 'tq3-cli --help')\n"},
        {with({"--live", "h:1", "--norad", "TQ3"}, "--norad"),
         "tq3-cli: --norad takes the satellite's NORAD catalogue number, not 'TQ3' (try "
         "'tq3-cli --help')\n"},
        {with({"--live", "h:1", "--upload", "ftp://x/y"}, "--upload"),
         "tq3-cli: --upload takes the http:// or https:// address of a SiDS server, not "
         "'ftp://x/y' (try 'tq3-cli --help')\n"},
        {with({"--live", "h:1", "--callsign", "DL0 TQ3"}, "--callsign"),
         "tq3-cli: --callsign takes a callsign (letters, digits, - and /), not 'DL0 TQ3' (try "
         "'tq3-cli --help')\n"},
        {with({"in.kss"}), "tq3-cli: --upload requires --live (try 'tq3-cli --help')\n"},
        {with({"archive", "upload"}, "--upload"), "tq3-cli: --upload is required"},
        {with({"archive", "upload"}, "--callsign"), "tq3-cli: --upload needs --callsign"},
        {with({"archive", "upload"}, {}, {"own.kss"}),
         "tq3-cli: archive upload reads no input files, not 'own.kss' (a recording of this "
         "station's own goes after --own) (try 'tq3-cli archive upload --help')\n"},
        {with({"archive", "upload", "--dry-run", "--own", "own.kss"}),
         "tq3-cli: --dry-run changes nothing: --own, --adopt and --requeue do not go with it"},
        {with({"archive", "upload", "--dry-run", "--requeue"}),
         "tq3-cli: --dry-run changes nothing"},
        {with({"archive", "upload", "--station", "club east"}),
         "tq3-cli: --station takes a name of letters, digits and -_./ (up to 64), not 'club "
         "east'"},
        {{"--live", "127.0.0.1:8001", "--station", "club"},
         "tq3-cli: --station goes with --upload or --mqtt (try 'tq3-cli --help')\n"},
        {{"archive", "outbox", "--upload", "http://x/y"}, "tq3-cli: unknown option --upload"},
    };
    // Every case must be a usage error with exit code 2 and exactly one line of output. The
    // message is checked as a prefix, so a message that leaves off its trailing "\n" still matches
    // when the hint follows it.
    for (const auto& c : cases) {
        std::ostringstream out, err;
        const auto result = parseCliArgs(c.args, out, err);
        ASSERT_TRUE(std::holds_alternative<int>(result)) << c.message;
        EXPECT_EQ(std::get<int>(result), 2) << c.message;
        const std::string said = err.str();
        EXPECT_EQ(said.rfind(c.message, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
    // A whole command line: the station's fields and the outbox.
    std::ostringstream out, err;
    // The whole station line, with no --db, parses into options that use the default archive
    // location.
    const auto parsed = parseCliArgs(with(live), out, err);
    ASSERT_TRUE(std::holds_alternative<CliOptions>(parsed)) << err.str();
    const CliOptions& o = std::get<CliOptions>(parsed);
    EXPECT_EQ(o.uploadUrl, "http://127.0.0.1:1/sids");
    EXPECT_EQ(o.callsign, "DL0TQ3");
    EXPECT_DOUBLE_EQ(o.latitudeDeg, 52.5);
    EXPECT_DOUBLE_EQ(o.longitudeDeg, 13.4);
    EXPECT_EQ(o.noradId, "99999");
    EXPECT_EQ(o.archiveLocation, defaultArchiveLocation());
}

TEST(CliUpload, refusalsAreListedShownAsFormsAndRequeuedForTheStationNamed) {
    TempDir dir;
    const std::string db = dir.file("archive.sqlite");
    AcceptedFrames accepted;
    std::atomic<bool> refusing{true};
    HttpServer server([&](const HttpRequest& request) {
        // While refusing is set, every post gets HTTP 400 with a reason, and nothing is recorded
        // as accepted.
        if (refusing) return HttpReply{400, "bad frame", "text/plain"};
        accepted.add(request);
        return HttpReply{201, "{}"};
    });
    const std::string url = server.url("/sids");
    const auto ours = framesFrom(30, 2);
    const Bytes capture =
        captureOf({{"2022-02-05 12:40:36.090", ours[0]}, {"2022-02-05 12:40:37.000", ours[1]}});
    const std::string own = dir.file("own.kss");
    std::ofstream(own, std::ios::binary)
        .write(reinterpret_cast<const char*>(capture.data()),
               static_cast<std::streamsize>(capture.size()));
    // The recordings are filed under the named station club-east, and that is the name later runs
    // must give to reach them.
    const QStringList club = stationArgs(url) + QStringList{"--station", "club-east"};

    const CliRun refused =
        runCli(QStringList{"archive", "upload", "--db", q(db), "--own", q(own)} + club);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "0 sent, 2 refused (HTTP 400: bad frame), 0 without a reception "
                           "time, 0 left unsent\n");
    // The outbox lists rows separated by semicolons with CRLF line ends: per server and station,
    // the waiting, accepted and refused counts, then each refusal reason with how many times it
    // came.
    const std::string listed = "server;station;waiting;accepted;refused;refusals\r\n" +
                               serverKey(url) + ";club-east;0;0;2;HTTP 400: bad frame (2)\r\n";
    const CliRun outbox = runCli({"archive", "outbox", "--db", q(db)});
    EXPECT_EQ(outbox.exitCode, 0) << outbox.err;
    EXPECT_EQ(outbox.out, listed);

    // The forms for another server: every field shown, nothing posted, nothing recorded.
    const std::string elsewhere = server.url("/elsewhere");
    const CliRun dry = runCli(
        QStringList{"archive", "upload", "--db", q(db), "--dry-run", "--station", "club-east"} +
        stationArgs(elsewhere));
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    // Checked from the start of the output: the first form with every field in order; the value
    // after "version=" is left unchecked.
    EXPECT_EQ(dry.out.rfind("# reception 1 of club-east, POST to " + elsewhere +
                                "\nnoradID=99999\n"
                                "source=DL0TQ3\ntimestamp=2022-02-05T12:40:36.090Z\nframe=" +
                                upperHex(ours[0]) +
                                "\nlocator=longLat\nlongitude=13.4050E\nlatitude=52.5200N\n"
                                "version=",
                            0),
              0u)
        << dry.out;
    // A blank line separates one reception's form from the next.
    EXPECT_NE(dry.out.find("\n\n# reception 2 of club-east"), std::string::npos) << dry.out;
    EXPECT_NE(dry.err.find("2 receptions would be posted; nothing was posted or recorded"),
              std::string::npos)
        << dry.err;
    // The only two requests are the refused posts from the first run, so the dry run posted
    // nothing.
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(runCli({"archive", "outbox", "--db", q(db)}).out, listed);
    // A dry run makes no archive either.
    const std::string none = dir.file("none.sqlite");
    // A dry run against an archive file that does not exist fails with exit 1 and does not create
    // the file.
    EXPECT_EQ(
        runCli(QStringList{"archive", "upload", "--db", q(none), "--dry-run"} + stationArgs(url))
            .exitCode,
        1);
    EXPECT_FALSE(std::filesystem::exists(none));

    // Requeued for the station named; another station on the archive has none of them.
    refusing = false;
    // Requeue without --station acts for a station other than club-east, so the refusals stay as
    // they are and nothing is sent.
    const CliRun other =
        runCli(QStringList{"archive", "upload", "--db", q(db), "--requeue"} + stationArgs(url));
    EXPECT_EQ(other.out, "0 sent, 0 refused, 0 without a reception time, 0 left unsent\n")
        << other.err;
    const CliRun again =
        runCli(QStringList{"archive", "upload", "--db", q(db), "--requeue"} + club);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "2 sent, 0 refused, 0 without a reception time, 0 left unsent\n")
        << again.err;
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted.forms[0].at("source"), "DL0TQ3");
    // After the requeue both receptions count as accepted, and the refusal column is empty.
    EXPECT_EQ(runCli({"archive", "outbox", "--db", q(db)}).out,
              "server;station;waiting;accepted;refused;refusals\r\n" + serverKey(url) +
                  ";club-east;0;2;0;\r\n");
}
