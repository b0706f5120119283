#pragma once
// tq3-cli's command line: its options, their help text and the checks of their values.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "monitoring/passes.h"
#include "sources/source_sink.h"

namespace tq3 {

// What one tq3-cli command line asks for.
struct CliOptions {
    enum class Command {
        batch,
        live,
        archiveImport,
        archiveExport,
        archiveSources,
        archivePasses,
        archiveCheck,
        archiveUpload,
        archiveOutbox,
        fetch,
        predict,
        tleUpdate
    };
    Command command = Command::batch;
    int frameType = 1;                  // --type: records of this frame type go to -o
    std::string outputPath;             // -o; empty: stdout ("-" is read as stdout too)
    std::string type2OutputPath;        // --type2-out: type-2 records as well; empty: none
    std::vector<std::string> inputs;    // in the order given; "-" is standard input
    std::optional<InputKind> format;    // --format; none: by the input's name, else its content
    int verbosity = 0;                  // -1 quiet (-q), 0 normal, 1 and more verbose (-v)
    std::string liveEndpoint;           // --live HOST:PORT or serial device path as given
    std::string liveHost;               // its host, without [] around an IPv6 address
    int livePort = 0;                   // its port, 1 .. 65535; 0 for a serial device
    std::string liveDevice;             // the serial device path; empty: a TCP server
    int baud = 9600;                    // --baud, bits per second on the serial device
    std::string captureDirectory;       // --capture-dir; empty: the station's default folder
    int keepCaptureDays = 0;            // --keep-captures: older daily captures go; 0: all kept
    bool outputGiven = false;           // -o was given (with --live, - asks for standard output)
    bool reconnect = false;             // --reconnect
    std::string archiveLocation;        // --db; empty: none (live), the default (archive)
    std::int64_t fromMs = INT64_MIN;    // --from, UTC ms since the epoch; INT64_MIN: unbounded
    std::int64_t toMs = INT64_MAX;      // --to, UTC ms since the epoch; INT64_MAX: unbounded
    bool fromGiven = false;             // --from was given (frames without a time are left out)
    std::string noradId;                // fetch --norad: the satellite's catalogue number (digits)
    std::string apiUrl;                 // fetch --api: the DB's telemetry endpoint
    std::string tokenFile;              // fetch --token-file; empty: the environment's token
    std::int64_t sinceMs = INT64_MIN;   // fetch --since, UTC ms; INT64_MIN: resume from the archive
    std::int64_t untilMs = INT64_MAX;   // fetch --until, UTC ms; INT64_MAX: up to the newest
    int maxPages = 0;                   // fetch --max-pages; 0: every page
    std::string elementSetUrl;          // tle update URL; empty: the public GP service's
    bool toGiven = false;               // --to was given
    // archive passes --gap, minutes: more between receptions starts a new pass
    double gapMinutes = kDefaultPassGapMs / 60'000.0;
    std::string limitsPath; // --limits FILE; empty: limits.ini beside conf.ini
    std::string alarmProgram;     // --on-alarm PROGRAM, run on each alarm; empty: none
    int alarmTimeoutSeconds = 30; // --on-alarm-timeout: its time limit
    // Uploading own receptions over SiDS (--live ... --upload, archive upload).
    std::string uploadUrl;                  // --upload; empty: no uploads
    std::string callsign;                   // --callsign, the station's
    double latitudeDeg = 0;                 // --latitude, north positive
    double longitudeDeg = 0;                // --longitude, east positive
    std::vector<std::string> ownRecordings; // archive upload --own: the station's recordings
    std::string stationName; // --station: the outbox's name of the station; empty: the callsign
    bool adopt = false;      // archive upload --adopt: own receptions of no station become ours
    bool requeue = false;    // archive upload --requeue: this server's refusals wait again
    bool dryRun = false;     // archive upload --dry-run: the forms shown, nothing posted
    std::string configFile;  // --config: the station's configuration; empty: as found
    // predict, archive passes --tle: the station (--latitude, --longitude above) and the orbit
    double altitudeM = 0;       // --altitude, metres above the ellipsoid
    std::string tlePath;        // --tle; predict's default: the kept set of --norad
    double hours = 24;          // predict --hours after --from (default: now)
    double minElevationDeg = 0; // --min-elevation, degrees
    // The MQTT feed of a live session (--mqtt); the password only from a file or the
    // environment, never the command line.
    std::string mqttUrl;          // --mqtt mqtt[s]://[user@]host[:port][/prefix]; empty: none
    std::string mqttPasswordFile; // --mqtt-password-file; empty: TQ3_MQTT_PASSWORD, else none
    int mqttRecordsQos = 0;       // --mqtt-qos: the records' QoS (alarms and link go at 1)
    bool mqttDiscovery = false;   // --mqtt-discovery: Home Assistant discovery messages
};

// Parses tq3-cli's arguments (without the program name), with the settings of the station's
// configuration (see --help) that they leave out. Returns the options to run, or the exit
// status when nothing is to be run: 0 after --help or --version (written to out), 2 after a
// usage error or a configuration that cannot be used, said on err in one line each.
std::variant<CliOptions, int> parseCliArgs(const std::vector<std::string>& args, std::ostream& out,
                                           std::ostream& err);

// UTC ms since the epoch of an ISO 8601 date or date and time as people type it:
// "2022-02-05", "2022-02-05T12:40", "2022-02-05 12:40:00.250", with "Z", " UTC" or an offset
// ("+00:00", "-0500", "+02"), converted to UTC; no offset is UTC. None when it is not that.
std::optional<std::int64_t> parseUtcInstant(std::string_view text);

} // namespace tq3
