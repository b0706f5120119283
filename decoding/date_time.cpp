#include "decoding/date_time.h"

#include <cmath>

namespace tq3 {

namespace {
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFirstSecond = -62135596800; // 0001-01-01 00:00:00
constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2));
}

void put2(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

void writeDateTime(char (&text)[19], const DateTime& value) {
    put2(text, value.year / 100);
    put2(text + 2, value.year % 100);
    text[4] = '-';
    put2(text + 5, value.month);
    text[7] = '-';
    put2(text + 8, value.day);
    text[10] = ' ';
    put2(text + 11, value.hour);
    text[13] = ':';
    put2(text + 14, value.minute);
    text[16] = ':';
    put2(text + 17, value.second);
}
} // namespace

std::optional<DateTime> unixTimeToDate(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    const double whole = std::floor(seconds);
    if (whole < static_cast<double>(kFirstSecond) || whole > static_cast<double>(kLastSecond))
        return std::nullopt;
    const auto total = static_cast<std::int64_t>(whole);
    std::int64_t days = total / kSecondsPerDay;
    std::int64_t rest = total % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    DateTime value;
    civilFromDays(days, value.year, value.month, value.day);
    value.hour = static_cast<int>(rest / 3600);
    value.minute = static_cast<int>(rest / 60 % 60);
    value.second = static_cast<int>(rest % 60);
    return value;
}

std::string dateTimeTextWithTime(const DateTime& value) {
    char text[19];
    writeDateTime(text, value);
    return std::string(text, sizeof text);
}

void assignDateTimeText(std::string& out, const std::optional<DateTime>& value) {
    if (!value) {
        out.clear();
        return;
    }
    char text[19];
    writeDateTime(text, *value);
    const bool midnight = value->hour == 0 && value->minute == 0 && value->second == 0;
    out.assign(text, midnight ? 10 : sizeof text);
}

std::string dateTimeText(const std::optional<DateTime>& value) {
    std::string text;
    assignDateTimeText(text, value);
    return text;
}

} // namespace tq3
