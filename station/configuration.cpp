/*
 * Turns KEY=VALUE configuration text, and TQ3_-prefixed environment variables, into a
 * Configuration. Each line is split at its first '=', and the key is upper-cased and looked up in
 * one table of rules. Each rule's reader writes a configuration field or returns why the value was
 * refused. readSetting records refusals as problems and faults, and once a later value for a key
 * is taken it marks that key's earlier faults superseded. A Reading carries the server and port
 * seen so far so the endpoint text follows them, and finishEndpoint runs after every pass so a
 * serial port replaces the TCP endpoint text.
 */
#include "station/configuration.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "archive/archive.h"
#include "exchange/station_fields.h"
#include "mqtt/mqtt_target.h"
#include "network/url_text.h"
#include "places/user_places.h"
#include "sources/input_files.h"
#include "sources/link_transport.h"

namespace tq3 {

namespace {
// Only spaces are trimmed, so tabs stay part of a key or value. "  ab c " gives "ab c", and
// all-space text gives empty.
std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values.
std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::optional<int> portNumber(std::string_view text) {
    int port = 0;
    // from_chars accepts no '+' or blanks, and the end check catches early stops, so "80x" and
    // empty text are refused, as are 0 and 65536.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// A whole number from low to high, all of text; none otherwise.
std::optional<int> wholeNumberIn(std::string_view text, int low, int high) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Example: wholeNumberIn("3601", 1, 3600) is none, and "-5" is none for any low of 1.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < low ||
        number > high)
        return std::nullopt;
    return number;
}

// Lines end at CR, CR LF or LF: files edited here end their lines with LF alone.
std::vector<std::string_view> configurationLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Text without a final line ending still yields its last line, and a final ending adds no
        // empty line.
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // Only an LF straight after a CR is folded in, so "a\r\n\nb" gives "a", "" and "b". Blank
        // lines are kept so message line numbers count them.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}
} // namespace

namespace {
// One KEY=VALUE setting as read.
struct Setting {
    // A view into the caller's text, so a Setting is valid only during the readSetting call it is
    // made for.
    std::string_view raw; // the value as written, blanks around it dropped
    // Upper-casing makes "yes" and "Yes" equal "YES"; paths and URLs use raw instead, so their
    // case is kept.
    std::string value;    // upper-cased
    std::string line;     // the whole line, for the problem's text
    std::string_view key; // as written
};

// What the readers build up: the endpoint text follows the server and port read so far.
struct Reading {
    // The configuration being filled; readers write its fields directly.
    Configuration& config;
    // The last TCP_SERVER and TCP_PORT texts taken, so whichever of the two comes second completes
    // the endpoint text.
    std::string host, port;
};

// Reads one key's value into the configuration; the reason it is not taken, or none.
using KeyReader = std::optional<std::string> (*)(Reading&, const Setting&);

template <typename T>
std::optional<std::string> stationField(const StationField<T>& field, std::optional<T>& value,
                                        const Setting& setting) {
    // The field reader has already judged the text; a refusal quotes the whole line and leaves the
    // earlier value in place.
    if (!field.value) return "not " + field.refusal + ": " + setting.line;
    value = field.value;
    return std::nullopt;
}

std::optional<std::string> optionalPath(std::optional<std::string>& path, const Setting& setting) {
    // An empty value clears the path, so a later line or variable can switch off one set earlier.
    if (setting.raw.empty())
        path.reset();
    else
        path = std::string(setting.raw);
    return std::nullopt;
}

struct KeyRule {
    const char* key;
    KeyReader read;
};

// The keys in the order the sample lists them.
const std::vector<KeyRule>& keyRules() {
    // Built once on first use. Each reader is a captureless lambda, so it converts to the plain
    // function pointer KeyReader. This order is also the order configurationKeys lists the keys
    // and the environment is read in.
    static const std::vector<KeyRule> rules = {
        {"TCP_SERVER",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             r.config.tcpServer = r.host = s.value;
             // TCP_SERVER=localhost before any port gives "[LOCALHOST:]", and a later
             // TCP_PORT=8001 completes it to "[LOCALHOST:8001]"; the server is stored upper-cased.
             r.config.endpointText = "[" + r.host + ":" + r.port + "]";
             return std::nullopt;
         }},
        {"TCP_PORT",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             const auto number = portNumber(s.value);
             if (!number) return "not a port number: " + s.line;
             r.config.tcpPort = number;
             // The shown port is the text as written, so "08001" is taken as port 8001 but shown
             // with its zero.
             r.port = s.value;
             r.config.endpointText = "[" + r.host + ":" + r.port + "]";
             return std::nullopt;
         }},
        {"TCP_AUTOCONNECT",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             // Only YES, in any case, turns it on; any other value, empty included, turns it off.
             r.config.tcpAutoconnect = s.value == "YES";
             return std::nullopt;
         }},
        {"TCP_RECONNECT",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             r.config.tcpReconnect = s.value == "YES";
             return std::nullopt;
         }},
        {"SERIAL_PORT",
         [](Reading& r, const Setting& s) { return optionalPath(r.config.serialPort, s); }},
        {"SERIAL_BAUD",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             int baud = 0;
             // The speed is kept only when isSerialSpeed accepts it; an empty or partly numeric
             // value is refused.
             const auto [end, error] =
                 std::from_chars(s.value.data(), s.value.data() + s.value.size(), baud);
             if (error != std::errc() || end != s.value.data() + s.value.size() ||
                 !isSerialSpeed(baud))
                 return "not a serial speed: " + s.line;
             r.config.serialBaud = baud;
             return std::nullopt;
         }},
        {"ARCHIVE",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             // A misspelt URL is never taken for a file path (a folder named with a password).
             if (const auto fault = archiveLocationFault(std::string(s.raw))) {
                 // A refused archive location switches archiving off instead of keeping an earlier
                 // setting, and readSetting adds "archiving is off" to the problem.
                 r.config.archive = "NO";
                 return *fault;
             }
             r.config.archive = std::string(s.raw);
             return std::nullopt;
         }},
        {"CAPTURE_PATH",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             // An empty value keeps the folder already set, whereas the optional paths would be
             // cleared.
             if (!s.raw.empty()) r.config.captureFolder = std::string(s.raw);
             return std::nullopt;
         }},
        {"CAPTURE_KEEP_DAYS",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             // readWholeDays, with its 1 to 36500 range, is also exported for other callers.
             const auto days = readWholeDays(s.value);
             if (!days) return "not a whole number of days from 1 to 36500: " + s.line;
             r.config.captureKeepDays = days;
             return std::nullopt;
         }},
        {"UPLOAD_URL",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             if (s.raw.empty()) {
                 r.config.uploadUrl.reset();
                 return std::nullopt;
             }
             const StationField<std::string> url = readUploadUrl(s.raw);
             // The refusal quotes the key as written and the value through shownUrl, instead of
             // the whole line as other keys do.
             if (!url.value)
                 return "not " + url.refusal + ": " + std::string(s.key) + "=" + shownUrl(s.raw);
             r.config.uploadUrl = url.value;
             return std::nullopt;
         }},
        {"CALLSIGN",
         [](Reading& r, const Setting& s) {
             return stationField(readCallsign(s.raw), r.config.callsign, s);
         }},
        {"LATITUDE",
         [](Reading& r, const Setting& s) {
             return stationField(readLatitude(s.raw), r.config.latitude, s);
         }},
        {"LONGITUDE",
         [](Reading& r, const Setting& s) {
             return stationField(readLongitude(s.raw), r.config.longitude, s);
         }},
        {"ALTITUDE",
         [](Reading& r, const Setting& s) {
             return stationField(readAltitude(s.raw), r.config.altitude, s);
         }},
        {"NORAD_ID",
         [](Reading& r, const Setting& s) {
             return stationField(readNoradId(s.raw), r.config.noradId, s);
         }},
        {"STATION",
         [](Reading& r, const Setting& s) {
             return stationField(readStationName(s.raw), r.config.stationName, s);
         }},
        {"TOKEN_FILE",
         [](Reading& r, const Setting& s) { return optionalPath(r.config.tokenFile, s); }},
        {"LIMITS",
         [](Reading& r, const Setting& s) { return optionalPath(r.config.limitsFile, s); }},
        {"ON_ALARM",
         [](Reading& r, const Setting& s) { return optionalPath(r.config.alarmProgram, s); }},
        {"ON_ALARM_TIMEOUT",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             const auto seconds = wholeNumberIn(s.value, 1, 3600);
             if (!seconds) return "not a number of seconds from 1 to 3600: " + s.line;
             r.config.alarmTimeout = seconds;
             return std::nullopt;
         }},
        {"MQTT",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             if (s.raw.empty()) {
                 r.config.mqttUrl.reset();
                 return std::nullopt;
             }
             const MqttTargetReading target = readMqttTarget(s.raw);
             if (!target.target)
                 return "not " + target.refusal + ": " + std::string(s.key) + "=" + shownUrl(s.raw);
             // Only the text is stored; the parsed target only decides whether the value is taken.
             r.config.mqttUrl = std::string(s.raw);
             return std::nullopt;
         }},
        {"MQTT_PASSWORD_FILE",
         [](Reading& r, const Setting& s) { return optionalPath(r.config.mqttPasswordFile, s); }},
        {"MQTT_DISCOVERY",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             r.config.mqttDiscovery = s.value == "YES";
             return std::nullopt;
         }},
        {"IMAGE_PATH",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             // An empty value is stored as an empty string, not skipped.
             r.config.imageDirectory = std::string(s.raw);
             return std::nullopt;
         }},
        {"SCREENSHOT",
         [](Reading& r, const Setting& s) -> std::optional<std::string> {
             r.config.screenshotButton = s.value == "YES";
             return std::nullopt;
         }},
    };
    return rules;
}

// Reads one setting: taken (earlier faults of its key are superseded), else a fault.
void readSetting(Reading& reading, const std::string& key, Setting setting,
                 const std::string& where) {
    Configuration& config = reading.config;
    const auto& rules = keyRules();
    const auto rule =
        std::find_if(rules.begin(), rules.end(), [&key](const KeyRule& r) { return key == r.key; });
    // Keys are matched exactly against the upper-cased key. An unknown key gives a fault but no
    // problem text.
    if (rule == rules.end()) {
        // Only the key is said: a misspelt key may hold a password.
        config.faults.push_back({where, key, "unknown key " + std::string(setting.key)});
        return;
    }
    // A refused value becomes both a problem line and a fault. The reader returned before writing,
    // so the field keeps its previous value, except ARCHIVE, which its reader set to NO.
    if (const auto reason = rule->read(reading, setting)) {
        // The window says what an unread archive setting means for it.
        config.problems.push_back(where + " ignored, " +
                                  (key == "ARCHIVE" ? "archiving is off: " : "") + *reason);
        config.faults.push_back({where, key, *reason});
        return;
    }
    for (ConfigurationProblem& fault : config.faults)
        if (fault.key == key) fault.superseded = true;
}

void finishEndpoint(Configuration& config) {
    // A serial port replaces any TCP endpoint text; with no SERIAL_BAUD taken, it shows 9600 baud.
    if (config.serialPort)
        config.endpointText = "[" + *config.serialPort + ", " +
                              std::to_string(config.serialBaud.value_or(9600)) + " baud]";
}
} // namespace

const std::vector<std::string>& configurationKeys() {
    // Lists the table's keys once, in table order.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const KeyRule& rule : keyRules())
            names.emplace_back(rule.key);
        return names;
    }();
    return keys;
}

std::optional<int> readWholeDays(std::string_view text) {
    return wholeNumberIn(text, 1, 36500);
}

Configuration parseConfiguration(std::string_view text, const std::string& name) {
    Configuration config;
    // Host and port start empty, so a file with only TCP_PORT=8001 shows "[:8001]".
    Reading reading{config, {}, {}};
    const auto lines = configurationLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // '#' marks a comment only as the first character; a '#' after blanks makes the line an
        // ordinary setting or a "no =" problem.
        if (line.empty() || line.front() == '#') continue;
        // Line numbers are 1-based and count blank and comment lines, because configurationLines
        // keeps them.
        const std::string where = name + " line " + std::to_string(i + 1);
        // Splitting at the first '=' lets a value itself contain '='.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            config.problems.push_back(where + " ignored, no \"=\": " + std::string(line));
            config.faults.push_back({where, {}, "no \"=\": " + std::string(line)});
            continue;
        }
        const std::string_view keyText = trimBlanks(line.substr(0, equals));
        const std::string_view raw = trimBlanks(line.substr(equals + 1));
        readSetting(reading, upper(keyText), {raw, upper(raw), std::string(line), keyText}, where);
    }
    finishEndpoint(config);
    return config;
}

void readEnvironmentSettings(Configuration& config,
                             const std::function<const char*(const std::string&)>& variable) {
    // The reading starts from the server and port already configured, so TQ3_TCP_PORT alone keeps
    // the existing server in the endpoint text.
    Reading reading{config, config.tcpServer.value_or(""),
                    config.tcpPort ? std::to_string(*config.tcpPort) : ""};
    for (const std::string& key : configurationKeys()) {
        const std::string name = "TQ3_" + key;
        const char* value = variable(name);
        // An unset variable is skipped, while one set to empty is read as an empty value and so
        // clears optional paths.
        if (!value) continue;
        const std::string_view raw = trimBlanks(value);
        // The variable's name serves as the place in messages, and the quoted line is rebuilt as
        // KEY=value.
        readSetting(reading, key, {raw, upper(raw), key + "=" + std::string(raw), key}, name);
    }
    finishEndpoint(config);
}

StartConfiguration readStartConfiguration(const std::filesystem::path& executableDir,
                                          const UserEnvironment& env,
                                          const std::filesystem::path& samplesDir) {
    const ConfigurationPlace place = locateConfiguration(executableDir, env, samplesDir);
    StartConfiguration start{place.file, place.created, {}, {}};
    const std::string path = place.file.string();
    // If the file cannot be made from the sample, cannot be read, or is empty, the default
    // Configuration is kept and fault gives the reason; only a file with bytes is parsed.
    if (!place.error.empty()) {
        start.fault = path + " could not be made from the sample (" + place.error +
                      "): the defaults are used";
        return start;
    }
    const FileBytes file = readFileBytes(path, StreamInputs::refused);
    if (!file.ok()) {
        start.fault = path + " could not be read (" + file.error + "): the defaults are used";
        return start;
    }
    const auto bytes = file.bytes();
    if (bytes.empty()) {
        start.fault = path + " is empty: the defaults are used";
        return start;
    }
    // Viewing the bytes as characters lets them be parsed without a copy.
    start.config = parseConfiguration({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return start;
}

} // namespace tq3
