#pragma once
// The UTC clock text that stamps live records, capture blocks and capture file names.

#include <string>

namespace tq3 {

class UtcClock {
public:
    virtual ~UtcClock() = default;
    // "yyyy-MM-dd HH:mm:ss.mmm" of the current UTC time (23 characters).
    virtual std::string utcClockText() = 0;
};

class SystemUtcClock : public UtcClock {
public:
    std::string utcClockText() override;
};

// The text of a time given in milliseconds since 1970-01-01 00:00:00 UTC.
std::string utcClockTextOf(long long milliseconds);

} // namespace tq3
