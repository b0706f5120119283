/*
 * Parses a reception time text into a UTC instant in milliseconds. The fixed separators are
 * checked first, then readNumber reads the six numbers at fixed offsets and daysSinceEpoch checks
 * the date. An optional fraction and an optional " UTC" suffix are accepted after them.
 */
#include "decoding/reception.h"

#include <cctype>
#include <string_view>

#include "decoding/date_time.h"

namespace tq3 {

namespace {
// Reads exactly `digits` decimal digits at text[at]; -1 when they are not there.
int readNumber(std::string_view text, std::size_t at, std::size_t digits) {
    // Too few characters or any non-digit gives -1, which every later field test rejects.
    if (at + digits > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
} // namespace

std::optional<UtcInstant> receivedTimeInstant(std::string_view text) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const int year = readNumber(text, 0, 4), month = readNumber(text, 5, 2),
              day = readNumber(text, 8, 2), hour = readNumber(text, 11, 2),
              minute = readNumber(text, 14, 2), second = readNumber(text, 17, 2);
    const std::optional<std::int64_t> days = daysSinceEpoch(year, month, day);
    // A -1 from a bad field fails these tests or daysSinceEpoch. Year 0 is refused even though the
    // calendar has it.
    if (year < 1 || !days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return std::nullopt;
    std::size_t at = 19;
    int millis = 0;
    if (at < text.size() && text[at] == '.') {
        // Fraction digits are scaled to milliseconds: ".5" gives 500, ".25" gives 250 and ".123"
        // gives 123. A fourth digit, or a dot with no digits, fails.
        int scale = 100, digits = 0;
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
            if (++digits > 3) return std::nullopt;
            millis += (text[at] - '0') * scale;
            scale /= 10;
        }
        if (digits == 0) return std::nullopt;
    }
    const std::string_view rest = text.substr(at);
    // Only nothing, or exactly " UTC", may follow.
    if (!rest.empty() && rest != " UTC") return std::nullopt;
    // For example, "1970-01-02 00:00:01.5 UTC" is 1 day, or 86401 s, giving 86401500 ms.
    const std::int64_t seconds = *days * 86400 + hour * 3600 + minute * 60 + second;
    return utcInstantOfMs(seconds * 1000 + millis);
}

} // namespace tq3
