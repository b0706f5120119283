#pragma once
// The satellite's own battery thresholds as the archive holds them: the one reader for the
// history view and the monitoring check.

#include <climits>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "limits/channel_limits.h"

namespace tq3 {

// The battery thresholds over a time: a step at each type-1 record that changed them, in time
// order.
struct ThresholdSteps {
    std::vector<std::int64_t> instants; // UTC ms of the record that set them
    std::vector<BatteryThresholds> thresholds;
    // Those in force at instantMs: of the newest record at or before it (kNoBatteryThresholds
    // before the first step).
    BatteryThresholds at(std::int64_t instantMs) const;
};

// Reads the thresholds in force over [fromMs, toMs]: those of the newest type-1 record at or
// before fromMs, then each change up to toMs. The four threshold channels are read one after
// another; a reading that a writer interleaved (one record's thresholds paired with another's)
// is redone. False and error on failure, or when stop was requested.
bool readThresholdSteps(ArchiveReader& archive, std::int64_t fromMs, std::int64_t toMs,
                        ThresholdSteps& steps, std::string& error, std::stop_token stop = {});

// The thresholds over the whole mission.
inline bool loadThresholdSteps(ArchiveReader& archive, ThresholdSteps& steps, std::string& error,
                               std::stop_token stop = {}) {
    return readThresholdSteps(archive, kNoInstant + 1, INT64_MAX, steps, error, stop);
}

} // namespace tq3
