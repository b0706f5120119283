#include "sources/utc_clock.h"

#include <chrono>

#include "decoding/date_time.h"

namespace tq3 {

std::string utcClockTextOf(long long milliseconds) {
    const long long seconds = milliseconds / 1000;
    const auto fraction = static_cast<int>(milliseconds % 1000);
    std::string text =
        dateTimeTextWithTime(unixTimeToDate(static_cast<double>(seconds)).value_or(DateTime{}));
    text += '.';
    text += static_cast<char>('0' + fraction / 100);
    text += static_cast<char>('0' + fraction / 10 % 10);
    text += static_cast<char>('0' + fraction % 10);
    return text;
}

std::string SystemUtcClock::utcClockText() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return utcClockTextOf(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace tq3
