/*
 * Fills tq3-cli options from a parsed configuration, using one table whose rows each pair a key
 * with the option it stands for, a bit mask of the commands that read it, a group that narrows
 * when it is read, and a function that copies its value. useConfiguration walks the rows in table
 * order, so a row can depend on what earlier rows filled: the serial device before the TCP keys,
 * UPLOAD_URL and MQTT before the station's fields. After the walk it sorts the configuration's
 * faults into refusals or warnings, then joins a configured host and port into a live endpoint.
 * configurationKeysText and configurationHelp print the same table for the help.
 */
#include "app/cli_configuration.h"

#include <algorithm>
#include <cctype>

#include "archive/archive.h"
#include "station/configuration.h"

namespace tq3 {

namespace {
using Command = CliOptions::Command;

// Each command is one bit, so every enumerator's value must stay below the width of unsigned, or
// the shift is undefined.
constexpr unsigned bit(Command command) {
    return 1u << static_cast<unsigned>(command);
}
constexpr unsigned kLive = bit(Command::live);
// archivePasses is in both kOrbit and kArchive, so one command can match rows of both kinds.
constexpr unsigned kOrbit = bit(Command::predict) | bit(Command::archivePasses);
constexpr unsigned kFetch = bit(Command::fetch);
constexpr unsigned kTle = bit(Command::tleUpdate);
constexpr unsigned kUpload = bit(Command::archiveUpload);
// commandsText prints "archive" only for a row whose mask holds every one of these bits.
constexpr unsigned kArchive = bit(Command::archiveImport) | bit(Command::archiveExport) |
                              bit(Command::archiveSources) | bit(Command::archivePasses) |
                              bit(Command::archiveCheck) | bit(Command::archiveUpload) |
                              bit(Command::archiveOutbox);

// When a key is read at all: always, only by --live without an endpoint (the link), only
// with uploads on (the station's fields: alone they share nothing), or only where passes are
// predicted (predict, archive passes --tle).
enum class KeyGroup { plain, link, station, orbit };

// One row of kConfiguredOptions; a key may take several rows as long as their command masks do not
// overlap, as NORAD_ID, LATITUDE and LONGITUDE do.
struct ConfiguredOption {
    const char* key;
    const char* option; // the option that wins over it
    unsigned commands;  // bit() of each command that reads it
    KeyGroup group;
    // Copies the key's value into the options; false when it has none.
    bool (*apply)(const Configuration&, CliOptions&);
};

// True for a two-letter value that is "no" in any case ("NO", "No", "nO", "no"); "none" or "N" are
// archive locations like any other.
bool switchedOff(const std::string& archive) {
    return archive.size() == 2 && std::toupper(static_cast<unsigned char>(archive[0])) == 'N' &&
           std::toupper(static_cast<unsigned char>(archive[1])) == 'O';
}

// Leaves option untouched when the key has no value; the result decides whether the row's option
// goes into ConfigurationUse::filled.
template <typename T> bool copied(const std::optional<T>& value, T& option) {
    if (value) option = *value;
    return value.has_value();
}

// Which keys each command reads, in the order they are applied: the serial device before
// the TCP server, the upload address before the station's fields.
const ConfiguredOption kConfiguredOptions[] = {
    {"SERIAL_PORT", "--live", kLive, KeyGroup::link,
     [](const Configuration& c, CliOptions& o) {
         // Without a serial port the row reports nothing filled, and TCP_SERVER and TCP_PORT may
         // apply instead.
         if (!c.serialPort) return false;
         // The device becomes the endpoint too, so the host-and-port joining at the end is
         // skipped; a non-empty liveDevice then lets SERIAL_BAUD apply and stops the TCP rows,
         // which is why this row comes first.
         o.liveEndpoint = o.liveDevice = *c.serialPort;
         return true;
     }},
    {"SERIAL_BAUD", "--baud", kLive, KeyGroup::link,
     [](const Configuration& c, CliOptions& o) {
         // A baud rate is taken only once a serial device was configured.
         return !o.liveDevice.empty() && copied(c.serialBaud, o.baud);
     }},
    {"TCP_SERVER", "--live", kLive, KeyGroup::link,
     [](const Configuration& c, CliOptions& o) {
         // Only when no serial device was taken by the row above.
         return o.liveDevice.empty() && copied(c.tcpServer, o.liveHost);
     }},
    {"TCP_PORT", "--live", kLive, KeyGroup::link,
     [](const Configuration& c, CliOptions& o) {
         return o.liveDevice.empty() && copied(c.tcpPort, o.livePort);
     }},
    {"TCP_RECONNECT", "--reconnect", kLive, KeyGroup::link,
     [](const Configuration& c, CliOptions& o) {
         // The key can only turn reconnecting on; a false value leaves o.reconnect as it was and
         // fills nothing.
         if (!c.tcpReconnect.value_or(false)) return false;
         o.reconnect = true;
         return true;
     }},
    // ARCHIVE=NO: a live session keeps no archive, the archive commands read the default one.
    {"ARCHIVE", "--db", kLive | kArchive | kFetch, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) {
         // A missing value or ARCHIVE=NO leaves archiveLocation as it was and does not mark --db
         // as filled.
         if (!c.archive || switchedOff(*c.archive)) return false;
         o.archiveLocation = normalArchiveLocation(*c.archive);
         return true;
     }},
    {"CAPTURE_PATH", "--capture-dir", kLive, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) {
         return copied(c.captureFolder, o.captureDirectory);
     }},
    {"CAPTURE_KEEP_DAYS", "--keep-captures", kLive, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) {
         return copied(c.captureKeepDays, o.keepCaptureDays);
     }},
    {"UPLOAD_URL", "--upload", kLive | kUpload, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) { return copied(c.uploadUrl, o.uploadUrl); }},
    // Before STATION: the feed's prefix and device are named after the station.
    {"MQTT", "--mqtt", kLive, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) { return copied(c.mqttUrl, o.mqttUrl); }},
    {"MQTT_PASSWORD_FILE", "--mqtt-password-file", kLive, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) {
         return copied(c.mqttPasswordFile, o.mqttPasswordFile);
     }},
    {"MQTT_DISCOVERY", "--mqtt-discovery", kLive, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) {
         if (!c.mqttDiscovery.value_or(false)) return false;
         o.mqttDiscovery = true;
         return true;
     }},
    {"CALLSIGN", "--callsign", kLive | kUpload, KeyGroup::station,
     [](const Configuration& c, CliOptions& o) { return copied(c.callsign, o.callsign); }},
    {"LATITUDE", "--latitude", kLive | kUpload, KeyGroup::station,
     [](const Configuration& c, CliOptions& o) { return copied(c.latitude, o.latitudeDeg); }},
    {"LONGITUDE", "--longitude", kLive | kUpload, KeyGroup::station,
     [](const Configuration& c, CliOptions& o) { return copied(c.longitude, o.longitudeDeg); }},
    {"NORAD_ID", "--norad", kLive | kUpload, KeyGroup::station,
     [](const Configuration& c, CliOptions& o) { return copied(c.noradId, o.noradId); }},
    {"NORAD_ID", "--norad", kFetch | kTle, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) { return copied(c.noradId, o.noradId); }},
    {"LATITUDE", "--latitude", kOrbit, KeyGroup::orbit,
     [](const Configuration& c, CliOptions& o) { return copied(c.latitude, o.latitudeDeg); }},
    {"LONGITUDE", "--longitude", kOrbit, KeyGroup::orbit,
     [](const Configuration& c, CliOptions& o) { return copied(c.longitude, o.longitudeDeg); }},
    {"ALTITUDE", "--altitude", kOrbit, KeyGroup::orbit,
     [](const Configuration& c, CliOptions& o) { return copied(c.altitude, o.altitudeM); }},
    {"NORAD_ID", "--norad", kOrbit, KeyGroup::orbit,
     [](const Configuration& c, CliOptions& o) { return copied(c.noradId, o.noradId); }},
    {"STATION", "--station", kLive | kUpload, KeyGroup::station,
     [](const Configuration& c, CliOptions& o) { return copied(c.stationName, o.stationName); }},
    {"LIMITS", "--limits", kLive | bit(Command::archivePasses) | bit(Command::archiveCheck),
     KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) { return copied(c.limitsFile, o.limitsPath); }},
    {"ON_ALARM", "--on-alarm", kLive, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) { return copied(c.alarmProgram, o.alarmProgram); }},
    {"ON_ALARM_TIMEOUT", "--on-alarm-timeout", kLive, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) {
         return copied(c.alarmTimeout, o.alarmTimeoutSeconds);
     }},
    {"TOKEN_FILE", "--token-file", kFetch, KeyGroup::plain,
     [](const Configuration& c, CliOptions& o) { return copied(c.tokenFile, o.tokenFile); }},
};

// The commands of a row, as the help names them.
std::string commandsText(unsigned commands) {
    // Example: a mask of kLive | kArchive | kFetch gives "--live, archive, fetch"; kOrbit gives
    // "archive passes, predict".
    std::vector<std::string> names;
    if (commands & kLive) names.emplace_back("--live");
    if ((commands & kArchive) == kArchive) {
        names.emplace_back("archive");
    } else {
        for (const auto& [command, name] : {std::pair{Command::archivePasses, "archive passes"},
                                            {Command::archiveCheck, "archive check"},
                                            {Command::archiveUpload, "archive upload"},
                                            {Command::predict, "predict"}})
            if (commands & bit(command)) names.emplace_back(name);
    }
    if (commands & kFetch) names.emplace_back("fetch");
    if (commands & kTle) names.emplace_back("tle update");
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Always adds at least one blank, so a text as wide as the column or wider still stays apart from
// the next one: "MQTT_PASSWORD_FILE" at width 16 comes out 19 characters long.
std::string padded(std::string text, std::size_t width) {
    text.resize(std::max(text.size() + 1, width), ' ');
    return text;
}
} // namespace

ConfigurationUse useConfiguration(const Configuration& config, CliOptions& o,
                                  const std::function<bool(const std::string&)>& given) {
    ConfigurationUse use;
    // Taken before the walk: the SERIAL_PORT row sets liveEndpoint, and reading it afresh would
    // stop SERIAL_BAUD and TCP_RECONNECT.
    const bool endpointGiven = !o.liveEndpoint.empty();
    const unsigned command = bit(o.command);
    // Whether the command reads the row's key now (its option not given).
    const auto reads = [&](const ConfiguredOption& row) {
        // A row of another command is never read.
        if (!(row.commands & command)) return false;
        if (row.group == KeyGroup::link && endpointGiven) return false;
        // STATION also names the MQTT feed's topics.
        if (row.group == KeyGroup::station && o.uploadUrl.empty() &&
            !(o.command == Command::live && !o.mqttUrl.empty() &&
              row.key == std::string("STATION")))
            return false;
        // Orbit rows serve predict, and archive passes only when a TLE file was given.
        if (row.group == KeyGroup::orbit && o.command != Command::predict && o.tlePath.empty())
            return false;
        // A serial TNC stands instead of the KISS server.
        const std::string key = row.key;
        // Checks the configuration, not the options, so TCP keys stand aside whenever SERIAL_PORT
        // is set.
        if (config.serialPort && (key == "TCP_SERVER" || key == "TCP_PORT")) return false;
        // The endpoint's keys stand for --live's value: endpointGiven told of it.
        return std::string(row.option) == "--live" || !given(row.option);
    };
    for (const ConfiguredOption& row : kConfiguredOptions)
        if (reads(row) && row.apply(config, o)) use.filled.insert(row.option);
    // reads() runs again here after the walk, on options the rows may have changed: a fault in a
    // station key counts as read once UPLOAD_URL filled uploadUrl.
    for (const ConfigurationProblem& fault : config.faults) {
        // A later good setting of the key stands: the fault is only warned about.
        const bool read = !fault.superseded &&
                          std::any_of(std::begin(kConfiguredOptions), std::end(kConfiguredOptions),
                                      [&](const ConfiguredOption& row) {
                                          return fault.key == row.key && reads(row);
                                      });
        // A refusal for a key the command reads stops the command, as the help text says; every
        // other fault is only a warning.
        if (read)
            use.refusals.push_back(fault.where + ": " + fault.reason);
        else
            use.warnings.push_back(fault.where + " ignored, " + fault.reason);
    }
    // Only a configured TCP half reaches here: no endpoint was given and no serial device was
    // taken.
    if (o.command == Command::live && !endpointGiven && o.liveDevice.empty() &&
        (!o.liveHost.empty() || o.livePort != 0)) {
        if (o.liveHost.empty() || o.livePort == 0) {
            // A half endpoint whose other half was refused is said once, by that refusal.
            if (!use.refusals.empty()) return use;
            // Example: a TCP_SERVER without a TCP_PORT gives "TCP_SERVER needs TCP_PORT for a live
            // session".
            use.refusals.push_back(std::string(o.liveHost.empty() ? "TCP_PORT" : "TCP_SERVER") +
                                   " needs " + (o.liveHost.empty() ? "TCP_SERVER" : "TCP_PORT") +
                                   " for a live session");
        } else {
            const bool v6 = o.liveHost.find(':') != std::string::npos;
            o.liveEndpoint =
                (v6 ? "[" + o.liveHost + "]" : o.liveHost) + ":" + std::to_string(o.livePort);
        }
    }
    return use;
}

// Ignores the groups, so the orbit rows are listed for archive passes even though they are read
// there only with a TLE file; archive check gives "ARCHIVE (--db), LIMITS (--limits)".
std::string configurationKeysText(CliOptions::Command command) {
    std::string text;
    for (const ConfiguredOption& row : kConfiguredOptions)
        if (row.commands & bit(command))
            text += (text.empty() ? "" : ", ") + std::string(row.key) + " (" + row.option + ")";
    return text;
}

// One line per row, so a key with several rows, such as NORAD_ID, is listed once per row, with the
// group note and commands of that row.
std::string configurationHelp() {
    std::string text =
        "Configuration: --config FILE (any command), else $CONFIGURATION_DIRECTORY/station.conf\n"
        "when systemd names that folder, else conf.ini where the window finds it (beside the\n"
        "program, else $XDG_CONFIG_HOME/tq3), when there; tq3-cli never makes one. Environment\n"
        "variables TQ3_<KEY> (TQ3_UPLOAD_URL ...) go over the file, options on the command line\n"
        "over both. A bad value of a key the command reads stops it (status 2); a fault in a key\n"
        "it does not read, or an unknown key, is warned about. The keys each command reads:\n";
    for (const ConfiguredOption& row : kConfiguredOptions) {
        std::string option = row.option;
        // The group's note on when the key is read goes beside the option, since the command list
        // alone does not show it.
        if (row.group == KeyGroup::link) option += " (no endpoint)";
        if (row.group == KeyGroup::station) option += " (uploads)";
        if (row.group == KeyGroup::orbit) option += " (passes)";
        text += "  " + padded(row.key, 16) + padded(option, 28) + commandsText(row.commands) + "\n";
    }
    return text;
}

} // namespace tq3
