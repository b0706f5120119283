#pragma once
// Calendar date-times in UTC counted from 1970-01-01 00:00:00, and their texts: the one place
// that turns instants into dates and back.

#include <cstdint>
#include <optional>
#include <string>

namespace tq3 {

struct DateTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..59
};

// The system clock's now in UTC ms since 1970-01-01 00:00:00.
std::int64_t wallClockMs();

// 1970-01-01 00:00:00 plus seconds (whole seconds, fraction dropped); empty when the count
// is not finite or the result lies outside the years 1 to 9999.
std::optional<DateTime> unixTimeToDate(double seconds);
// The date and time of an instant in ms since 1970-01-01 00:00:00 (the part of a second
// dropped, toward the past); empty outside the years 1 to 9999.
std::optional<DateTime> dateTimeOfMs(std::int64_t ms);
// Days since 1970-01-01 of a proleptic Gregorian date; empty when there is no such day
// (a 13th month, February 29 of a common year, a year beyond +-32767).
std::optional<std::int64_t> daysSinceEpoch(int year, int month, int day);

// "yyyy-MM-dd HH:mm:ss", or the date alone when the time of day is 00:00:00, written into
// out (its storage reused: this runs for every decoded frame); empty for no value.
void assignDateTimeText(std::string& out, const std::optional<DateTime>& value);
// "yyyy-MM-dd HH:mm:ss" always, so the time of day stands at characters 12-19.
std::string dateTimeTextWithTime(const DateTime& value);
// "yyyy-MM-dd".
std::string dateText(const DateTime& value);
// "yyyy-MM-dd HH:mm:ss.mmm" (23 characters) of an instant in ms since 1970-01-01 00:00:00;
// empty outside the years 1 to 9999.
std::string millisecondTimeText(std::int64_t ms);
// "2022-02-05T12:40:00Z" ("...00.250Z" when the milliseconds are not zero) of UTC ms since the
// epoch; empty outside the years 1 to 9999.
std::string isoUtcText(std::int64_t ms);

} // namespace tq3
