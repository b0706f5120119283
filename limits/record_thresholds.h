#pragma once
// Which battery thresholds judge a type-2 record: those of the newest type-1 record received
// at or before it. Reception order is the reception instant where both records carry one,
// else the order in which they were decoded.

#include <cstdint>
#include <string_view>
#include <vector>

#include "decoding/frame_decoder.h"
#include "limits/channel_limits.h"

namespace tq3 {

class RecordThresholds {
public:
    // An index over state's type-1 store. It holds for the store as it is now; update()
    // brings it up to date after records were added, dropped or the store was reset.
    explicit RecordThresholds(const TelemetryState& state);

    // Follows the store: appended records are indexed one by one (the store keeps its time
    // order, so mostly at the end), dropped ones leave; anything else re-reads the store.
    void update();

    // The thresholds for a record received as record says (kNoBatteryThresholds when no
    // type-1 record came at or before it).
    BatteryThresholds forRecord(const TelemetryRecord& record) const;
    // The thresholds for type-2 record n (1-based); kNoBatteryThresholds for none.
    BatteryThresholds forType2(int n) const;

private:
    struct Timed {
        UtcInstant time;        // the record's reception
        std::uint64_t sequence; // decoding order
        BatteryThresholds thresholds;
        bool operator<(const Timed& other) const {
            return time < other.time || (time == other.time && sequence < other.sequence);
        }
    };
    void rebuild();
    void add(const TelemetryRecord& record);

    const TelemetryState& m_state;
    std::vector<Timed> m_timed; // the type-1 records with a reception time, in reception order
    // The store as indexed: its count and the sequences of its first and newest record.
    int m_count = 0;
    std::uint64_t m_firstSequence = 0, m_lastSequence = 0;
};

} // namespace tq3
