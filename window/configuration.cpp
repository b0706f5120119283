/*
 * Turns conf.ini's text into a Configuration. The text is split into lines, each KEY=VALUE line is
 * matched against the known keys, and any line that cannot be used adds a message naming its line
 * number to problems instead of stopping the parse. Switches and ports are compared upper-cased,
 * while paths, URLs and station fields are read from the trimmed value as written.
 * readStartConfiguration locates the file, reads its bytes and hands them to parseConfiguration.
 * It falls back to the defaults with a fault message when the file cannot be made or read, or is
 * empty.
 */
#include "window/configuration.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "archive/archive.h"
#include "exchange/station_fields.h"
#include "network/url_text.h"
#include "places/user_places.h"
#include "sources/input_files.h"
#include "sources/link_transport.h"

namespace tq3 {

namespace {
// Only spaces are trimmed, not tabs, and an all-blank text gives an empty view; for "  ab " first
// is 2 and the last non-blank is 3, so the length is 2 and the result is "ab".
std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string upper(std::string_view text) {
    std::string result(text);
    // Each byte goes through unsigned char, so bytes above 127 reach toupper as non-negative
    // values.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::optional<int> portNumber(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be one number: for "80x" end stops before the x, and "0" or "70000" fail
    // the range check.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// Lines end at CR, CR LF or LF: files edited here end their lines with LF alone.
std::vector<std::string_view> configurationLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // A CR directly followed by LF is one line end, so "a\r\nb" gives "a" and "b", while
        // "a\n\nb" gives "a", "" and "b"; a final line end adds no empty line, because the loop
        // stops at the end of the text.
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}
} // namespace

namespace {
bool plainText(std::string_view text) {
    // Accepts 1 to 2000 bytes, none of them a control byte, space or DEL; bytes above 127 pass,
    // because the test is on unsigned values.
    return !text.empty() && text.size() <= 2000u &&
           std::all_of(text.begin(), text.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte > ' ' && byte != 0x7f;
           });
}

// A station field by its one rule (the same as tq3-cli's): its value, else a problem.
template <typename T>
void readStationField(const StationField<T>& field, std::optional<T>& value,
                      const std::string& where, std::string_view line,
                      std::vector<std::string>& problems) {
    // On refusal value is left untouched, so a value from an earlier line with the same key
    // survives.
    if (field.value)
        value = field.value;
    else
        problems.push_back(where + " ignored, not " + field.refusal + ": " + std::string(line));
}
} // namespace

Configuration parseConfiguration(std::string_view text) {
    Configuration config;
    std::string host, port; // as read so far, for the endpoint text
    const auto lines = configurationLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Only a "#" in the first column starts a comment, and only truly empty lines are skipped;
        // a line of spaces has no "=" and is reported.
        if (line.empty() || line.front() == '#') continue;
        // Line numbers count every line from 1, comments and blank lines included.
        const std::string where = "conf.ini line " + std::to_string(i + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            config.problems.push_back(where + " ignored, no \"=\": " + std::string(line));
            continue;
        }
        // The key is trimmed and upper-cased, so " tcp_port = 80" matches TCP_PORT; a key not
        // listed below is passed over without a problem.
        const std::string key = upper(trimBlanks(line.substr(0, equals)));
        const std::string_view rawValue = trimBlanks(line.substr(equals + 1));
        const std::string value = upper(rawValue);
        if (key == "IMAGE_PATH") {
            // IMAGE_PATH is taken even when empty, whereas an empty CAPTURE_PATH leaves
            // captureFolder unset.
            config.imageDirectory = std::string(rawValue);
        } else if (key == "CAPTURE_PATH") {
            if (!rawValue.empty()) config.captureFolder = std::string(rawValue);
        } else if (key == "TCP_SERVER") {
            // Host and port are kept apart, so the endpoint text can be rebuilt whichever line
            // comes first; TCP_SERVER=localhost then TCP_PORT=8000 gives "[LOCALHOST:8000]", and
            // before any port it reads "[LOCALHOST:]".
            config.tcpServer = host = value;
            config.endpointText = "[" + host + ":" + port + "]";
        } else if (key == "TCP_PORT") {
            if (const auto number = portNumber(value)) {
                config.tcpPort = number;
                port = value;
                config.endpointText = "[" + host + ":" + port + "]";
            } else {
                config.problems.push_back(where +
                                          " ignored, not a port number: " + std::string(line));
            }
        } else if (key == "SCREENSHOT") {
            // Any value but YES, in any case, sets false rather than leaving the key unset.
            config.screenshotButton = value == "YES";
        } else if (key == "TCP_AUTOCONNECT") {
            config.tcpAutoconnect = value == "YES";
        } else if (key == "TCP_RECONNECT") {
            config.tcpReconnect = value == "YES";
        } else if (key == "ARCHIVE") {
            // A misspelt URL is never taken for a file path (a folder named with a password).
            if (const auto fault = archiveLocationFault(std::string(rawValue))) {
                config.problems.push_back(where + " ignored, archiving is off: " + *fault);
                // A faulty location turns archiving off explicitly rather than leaving the key
                // unset.
                config.archive = "NO";
            } else {
                config.archive = std::string(rawValue);
            }
        } else if (key == "SERIAL_PORT") {
            // An empty SERIAL_PORT clears an earlier one, so the endpoint text falls back to the
            // TCP form.
            if (rawValue.empty())
                config.serialPort.reset();
            else
                config.serialPort = std::string(rawValue);
        } else if (key == "UPLOAD_URL") {
            const bool web =
                (rawValue.starts_with("http://") || rawValue.starts_with("https://")) &&
                plainText(rawValue);
            if (rawValue.empty())
                config.uploadUrl.reset();
            else if (web)
                config.uploadUrl = std::string(rawValue);
            else
                config.problems.push_back(where + " ignored, not an http:// or https:// address: " +
                                          std::string(trimBlanks(line.substr(0, equals))) + "=" +
                                          shownUrl(rawValue));
        } else if (key == "CALLSIGN") {
            readStationField(readCallsign(rawValue), config.callsign, where, line, config.problems);
        } else if (key == "LATITUDE") {
            readStationField(readLatitude(rawValue), config.latitude, where, line, config.problems);
        } else if (key == "LONGITUDE") {
            readStationField(readLongitude(rawValue), config.longitude, where, line,
                             config.problems);
        } else if (key == "NORAD_ID") {
            readStationField(readNoradId(rawValue), config.noradId, where, line, config.problems);
        } else if (key == "SERIAL_BAUD") {
            int baud = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), baud);
            // As with the port, the whole value must parse; which rates are accepted is decided by
            // isSerialSpeed.
            if (error == std::errc() && end == value.data() + value.size() && isSerialSpeed(baud))
                config.serialBaud = baud;
            else
                config.problems.push_back(where +
                                          " ignored, not a serial speed: " + std::string(line));
        }
    }
    // A serial port overrides the TCP endpoint text, whichever line came first; without
    // SERIAL_BAUD the text reads, e.g., "[COM3, 9600 baud]", although serialBaud itself stays
    // unset.
    if (config.serialPort)
        config.endpointText = "[" + *config.serialPort + ", " +
                              std::to_string(config.serialBaud.value_or(9600)) + " baud]";
    return config;
}

StartConfiguration readStartConfiguration(const std::filesystem::path& executableDir,
                                          const UserEnvironment& env,
                                          const std::filesystem::path& samplesDir) {
    const ConfigurationPlace place = locateConfiguration(executableDir, env, samplesDir);
    StartConfiguration start{place.file, place.created, {}, {}};
    const std::string path = place.file.string();
    // Each early return below leaves config at its defaults and sets a fault naming the file.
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
    // An empty file is reported as a fault rather than parsed into an empty configuration.
    if (bytes.empty()) {
        start.fault = path + " is empty: the defaults are used";
        return start;
    }
    // The bytes are viewed as chars without copying; a file with no usable lines gives no fault,
    // and its complaints go into config.problems.
    start.config = parseConfiguration({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    return start;
}

} // namespace tq3
