#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/cli_options.h"
#include "places/user_places.h"
#include "station/configuration.h"
#include "station/station_configuration.h"
#include "tests/scoped_environment.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::ScopedEnvironment;
using test::TempDir;

namespace {
// The user's folders in a temporary directory, with no service folder and no TQ3_ setting
// of the machine's leaking in.
class IsolatedUser {
public:
    IsolatedUser() {
        environment.set("XDG_CONFIG_HOME", dir.file("config"));
        environment.set("XDG_DATA_HOME", dir.file("data"));
        environment.set("CONFIGURATION_DIRECTORY", std::nullopt);
        for (const std::string& key : configurationKeys())
            environment.set("TQ3_" + key, std::nullopt);
    }
    TempDir dir;
    ScopedEnvironment environment;
};

struct Parsed {
    std::optional<CliOptions> options;
    int status = 0;
    std::string out, err;
};

Parsed parse(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    auto result = parseCliArgs(args, out, err);
    Parsed parsed;
    if (auto* options = std::get_if<CliOptions>(&result))
        parsed.options = std::move(*options);
    else
        parsed.status = std::get<int>(result);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}
} // namespace

// Each key: the file's value, the environment's over it, the command line's over both.
TEST(CliConfiguration, theCommandLineWinsOverTheEnvironmentWhichWinsOverTheFile) {
    struct Case {
        std::string key;
        std::vector<std::string> command; // the command line without the option
        std::string option;
        std::string file, environment, commandLine; // three values of the key
        std::string (*field)(const CliOptions&);
    };
    const std::vector<Case> cases = {
        {"ARCHIVE",
         {"archive", "sources"},
         "--db",
         "/srv/a.sqlite",
         "/srv/b.sqlite",
         "/srv/c.sqlite",
         [](const CliOptions& o) { return o.archiveLocation; }},
        {"CAPTURE_PATH",
         {"--live", "127.0.0.1:8001"},
         "--capture-dir",
         "/srv/a",
         "/srv/b",
         "/srv/c",
         [](const CliOptions& o) { return o.captureDirectory; }},
        {"LIMITS",
         {"archive", "check"},
         "--limits",
         "/srv/a.ini",
         "/srv/b.ini",
         "/srv/c.ini",
         [](const CliOptions& o) { return o.limitsPath; }},
        {"ON_ALARM",
         {"--live", "127.0.0.1:8001"},
         "--on-alarm",
         "/srv/a",
         "/srv/b",
         "/srv/c",
         [](const CliOptions& o) { return o.alarmProgram; }},
        {"ON_ALARM_TIMEOUT",
         {"--live", "127.0.0.1:8001"},
         "--on-alarm-timeout",
         "5",
         "60",
         "3600",
         [](const CliOptions& o) { return std::to_string(o.alarmTimeoutSeconds); }},
        {"NORAD_ID",
         {"fetch"},
         "--norad",
         "11",
         "22",
         "33",
         [](const CliOptions& o) { return o.noradId; }},
        {"MQTT",
         {"--live", "127.0.0.1:8001"},
         "--mqtt",
         "mqtt://a.lan",
         "mqtts://ops@b.lan:8884/x",
         "mqtt://c.lan/site",
         [](const CliOptions& o) { return o.mqttUrl; }},
        {"MQTT_PASSWORD_FILE",
         {"--live", "127.0.0.1:8001", "--mqtt", "mqtt://ops@a.lan"},
         "--mqtt-password-file",
         "/srv/a.pw",
         "/srv/b.pw",
         "/srv/c.pw",
         [](const CliOptions& o) { return o.mqttPasswordFile; }},
        {"TOKEN_FILE",
         {"fetch", "--norad", "1"},
         "--token-file",
         "/srv/a",
         "/srv/b",
         "/srv/c",
         [](const CliOptions& o) { return o.tokenFile; }},
    };
    for (const Case& c : cases) {
        IsolatedUser user;
        const std::string file =
            user.dir.write("station.conf", std::string(c.key + "=" + c.file + "\n"));
        std::vector<std::string> args = c.command;
        args.insert(args.end(), {"--config", file});
        const Parsed fromFile = parse(args);
        ASSERT_TRUE(fromFile.options) << c.key << ": " << fromFile.err;
        EXPECT_EQ(c.field(*fromFile.options), c.file) << c.key;

        user.environment.set("TQ3_" + c.key, c.environment);
        const Parsed fromEnvironment = parse(args);
        ASSERT_TRUE(fromEnvironment.options) << c.key << ": " << fromEnvironment.err;
        EXPECT_EQ(c.field(*fromEnvironment.options), c.environment) << c.key;

        args.insert(args.end(), {c.option, c.commandLine});
        const Parsed fromCommandLine = parse(args);
        ASSERT_TRUE(fromCommandLine.options) << c.key << ": " << fromCommandLine.err;
        EXPECT_EQ(c.field(*fromCommandLine.options), c.commandLine) << c.key;
    }
}

// An MQTT feed names its topics after STATION without uploads; a broker address with a
// password in it is refused without showing it.
TEST(CliConfiguration, theMqttFeedTakesTheStationNameAndNoPasswordInItsAddress) {
    IsolatedUser user;
    const std::string file =
        user.dir.write("station.conf", std::string("MQTT=mqtt://ops@broker.lan\nSTATION=roof.west\n"
                                                   "MQTT_DISCOVERY=YES\n"));
    const Parsed parsed = parse({"--live", "127.0.0.1:8001", "--config", file});
    ASSERT_TRUE(parsed.options) << parsed.err;
    EXPECT_EQ(parsed.options->stationName, "roof.west");
    EXPECT_TRUE(parsed.options->mqttDiscovery);
    const std::string secret =
        user.dir.write("secret.conf", std::string("MQTT=mqtt://ops:s3cr3t@broker.lan\n"));
    const Parsed refused = parse({"--live", "127.0.0.1:8001", "--config", secret});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("MQTT="), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("s3cr3t"), std::string::npos) << refused.err;
}

// The upload's five fields from the file, one of them from the environment, and the file's
// server replaced on the command line; the station's fields alone turn nothing on.
TEST(CliConfiguration, uploadsTakeTheStationFieldsFromEachLayer) {
    IsolatedUser user;
    const std::string station = "UPLOAD_URL=https://sids.example/api/telemetry/\n"
                                "CALLSIGN=dl0tq3\nLATITUDE=52.5\nLONGITUDE=13.4\n"
                                "NORAD_ID=99999\nSTATION=roof.west\n";
    const std::string file = user.dir.write("station.conf", station);
    user.environment.set("TQ3_LATITUDE", "-33.9");
    const Parsed live = parse({"--live", "127.0.0.1:8001", "--config", file, "--upload",
                               "http://127.0.0.1:9/x", "--callsign", "N0CALL"});
    ASSERT_TRUE(live.options) << live.err;
    EXPECT_EQ(live.options->uploadUrl, "http://127.0.0.1:9/x");
    EXPECT_EQ(live.options->callsign, "N0CALL");
    EXPECT_EQ(live.options->latitudeDeg, -33.9);
    EXPECT_EQ(live.options->longitudeDeg, 13.4);
    EXPECT_EQ(live.options->noradId, "99999");
    EXPECT_EQ(live.options->stationName, "roof.west");
    EXPECT_FALSE(live.options->archiveLocation.empty()); // the outbox: the default archive

    const Parsed upload = parse({"archive", "upload", "--config", file});
    ASSERT_TRUE(upload.options) << upload.err;
    EXPECT_EQ(upload.options->uploadUrl, "https://sids.example/api/telemetry/");
    EXPECT_EQ(upload.options->callsign, "DL0TQ3");

    const std::string fieldsOnly =
        user.dir.write("fields.conf", std::string("CALLSIGN=DL0TQ3\nLATITUDE=52.5\n"));
    const Parsed quiet = parse({"--live", "127.0.0.1:8001", "--config", fieldsOnly});
    ASSERT_TRUE(quiet.options) << quiet.err;
    EXPECT_TRUE(quiet.options->uploadUrl.empty());
    EXPECT_TRUE(quiet.options->callsign.empty());

    // (TQ3_LATITUDE stands for the latitude.)
    const std::string missing = user.dir.write(
        "missing.conf", std::string("UPLOAD_URL=https://sids.example/x\nCALLSIGN=DL0TQ3\n"));
    const Parsed incomplete = parse({"--live", "127.0.0.1:8001", "--config", missing});
    EXPECT_EQ(incomplete.status, 2);
    EXPECT_EQ(incomplete.err.rfind("tq3-cli: the configuration's UPLOAD_URL needs --longitude", 0),
              0u)
        << incomplete.err;
}

// --live without an endpoint: the serial TNC when one is named, else the KISS server; an
// endpoint on the command line leaves the link's keys unread.
TEST(CliConfiguration, liveWithoutAnEndpointTakesTheLinkFromTheConfiguration) {
    struct Case {
        std::string text;
        std::vector<std::string> extra;
        std::string endpoint, host, device;
        int port, baud;
        bool reconnect;
    };
    const std::vector<Case> cases = {
        {"TCP_SERVER=kiss.example\nTCP_PORT=8100\nTCP_RECONNECT=YES\n",
         {},
         "KISS.EXAMPLE:8100",
         "KISS.EXAMPLE",
         "",
         8100,
         9600,
         true},
        {"TCP_SERVER=::1\nTCP_PORT=8001\n", {}, "[::1]:8001", "::1", "", 8001, 9600, false},
        {"TCP_SERVER=kiss.example\nTCP_PORT=8100\nSERIAL_PORT=/dev/serial/by-id/usb-TNC\n"
         "SERIAL_BAUD=19200\n",
         {},
         "/dev/serial/by-id/usb-TNC",
         "",
         "/dev/serial/by-id/usb-TNC",
         0,
         19200,
         false},
        {"SERIAL_PORT=/dev/ttyUSB1\nSERIAL_BAUD=19200\n",
         {"--baud", "38400"},
         "/dev/ttyUSB1",
         "",
         "/dev/ttyUSB1",
         0,
         38400,
         false},
        {"TCP_SERVER=kiss.example\nTCP_PORT=8100\nTCP_RECONNECT=YES\nSERIAL_BAUD=19200\n",
         {"--live", "127.0.0.1:8001"},
         "127.0.0.1:8001",
         "127.0.0.1",
         "",
         8001,
         9600,
         false},
    };
    for (const Case& c : cases) {
        IsolatedUser user;
        const std::string file = user.dir.write("station.conf", c.text);
        std::vector<std::string> args = {"--config", file};
        if (c.extra.empty() || c.extra.front() != "--live") args.insert(args.begin(), "--live");
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Parsed parsed = parse(args);
        ASSERT_TRUE(parsed.options) << c.text << parsed.err;
        const CliOptions& o = *parsed.options;
        EXPECT_EQ(o.command, CliOptions::Command::live) << c.text;
        EXPECT_EQ(o.liveEndpoint, c.endpoint) << c.text;
        EXPECT_EQ(o.liveHost, c.host) << c.text;
        EXPECT_EQ(o.livePort, c.port) << c.text;
        EXPECT_EQ(o.liveDevice, c.device) << c.text;
        EXPECT_EQ(o.baud, c.baud) << c.text;
        EXPECT_EQ(o.reconnect, c.reconnect) << c.text;
        EXPECT_EQ(parsed.err, "") << c.text;
    }
}

// A named file that cannot be read, a bad value of a key the command reads, a link that is
// only half there: one line each and status 2 (UNKNOWN for the check). Faults in keys the
// command does not read and unknown keys are warned about, and the command goes on.
TEST(CliConfiguration, faultsTheCommandReadsStopItOthersAreWarnedAbout) {
    IsolatedUser user;
    const std::string aFile = user.dir.write("a_file", std::string("x"));
    struct Case {
        std::vector<std::string> args; // "CONF": the file holding text
        std::string text;
        int status; // -1: the options are returned
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--live", "--config", "/nonexistent/station.conf"},
         "",
         2,
         "tq3-cli: /nonexistent/station.conf could not be read (No such file or directory)\n"},
        {{"archive", "export", "--config", aFile + "/station.conf"},
         "",
         2,
         "tq3-cli: " + aFile + "/station.conf could not be read (Not a directory)\n"},
        {{"archive", "check", "--config", "/nonexistent/station.conf"},
         "",
         3,
         "tq3-cli: /nonexistent/station.conf could not be read (No such file or directory)\n"},
        {{"--live", "--config", "CONF"},
         "TCP_SERVER=localhost\nTCP_PORT=99999\n",
         2,
         "tq3-cli: CONF line 2: not a port number: TCP_PORT=99999\n"},
        {{"--live", "--config", "CONF"},
         "TCP_SERVER=localhost\n",
         2,
         "tq3-cli: TCP_SERVER needs TCP_PORT for a live session\n"},
        // The serial TNC stands instead of the server: its keys are not read.
        {{"--live", "--config", "CONF"},
         "TCP_PORT=99999\nSERIAL_PORT=/dev/ttyUSB0\n",
         -1,
         "tq3-cli: CONF line 1 ignored, not a port number: TCP_PORT=99999\n"},
        {{"--live", "127.0.0.1:8001", "--config", "CONF"},
         "ON_ALARM_TIMEOUT=0\n",
         2,
         "tq3-cli: CONF line 1: not a number of seconds from 1 to 3600: ON_ALARM_TIMEOUT=0\n"},
        {{"--live", "127.0.0.1:8001", "--config", "CONF"},
         "ARCHIVE=postgresq://tq3:secret@db/tq3\n",
         2,
         "tq3-cli: CONF line 1: postgresq:... is neither a file path nor a postgresql:// URL\n"},
        {{"--live", "127.0.0.1:8001", "--config", "CONF"},
         "UPLOAD_URL=ftp://sids.example/\nCALLSIGN=DL0TQ3\n",
         2,
         "tq3-cli: CONF line 1: not an http:// or https:// address: "
         "UPLOAD_URL=ftp://sids.example/\n"},
        {{"--live", "127.0.0.1:8001", "--config", "CONF"},
         "UPLOAD_URL=http://sids.example/\nCALLSIGN=DL0TQ3\nLATITUDE=52.5\nLONGITUDE=200\n"
         "NORAD_ID=1\n",
         2,
         "tq3-cli: CONF line 4: not decimal degrees from -180 to 180: LONGITUDE=200\n"},
        // The command line's value stands where the file's could not be read.
        {{"--live", "127.0.0.1:8001", "--config", "CONF", "--db", "/srv/a.sqlite"},
         "ARCHIVE=postgresq://db/tq3\n",
         -1,
         "tq3-cli: CONF line 1 ignored, postgresq:... is neither a file path nor a "
         "postgresql:// URL\n"},
        // A later good line of the key stands.
        {{"--live", "--config", "CONF"},
         "TCP_SERVER=h\nTCP_PORT=x\nTCP_PORT=8001\n",
         -1,
         "tq3-cli: CONF line 2 ignored, not a port number: TCP_PORT=x\n"},
        {{"archive", "sources", "--config", "CONF"},
         "TCP_PORT=99999\nFROB=1\nLONGITUDE=200\nALTITUDE=high\n",
         -1,
         "tq3-cli: CONF line 1 ignored, not a port number: TCP_PORT=99999\n"
         "tq3-cli: CONF line 2 ignored, unknown key FROB\n"
         "tq3-cli: CONF line 3 ignored, not decimal degrees from -180 to 180: LONGITUDE=200\n"
         "tq3-cli: CONF line 4 ignored, not metres above sea level from -500 to 9000: "
         "ALTITUDE=high\n"},
    };
    for (const Case& c : cases) {
        const std::string conf = user.dir.write("station.conf", c.text);
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string("CONF"), conf);
        std::string err = c.err;
        for (std::size_t at; (at = err.find("CONF")) != std::string::npos;)
            err.replace(at, 4, conf);
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.options ? -1 : parsed.status, c.status) << c.text;
        EXPECT_EQ(parsed.err, err) << c.text;
        EXPECT_EQ(parsed.err.find("secret"), std::string::npos);
    }
}

// The service's folder from systemd, else the user's conf.ini (never made), else nothing; the
// environment alone serves too.
TEST(CliConfiguration, theFileIsFoundWhereTheServiceOrTheWindowKeepsIt) {
    IsolatedUser user;
    const std::string nowhere = user.dir.file("config/tq3/conf.ini");
    EXPECT_EQ(parse({"archive", "sources"}).options->archiveLocation,
              user.dir.file("data/tq3/archive.sqlite"));
    EXPECT_FALSE(std::filesystem::exists(nowhere)); // tq3-cli makes no conf.ini

    std::filesystem::create_directories(user.dir.file("config/tq3"));
    user.dir.write("config/tq3/conf.ini", std::string("ARCHIVE=/srv/user.sqlite\n"));
    EXPECT_EQ(parse({"archive", "sources"}).options->archiveLocation, "/srv/user.sqlite");

    std::filesystem::create_directories(user.dir.file("etc"));
    user.dir.write("etc/station.conf", std::string("ARCHIVE=/srv/station.sqlite\n"));
    user.environment.set("CONFIGURATION_DIRECTORY", user.dir.file("etc") + ":/elsewhere");
    EXPECT_EQ(parse({"archive", "sources"}).options->archiveLocation, "/srv/station.sqlite");

    user.environment.set("TQ3_ARCHIVE", "/srv/environment.sqlite");
    EXPECT_EQ(parse({"archive", "sources"}).options->archiveLocation, "/srv/environment.sqlite");
}

// The window's reader and tq3-cli's take the same text to the same settings.
TEST(CliConfiguration, windowAndCliReadTheSameConfiguration) {
    IsolatedUser user;
    const std::string text =
        "TCP_SERVER=kiss.example\r\nTCP_PORT=8100\r\nSERIAL_PORT=/dev/"
        "ttyUSB0\r\nSERIAL_BAUD=19200\n"
        "TCP_RECONNECT=yes\nARCHIVE=/srv/Tq3/archive.sqlite\nCAPTURE_PATH=/srv/Captures\n"
        "UPLOAD_URL=https://sids.example/Api/\nCALLSIGN=dl0tq3\nLATITUDE=52.5\nLONGITUDE=-13.4\n"
        "NORAD_ID=0099999\nSTATION=Roof\nALTITUDE=35.5\nLIMITS=/etc/Tq3/limits.ini\n"
        "TOKEN_FILE=/etc/Tq3/token\nCAPTURE_KEEP_DAYS=90\nIMAGE_PATH=/srv/Shots/\n"
        "SCREENSHOT=NO\nTCP_AUTOCONNECT=YES\nTCP_PORT=0\n";
    std::filesystem::create_directories(user.dir.file("config/tq3"));
    const std::string file = user.dir.write("config/tq3/conf.ini", text);
    const StartConfiguration window =
        readStartConfiguration({}, UserEnvironment::fromProcess(), user.dir.file("no-samples"));
    ASSERT_EQ(window.fault, "");
    ASSERT_EQ(window.file, file);
    const StationConfiguration cli = readStationConfiguration(
        {}, {}, UserEnvironment::fromProcess(), [](const std::string&) { return nullptr; });
    ASSERT_EQ(cli.file, file);
    Configuration windows = window.config, clis = cli.config;
    EXPECT_EQ(windows.problems,
              std::vector<std::string>{"conf.ini line 21 ignored, not a port number: TCP_PORT=0"});
    ASSERT_EQ(clis.faults.size(), 1u);
    EXPECT_EQ(clis.faults[0].where, file + " line 21");
    EXPECT_EQ(clis.faults[0].reason, windows.faults[0].reason);
    windows.problems.clear();
    windows.faults.clear();
    clis.problems.clear();
    clis.faults.clear();
    EXPECT_TRUE(windows == clis);
    EXPECT_EQ(clis.noradId, "99999");
    EXPECT_EQ(clis.stationName, "Roof");
    EXPECT_EQ(clis.altitude, 35.5);
    EXPECT_EQ(clis.captureKeepDays, 90);
    EXPECT_EQ(clis.tokenFile, "/etc/Tq3/token");
    EXPECT_EQ(clis.limitsFile, "/etc/Tq3/limits.ini");
}
