/*
 * Converts between instants (seconds or milliseconds since 1970-01-01 00:00:00 UTC) and calendar
 * dates, and writes fixed-width texts of those dates. Each path from an instant to a date checks
 * the range kFirstSecond..kLastSecond before dateTimeOfSecond runs, so writeDateTime only sees
 * four-digit years and two-digit fields. The text functions all build on writeDateTime's
 * 19-character layout, then cut it short or extend it.
 */
#include "decoding/date_time.h"

#include <chrono>
#include <cmath>

namespace tq3 {

namespace {
using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::sys_days;

constexpr std::int64_t kFirstSecond = -62135596800; // 0001-01-01 00:00:00
constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59

// The calendar date and time of a second known to lie in the years 1 to 9999.
DateTime dateTimeOfSecond(std::int64_t second) {
    const std::chrono::sys_seconds instant{seconds{second}};
    // floor rather than a cast toward zero keeps the time of day within 00:00:00..23:59:59 before
    // 1970: second -1 falls on 1969-12-31, leaving 23:59:59.
    const sys_days day = std::chrono::floor<days>(instant);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{instant - day};
    return {static_cast<int>(date.year()),
            static_cast<int>(unsigned(date.month())),
            static_cast<int>(unsigned(date.day())),
            static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count()),
            static_cast<int>(time.seconds().count())};
}

// Writes two decimal digits of a value in 0..99 and no terminator; nothing checks the range.
void put2(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Writes the 19 characters of "yyyy-MM-dd HH:mm:ss" at text.
void writeDateTime(char* text, const DateTime& value) {
    // The year is written as two pairs so that leading zeros appear: year 987 gives "09" and "87",
    // hence "0987".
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

std::int64_t wallClockMs() {
    // duration_cast truncates toward zero; since C++20 the system_clock epoch is 1970-01-01
    // 00:00:00 UTC.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<DateTime> unixTimeToDate(double count) {
    // NaN and the infinities are refused first, because a NaN would pass both range comparisons
    // below.
    if (!std::isfinite(count)) return std::nullopt;
    const double whole = std::floor(count);
    // The range is tested in double before the cast, so a huge count never reaches the int64
    // conversion; floor makes -0.5 mean second -1, which is 1969-12-31 23:59:59.
    if (whole < static_cast<double>(kFirstSecond) || whole > static_cast<double>(kLastSecond))
        return std::nullopt;
    return dateTimeOfSecond(static_cast<std::int64_t>(whole));
}

std::optional<DateTime> dateTimeOfMs(std::int64_t ms) {
    // floor, not truncation: ms -1 is second -1, so the date is 1969-12-31 23:59:59 rather than
    // 1970-01-01.
    const seconds second = std::chrono::floor<seconds>(milliseconds{ms});
    if (second.count() < kFirstSecond || second.count() > kLastSecond) return std::nullopt;
    return dateTimeOfSecond(second.count());
}

std::optional<std::int64_t> daysSinceEpoch(int year, int month, int day) {
    // Refused before the unsigned casts, which would otherwise turn negative values into large
    // ones.
    if (month < 1 || day < 1) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() refuses days that do not exist, such as month 13 or February 29 of a common year. For
    // example, 1970-01-02 gives 1 and 1969-12-31 gives -1.
    if (!date.ok()) return std::nullopt;
    return sys_days{date}.time_since_epoch().count();
}

std::string dateTimeTextWithTime(const DateTime& value) {
    char text[19];
    writeDateTime(text, value);
    // sizeof text is 19, the whole layout; no terminator is needed because the length is passed.
    return std::string(text, sizeof text);
}

std::string dateText(const DateTime& value) {
    char text[19];
    writeDateTime(text, value);
    // Keeps only the first 10 characters, "yyyy-MM-dd".
    return std::string(text, 10);
}

void assignDateTimeText(std::string& out, const std::optional<DateTime>& value) {
    if (!value) {
        out.clear();
        return;
    }
    char text[19];
    writeDateTime(text, *value);
    const bool midnight = value->hour == 0 && value->minute == 0 && value->second == 0;
    // assign reuses out's storage. A time of exactly 00:00:00 keeps only the date: 2022-02-05
    // 00:00:00 becomes "2022-02-05".
    out.assign(text, midnight ? 10 : sizeof text);
}

std::string millisecondTimeText(std::int64_t ms) {
    const std::optional<DateTime> value = dateTimeOfMs(ms);
    if (!value) return {};
    char text[23];
    writeDateTime(text, *value);
    // The remainder after flooring is always 0..999, negative ms included: ms -1 floors to -1000
    // ms, giving fraction 999 and "1969-12-31 23:59:59.999".
    const auto fraction = static_cast<int>(
        (milliseconds{ms} - std::chrono::floor<seconds>(milliseconds{ms})).count());
    text[19] = '.';
    // The three digits are written as one plus two: 250 writes '2' and then "50".
    text[20] = static_cast<char>('0' + fraction / 100);
    put2(text + 21, fraction % 100);
    return std::string(text, sizeof text);
}

std::string isoUtcText(std::int64_t ms) {
    std::string text = millisecondTimeText(ms);
    if (text.empty()) return text;
    // Position 10 holds the space between date and time. ms 0 gives "1970-01-01T00:00:00Z" and ms
    // 250 gives "1970-01-01T00:00:00.250Z".
    text[10] = 'T';
    if (text.ends_with(".000")) text.resize(text.size() - 4);
    return text + "Z";
}

} // namespace tq3
