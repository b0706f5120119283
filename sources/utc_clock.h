#pragma once
// The UTC clock that stamps live receptions, capture blocks and capture file names.

#include <string>

#include "decoding/reception.h"

namespace tq3 {

class UtcClock {
public:
    virtual ~UtcClock() = default;
    // The current UTC time.
    virtual UtcInstant now() = 0;
    // "yyyy-MM-dd HH:mm:ss.mmm" of the current UTC time (23 characters).
    std::string utcClockText() { return utcClockTextOf(now()); }
    // The same text of a time read before.
    static std::string utcClockTextOf(UtcInstant instant);
};

class SystemUtcClock : public UtcClock {
public:
    UtcInstant now() override;
};

// The text of a time given in milliseconds since 1970-01-01 00:00:00 UTC.
std::string utcClockTextOf(long long milliseconds);

} // namespace tq3
