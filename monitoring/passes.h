#pragma once
// Passes: the archive's receptions grouped by the gaps between them. A pass is what the
// stations heard of one flight of the satellite over them.

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "archive/archive_reader.h"

namespace tq3 {

// More than this between two receptions starts a new pass.
inline constexpr std::int64_t kDefaultPassGapMs = 10 * 60 * 1000;

// The lowest and highest value a channel took during a pass; NaN when it has no record there.
struct ChannelSpan {
    int channel = 0; // 0..88
    double lowest;
    double highest;
};

struct Pass {
    std::int64_t startMs = 0; // earliest reception of its first transmission, UTC ms
    std::int64_t endMs = 0;   // that of its last one
    int type1Frames = 0;      // transmissions of each frame type
    int type2Frames = 0;
    long long receptions = 0;         // receptions of its transmissions, every station's
    // Where it was heard, in the order first heard; sources first heard at the same instant
    // by their text, the one that kept the earliest reception first.
    std::vector<std::string> sources;
    std::vector<ChannelSpan> spans;   // one per channel asked for, in that order
    std::int64_t durationMs() const { return endMs - startMs; }
};

// The passes of the transmissions received in [fromMs, toMs], in time order: a reception more
// than gapMs after the one before starts a new pass. Each pass carries the lowest and highest
// value of every channel of `channels`. False and error when the archive could not be read,
// or when stop was requested (then within a frame: a window closing waits for no reading).
bool findPasses(ArchiveReader& archive, std::int64_t fromMs, std::int64_t toMs, std::int64_t gapMs,
                std::span<const int> channels, std::vector<Pass>& passes, std::string& error,
                std::stop_token stop = {});

// The pass holding instantMs (between its start and end), or -1.
int passAt(std::span<const Pass> passes, std::int64_t instantMs);

// The pass log as CSV: a header line, then one line per pass: start and end (UTC, ISO 8601),
// duration in seconds, transmissions of type 1 and 2, receptions, the sources joined by "|",
// then the lowest and highest value of each spanned channel. Fields ended by ";", lines by
// CR LF, "." as decimal separator; source names are contained (no separators, no formulas).
std::string passesCsvText(std::span<const Pass> passes, std::span<const int> channels);

} // namespace tq3
