#pragma once
// conf.ini: KEY=VALUE lines, beside the executable or in the user's configuration folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq3 {

struct UserEnvironment;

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
    std::optional<std::string> uploadUrl; // UPLOAD_URL: the SiDS server, as written
    std::optional<std::string> callsign;  // CALLSIGN: the station's, upper-cased
    std::optional<double> latitude;       // LATITUDE: decimal degrees, north positive
    std::optional<double> longitude;      // LONGITUDE: decimal degrees, east positive
    std::optional<std::string> noradId;   // NORAD_ID: digits (no default)
    std::vector<std::string> problems;    // lines ignored, and why
};

// Reads conf.ini's text: lines end at CR, CR LF or LF, "#" in the first column starts a comment,
// keys and values are upper-cased (IMAGE_PATH, CAPTURE_PATH and SERIAL_PORT keep their case),
// blanks around
// key and value are dropped, a repeated key takes its last value. With a SERIAL_PORT the
// endpoint text names the device and its speed.
Configuration parseConfiguration(std::string_view text);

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
