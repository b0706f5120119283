#include "sources/utc_clock.h"

#include <chrono>

#include "decoding/date_time.h"

namespace tq3 {

std::string utcClockTextOf(long long milliseconds) {
    std::string text = millisecondTimeText(milliseconds);
    return text.empty() ? "1970-01-01 00:00:00.000" : text; // a clock past the calendar
}

std::string SystemUtcClock::utcClockText() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return utcClockTextOf(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace tq3
