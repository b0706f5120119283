#pragma once
// conf.ini and a station's station.conf: KEY=VALUE lines, one reader and one set of rules
// for the window and tq3-cli.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq3 {

struct UserEnvironment;

// A setting that was not taken, and where it stood.
struct ConfigurationProblem {
    std::string where;       // "conf.ini line 3", "/etc/tq3/station.conf line 3", "TQ3_TCP_PORT"
    std::string key;         // upper-cased; empty when the line holds no "="
    std::string reason;      // "not a port number: TCP_PORT=99999"
    bool superseded = false; // a later setting of the same key was taken

    bool operator==(const ConfigurationProblem&) const = default;
};

struct Configuration {
    std::optional<std::string> imageDirectory; // IMAGE_PATH, letters in their own case
    std::optional<std::string> captureFolder;  // CAPTURE_PATH: live capture files, as written
    std::optional<std::string> tcpServer;      // TCP_SERVER
    std::optional<int> tcpPort;                // TCP_PORT, 1..65535
    std::optional<bool> screenshotButton;      // SCREENSHOT: "YES" shows the button
    std::optional<bool> tcpAutoconnect;        // TCP_AUTOCONNECT: "YES" ticks "TCP client" at start
    std::optional<bool> tcpReconnect;          // TCP_RECONNECT: "YES" connects again after a loss
    std::optional<std::string> endpointText;   // "[host:port]" after the last server/port line
    std::optional<std::string> archive; // ARCHIVE: path or postgresql:// URL as written; "NO": off
    std::optional<std::string> serialPort; // SERIAL_PORT: the TNC's device, as written; used
                                           // instead of the TCP server when set
    std::optional<int> serialBaud;         // SERIAL_BAUD, bits per second, a standard rate
    // Sharing live frames over SiDS: all five keys, or no uploads.
    std::optional<std::string> uploadUrl;   // UPLOAD_URL: the SiDS server, as written
    std::optional<std::string> callsign;    // CALLSIGN: the station's, upper-cased
    std::optional<double> latitude;         // LATITUDE: decimal degrees, north positive
    std::optional<double> longitude;        // LONGITUDE: decimal degrees, east positive
    std::optional<std::string> noradId;     // NORAD_ID: digits (no default)
    std::optional<std::string> stationName; // STATION: the outbox's name, as written
    std::optional<double> altitude;         // ALTITUDE: metres above sea level
    std::optional<std::string> tokenFile;   // TOKEN_FILE: the SatNOGS DB token's file, as written
    std::optional<std::string> limitsFile;  // LIMITS: the limits file, as written
    std::optional<std::string> alarmProgram; // ON_ALARM: the program run on each alarm
    std::optional<int> alarmTimeout;         // ON_ALARM_TIMEOUT: its time limit, seconds
    std::optional<int> captureKeepDays;     // CAPTURE_KEEP_DAYS: whole days captures are kept
    // The MQTT feed: records, alarms, link state and status for dashboards.
    std::optional<std::string> mqttUrl;          // MQTT: mqtt[s]://[user@]host[:port][/prefix]
    std::optional<std::string> mqttPasswordFile; // MQTT_PASSWORD_FILE, as written
    std::optional<bool> mqttDiscovery;           // MQTT_DISCOVERY: "YES" sends HA discovery
    std::vector<std::string> problems;      // lines ignored, and why (unknown keys are not)
    // Every setting not taken, unknown keys too, with its key and place.
    std::vector<ConfigurationProblem> faults;

    bool operator==(const Configuration&) const = default;
};

// Every key the reader knows, in the order the sample lists them.
const std::vector<std::string>& configurationKeys();

// A whole number of days from 1 to 36500 (CAPTURE_KEEP_DAYS); none when the text is not one.
std::optional<int> readWholeDays(std::string_view text);

// Reads conf.ini's text: lines end at CR, CR LF or LF, "#" in the first column starts a comment,
// keys and values are upper-cased (paths, addresses and the station's name keep their case),
// blanks around key and value are dropped, a repeated key takes its last good value. With a
// SERIAL_PORT the endpoint text names the device and its speed. name: the file's name as the
// problems say it.
Configuration parseConfiguration(std::string_view text, const std::string& name = "conf.ini");

// The environment over the file: TQ3_<KEY> of each known key that is set, read as a line of
// the file would be. variable: the value of an environment variable, or null.
void readEnvironmentSettings(Configuration& config,
                             const std::function<const char*(const std::string&)>& variable);

// conf.ini as the window starts with it.
struct StartConfiguration {
    std::filesystem::path file; // the conf.ini read, or the one that could not be
    bool created = false;       // made from the sample conf.ini at this start
    Configuration config;       // what it says; nothing when the defaults are used
    // Why the defaults are used ("<file> is empty: the defaults are used"); empty: read.
    std::string fault;
};
// Finds conf.ini (beside the executable, else the user's, made from the sample in samplesDir)
// and reads it. Only a regular file is read: a FIFO must not hold up the start.
StartConfiguration readStartConfiguration(const std::filesystem::path& executableDir,
                                          const UserEnvironment& env,
                                          const std::filesystem::path& samplesDir);

} // namespace tq3
