#pragma once
// Limits and passes as the history chart draws them: limit lines over time (the battery rule's
// follow the satellite's thresholds as they changed) and the ranges of passes. No widgets.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "limits/channel_limits.h"
#include "mission_history/mission_history_model.h"
#include "monitoring/battery_thresholds.h"
#include "monitoring/passes.h"

namespace tq3 {

// One limit of a channel as a step line: each value holds from its key to the next key.
struct LimitLine {
    LimitLevel level = LimitLevel::red; // red or yellow
    bool low = true;                    // a low limit (else a high one)
    std::vector<double> keys;           // UTC ms
    std::vector<double> values;         // NaN: no such limit from this key on
};
// The limit lines of channel over range: level lines of the limits file, or for the battery
// rule steps where the thresholds changed. Empty for a channel without limits.
std::vector<LimitLine> limitLines(int channel, const ChannelLimits& limits,
                                  const ThresholdSteps& steps, TimeRange range);

// The name a limit line carries where channels share a pane: "Temperature 1 red high".
std::string limitLineName(int channel, const LimitLine& line);

// A point of a chart that lies beyond a limit of its channel.
struct LimitMark {
    double key = 0;                     // UTC ms, where the point is drawn
    double value = 0;                   // the record's value
    LimitLevel level = LimitLevel::red; // red or yellow
    double limit = 0;                   // the limit it is beyond
};
// The points of series drawn of history over range that lie beyond a limit, judged as
// limitNote judges them: every record zoomed in, each column's lowest and highest record
// (at the column's centre) zoomed out. In the order they are drawn.
std::vector<LimitMark> beyondLimits(const ChannelHistory& history, const VisibleSeries& series,
                                    TimeRange range, const ChannelLimits& limits,
                                    const ThresholdSteps& steps);

// The range that shows pass whole, with a margin either side (at least 30 s).
TimeRange passRange(const Pass& pass);

// "2026-03-01 02:00:00-02:04:30" (UTC), a line break, "10 frames, 2 sources": a pass in a
// list (a pass across midnight gives its end on a line of its own).
std::string passCaption(const Pass& pass);

// The readout's note on a record beyond a limit ("RED: below Battery Crit Volt 3300 mV"),
// empty within limits or without any.
std::string limitNote(int channel, const ChannelSample& sample, const ChannelLimits& limits,
                      const ThresholdSteps& steps);

} // namespace tq3
