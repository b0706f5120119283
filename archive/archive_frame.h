#pragma once
// One received telemetry frame as the archive takes it: what writers add and what the station
// records as its own receptions.

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decoding/reception.h"

namespace tq3 {

inline constexpr std::int64_t kNoInstant = INT64_MIN; // frame without a reception time: sorts first

struct ArchiveFrame { // one received telemetry frame
    ArchiveFrame() = default;
    // Every field given: a frame never goes without its instant by oversight.
    ArchiveFrame(std::vector<std::uint8_t> frame, std::string text, std::string heardAt,
                 std::int64_t instant)
        : ax25(std::move(frame)), rxText(std::move(text)), source(std::move(heardAt)),
          instantMs(instant) {}

    std::vector<std::uint8_t> ax25; // 152 (type 1) or 164 (type 2) AX.25 bytes
    std::string rxText;             // reception time text as the source gave it (may be empty)
    std::string source;             // where it was heard: file path or live endpoint "host:port"
    std::int64_t instantMs = kNoInstant; // UTC ms of the reception, kNoInstant when unknown
};
// The archive's record of a reception.
inline ArchiveFrame archiveFrameOf(const Reception& reception) {
    return {{reception.ax25.begin(), reception.ax25.end()},
            std::string(reception.timeText),
            std::string(reception.source),
            instantMs(reception.instant)};
}

} // namespace tq3
