#pragma once
// Tick marks of a UTC time axis whose labels never overlap. No widgets.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mission_history/mission_history_model.h"

namespace tq3 {

struct TimeTick {
    std::int64_t instantMs; // UTC ms since the epoch
    std::string label;      // one or two lines ("\n"): the time, and the date where it changes
};

// Width in pixels of one line of label text.
using LabelWidth = std::function<double(std::string_view line)>;

// Ticks at the finest calendar step (seconds up to years) whose labels, measured with width,
// stand at least `spacing` pixels apart on an axis `pixels` wide showing range. Below a day's
// step the first label and every label on a new day carry the date as a second line.
std::vector<TimeTick> timeTicks(TimeRange range, double pixels, const LabelWidth& width,
                                double spacing = 16);

} // namespace tq3
