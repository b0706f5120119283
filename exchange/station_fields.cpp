/*
 * Checks and converts the station fields a user types, one reader per field. Each reader returns
 * either the converted value with an empty refusal, or no value with a refusal naming what the
 * field takes. The latitude and longitude readers share the degree check, which relies on a strict
 * decimal parser. Altitude uses the same parser.
 */
#include "exchange/station_fields.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "network/url_text.h"

namespace tq3 {

namespace {
// The cast to unsigned char keeps bytes above 0x7f from reaching isalnum as negative values, which
// is undefined behaviour.
bool letterOrDigit(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Sign, digits, '.' and digits, at least one digit; read whatever the locale.
std::optional<double> decimalNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Without a '.', point is the text's size, so the fraction is empty. "5." and ".5" pass, while
    // "." alone and "" are refused.
    const std::size_t point = std::min(text.find('.'), text.size());
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(std::min(point + 1, text.size()));
    if ((whole.empty() && fraction.empty()) || !std::all_of(whole.begin(), whole.end(), digit) ||
        !std::all_of(fraction.begin(), fraction.end(), digit))
        return std::nullopt;
    double value = 0;
    // The sign was already stripped, so a leading '+' works even though from_chars refuses one.
    // from_chars also ignores the locale, so a decimal comma setting cannot change the result.
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

StationField<double> degrees(std::string_view text, double limit) {
    const std::optional<double> value = decimalNumber(text);
    // The text holds only digits, so the value is never NaN, and fabs applies one limit to both
    // ends: "-90.5" fails for latitude.
    if (value && std::fabs(*value) <= limit) return {value, {}};
    // The limit is whole, so the cast only shapes the message, as in "from -90 to 90".
    const std::string range = std::to_string(static_cast<int>(limit));
    return {std::nullopt, "decimal degrees from -" + range + " to " + range};
}
} // namespace

StationField<std::string> readCallsign(std::string_view text) {
    const bool fits = !text.empty() && text.size() <= 20 && letterOrDigit(text.front()) &&
                      letterOrDigit(text.back()) &&
                      std::all_of(text.begin(), text.end(),
                                  [](char c) { return letterOrDigit(c) || c == '-' || c == '/'; });
    if (!fits) return {std::nullopt, "a callsign (letters, digits, - and /)"};
    std::string callsign(text);
    std::transform(callsign.begin(), callsign.end(), callsign.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return {std::move(callsign), {}};
}

StationField<double> readLatitude(std::string_view text) {
    return degrees(text, 90);
}

StationField<double> readLongitude(std::string_view text) {
    return degrees(text, 180);
}

StationField<std::string> readNoradId(std::string_view text) {
    // first is the index of the first nonzero digit, or the size when there is none. So "000" is
    // refused, and leading zeros do not count toward the nine digits: "00042" gives "42".
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
    const bool number = !text.empty() && std::all_of(text.begin(), text.end(), digit) &&
                        first < text.size() && text.size() - first <= 9;
    if (!number) return {std::nullopt, "the satellite's NORAD catalogue number"};
    return {std::string(text.substr(first)), {}};
}

StationField<std::string> readStationName(std::string_view text) {
    const bool fits =
        !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
            // The test c != 0 is needed because strchr also matches the terminating NUL, which
            // would let a zero byte through.
            return letterOrDigit(c) || (c != 0 && std::strchr("-_./", c) != nullptr);
        });
    if (!fits) return {std::nullopt, "a name of letters, digits and -_./ (up to 64)"};
    return {std::string(text), {}};
}

StationField<double> readAltitude(std::string_view text) {
    const std::optional<double> value = decimalNumber(text);
    if (value && *value >= -500 && *value <= 9000) return {value, {}};
    return {std::nullopt, "metres above sea level from -500 to 9000"};
}

StationField<std::string> readUploadUrl(std::string_view text) {
    const bool web = text.starts_with("http://") || text.starts_with("https://");
    // Space, control bytes and DEL are refused. Bytes above 0x7f, as in UTF-8 host names, pass.
    const bool plain = text.size() <= 2000 && std::all_of(text.begin(), text.end(), [](char c) {
                           const auto byte = static_cast<unsigned char>(c);
                           return byte > ' ' && byte != 0x7f;
                       });
    if (!web || !plain || urlOrigin(text).empty())
        return {std::nullopt, "an http:// or https:// address"};
    return {std::string(text), {}};
}

} // namespace tq3
