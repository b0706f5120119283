#include "sources/utc_clock.h"

#include <chrono>

#include "decoding/date_time.h"

namespace tq3 {

std::string utcClockTextOf(long long milliseconds) {
    std::string text = millisecondTimeText(milliseconds);
    return text.empty() ? "1970-01-01 00:00:00.000" : text; // a clock past the calendar
}

std::string UtcClock::utcClockTextOf(UtcInstant instant) {
    return tq3::utcClockTextOf(instant.time_since_epoch().count());
}

UtcInstant SystemUtcClock::now() {
    // Toward the past, as the time texts count the part of a second.
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

} // namespace tq3
