#pragma once
// Which battery thresholds judge a type-2 record: those of the newest type-1 record received
// at or before it. Reception order is the reception time where both records carry one
// ("yyyy-MM-dd HH:mm:ss", perhaps with fractions), else the order in which they were decoded.

#include <cstdint>
#include <string_view>
#include <vector>

#include "decoding/frame_decoder.h"
#include "limits/channel_limits.h"

namespace tq3 {

// The leading "yyyy-MM-dd HH:mm:ss[.fff]" of a reception time, which orders as text; empty
// when the text does not start with one.
std::string_view receptionOrderKey(std::string_view rxTime);

class RecordThresholds {
public:
    // An index over state's type-1 store, built in one pass (sorted only when the store is
    // out of time order). Valid while the store is unchanged.
    explicit RecordThresholds(const TelemetryState& state);

    // The thresholds for a record received as record says (kNoBatteryThresholds when no
    // type-1 record came at or before it).
    BatteryThresholds forRecord(const TelemetryRecord& record) const;
    // The thresholds for type-2 record n (1-based); kNoBatteryThresholds for none.
    BatteryThresholds forType2(int n) const;

private:
    struct Timed {
        std::string_view time;
        std::uint64_t sequence;
        int n; // record number in the type-1 store
    };
    const TelemetryState& m_state;
    std::vector<Timed> m_timed; // the type-1 records with a reception time, in reception order
};

} // namespace tq3
