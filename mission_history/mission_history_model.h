#pragma once
// The mission history as a chart draws it: per channel, the series over a time range and a
// width in pixel columns. No widgets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"

namespace tq3 {

// More than this without a record of the channel breaks its line: the gap between passes.
inline constexpr std::int64_t kHistoryGapMs = 10 * 60 * 1000;

// An inclusive span of reception instants, UTC ms since the epoch.
struct TimeRange {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::int64_t span() const { return toMs - fromMs; }
    bool contains(std::int64_t instantMs) const { return instantMs >= fromMs && instantMs <= toMs; }
    bool operator==(const TimeRange&) const = default;
};

// One channel over the whole mission.
struct ChannelHistory {
    int channel = 0;                    // 0..88
    std::vector<ChannelSample> samples; // in instant order; only samples with an instant
    int withoutInstant = 0;             // records without a reception time: not on a time axis
};

// Reads every record of channel from the archive into history (its storage reused).
// False and error on failure; history is then empty.
bool loadChannelHistory(Archive& archive, int channel, ChannelHistory& history, std::string& error);

// What a chart draws of one channel over a range.
struct VisibleSeries {
    // True: one point per record (zoomed in). False: per pixel column the minimum and maximum
    // of its records, in the order they were received, at the column's centre.
    bool everyRecord = true;
    std::vector<double> keys;   // instants of the points, ms since the epoch
    std::vector<double> values; // NaN: the line breaks here (a gap between passes)
    int recordCount = 0;        // records inside the range
    double minValue = 0;        // over the records inside the range (0 when there are none)
    double maxValue = 0;
};

// The series of history over range drawn `columns` pixel columns wide: every record while
// the range holds no more records than columns, else each column's minimum and maximum.
// Lines break wherever more than kHistoryGapMs passed between two records.
VisibleSeries visibleSeries(const ChannelHistory& history, TimeRange range, int columns);

// The records of history inside range: [first, last) indexes into samples.
std::pair<std::size_t, std::size_t> recordsInRange(const ChannelHistory& history, TimeRange range);

// Index of the record nearest in time to instantMs; empty when history has none.
std::optional<std::size_t> nearestRecord(const ChannelHistory& history, std::int64_t instantMs);

enum class RangePreset { LastPass, Day, Week, All };

// The range a preset shows over the histories, with a small margin; empty when none has a
// record. LastPass: the newest run of records without a gap; Day, Week: the 24 hours or 7
// days up to the newest record; All: the whole mission.
std::optional<TimeRange> presetRange(RangePreset preset, std::span<const ChannelHistory> histories);

// The histories inside range as the export's table: "time;<channel names>;" then one line
// per reception instant, the time as a numeric reception time text and each channel's value
// (empty where it has no record then), every field ended by ";", every line by CR LF,
// "." as decimal separator.
std::string visibleCsvText(std::span<const ChannelHistory> histories, TimeRange range);

} // namespace tq3
