/*
 * Builds and judges SiDS posts. sidsFields turns a station and a raw AX.25 frame into form fields:
 * the frame as uppercase hex, the position as degrees with a hemisphere letter, and the time from
 * sidsTimestamp. postReception sends those fields through httpPostForm with fixed timeouts and a
 * cap on the answer's size. judgeUploadAnswer maps the response to an UploadVerdict, with the
 * status and the first line of the server's words as its reason.
 */
#include "exchange/sids.h"

#include <cmath>
#include <cstdio>

#include "archive/archive.h"
#include "decoding/date_time.h"

namespace tq3 {

namespace {
std::string degreesText(double degrees, char positive, char negative) {
    char text[32];
    // The negative letter is used only when the value prints as nonzero at four decimals, so
    // -0.00003 gives "0.0000E", not "0.0000W".
    std::snprintf(text, sizeof text, "%.4f%c", std::fabs(degrees),
                  degrees < 0 && std::fabs(degrees) >= 0.00005 ? negative : positive);
    return text;
}

std::string decimalText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The first line of a server's words, without control bytes, at most 200 characters.
std::string firstLine(const std::string& body) {
    std::string line;
    for (const char c : body) {
        // Line breaks before any text are skipped, so "\r\nbad frame\nmore" gives "bad frame".
        if (c == '\n' || c == '\r') {
            if (!line.empty()) break;
            continue;
        }
        // Control bytes and DEL become spaces, and trailing spaces are trimmed afterwards.
        line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
        if (line.size() >= 200) break;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}
} // namespace

std::optional<std::string> sidsTimestamp(std::int64_t instantMs) {
    if (instantMs == kNoInstant) return std::nullopt;
    const std::optional<DateTime> at = dateTimeOfMs(instantMs);
    if (!at) return std::nullopt;
    // In C++, % keeps the sign of instantMs. For -1 ms this gives (-1 + 1000) % 1000 = 999, so the
    // milliseconds always fall in 0..999.
    const std::int64_t millis = ((instantMs % 1000) + 1000) % 1000;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", at->year, at->month,
                  at->day, at->hour, at->minute, at->second, static_cast<int>(millis));
    return std::string(text);
}

std::string sidsLongitude(double degrees) {
    return degreesText(degrees, 'E', 'W');
}
std::string sidsLatitude(double degrees) {
    return degreesText(degrees, 'N', 'S');
}

FormFields sidsFields(const SidsStation& station, std::span<const std::uint8_t> ax25,
                      const std::string& timestamp) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string frame;
    frame.reserve(ax25.size() * 2);
    for (const std::uint8_t byte : ax25) {
        // Two uppercase hex digits are written per byte, for example 0x8A gives "8A".
        frame += kDigits[byte >> 4];
        frame += kDigits[byte & 15];
    }
    FormFields fields{{"noradID", station.noradId},
                      {"source", station.callsign},
                      {"timestamp", timestamp},
                      {"frame", std::move(frame)},
                      {"locator", "longLat"},
                      {"longitude", sidsLongitude(station.longitudeDeg)},
                      {"latitude", sidsLatitude(station.latitudeDeg)}};
    // Azimuth and elevation are sent only when known, each with one decimal.
    if (station.azimuthDeg) fields.emplace_back("azimuth", decimalText(*station.azimuthDeg));
    if (station.elevationDeg) fields.emplace_back("elevation", decimalText(*station.elevationDeg));
    // The version is the part of the user agent after its first '/'. With no '/', find returns
    // npos, npos + 1 wraps to 0, and the whole user agent is sent.
    fields.emplace_back("version", userAgent().substr(userAgent().find('/') + 1));
    return fields;
}

bool isDefiniteRefusal(long status) {
    switch (status) {
    case 400:
    case 403:
    case 404:
    case 405:
    case 410:
    case 411:
    case 413:
    case 414:
    case 415:
    case 422:
        return true;
    default:
        return false;
    }
}

UploadOutcome judgeUploadAnswer(const HttpResponse& response) {
    UploadOutcome outcome;
    if (!response.answered()) {
        outcome.reason = response.error.empty() ? "no answer" : response.error;
        // With no answer, the status stays 0, the verdict stays retryLater, and the reason is the
        // transport's error, or "no answer" when that error is empty.
        return outcome; // retryLater
    }
    const long status = response.status;
    outcome.status = status;
    const std::string words = firstLine(response.body);
    // For example, status 400 with the body "bad frame" gives "HTTP 400: bad frame".
    outcome.reason = "HTTP " + std::to_string(status) + (words.empty() ? "" : ": " + words);
    if (status >= 200 && status < 300) {
        outcome.verdict = UploadVerdict::accepted;
    } else if (isDefiniteRefusal(status)) {
        outcome.verdict = UploadVerdict::refused;
    } else {
        // retryLater: the server's trouble or a passing state, not the reception's
        if (status == 429 || status == 503) outcome.retryAfterSeconds = retryAfterSeconds(response);
        // A 401 is marked here so that uploadOutbox ends its pass rather than retrying.
        outcome.unauthorized = status == 401;
    }
    return outcome;
}

UploadOutcome postReception(const UploadTarget& target, std::span<const std::uint8_t> ax25,
                            const std::string& timestamp) {
    HttpOptions options;
    options.timeoutSeconds = 20;
    options.connectTimeoutSeconds = 10;
    // The cap on the answer's size keeps a large body from being read in full, since the body is
    // needed only for the words of a refusal.
    options.maxBodyBytes = kSidsAnswerBytesAtMost;
    return judgeUploadAnswer(
        httpPostForm(target.url, sidsFields(target.station, ax25, timestamp), options));
}

} // namespace tq3
