#pragma once
// The main window's chart of the records in memory (a channel's history over its store) as
// data: what a drawing sets, independent of how it is rendered. The mission history over the
// archive is mission_history/.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/frame_decoder.h"
#include "limits/channel_limits.h"
#include "output/csv_export.h"
#include "output/output_names.h"

namespace tq3 {

struct SeriesColour {
    int red = 0, green = 0, blue = 0;
    bool operator==(const SeriesColour&) const = default;
};

// Colours of the group chart's series 1 to 4.
inline constexpr std::array<SeriesColour, 4> kGroupColours{
    {{70, 130, 180}, {34, 139, 34}, {176, 48, 96}, {76, 148, 46}}};

struct CategoryAxisScaling {
    bool automatic = true;
    int divisionsPerLabel = 1;
    int divisionsPerTick = 1;
    bool operator==(const CategoryAxisScaling&) const = default;
};

// The chart's type code, as the legacy chart settings store it.
enum class ChartType : int { Bar = 1, Line = 3 };

// Where the legend stands, as the legacy chart settings store it; every drawing sets RightTop
// (right of the plot area, at the top), NotSet is the chart before its first drawing.
enum class LegendLocation : int { NotSet = 0, RightTop = 5 };

struct HistoryChart {
    ChartType chartType = ChartType::Bar; // set by the single-channel chart only
    int seriesCount = 1;                  // 1, or 3 or 4 for a group
    int rowCount = 0;                     // records charted: the store's count
    std::vector<double> data;             // rowCount x seriesCount, row by row
    std::vector<std::string> rowLabels;   // time of day of each row's reception; "" unknown
    std::vector<std::string> rowTimes;    // each row's reception time as the window shows it
    std::string dateTitle; // "yyyy-MM-dd UTC" of the first and last rows' receptions ("first –
                           // last UTC" when they differ); empty when either is unknown
    std::optional<TimeRange> timeSpan; // earliest and latest known reception of the rows
    LegendLocation legendLocation = LegendLocation::NotSet;
    std::array<std::string, 4> legendTexts;
    std::array<int, 4> seriesChannels{}; // each series' channel: its values' number text
    std::array<std::string, 4> seriesUnits;                    // each series' unit; empty for none
    std::array<SeriesColour, 4> seriesColours = kGroupColours; // set by the group chart only
    float series1PenWidth = 1; // set by the single-channel chart only: 1 bar, 30 line
    CategoryAxisScaling categoryAxis;
    int drawings = 0; // counts the drawings, so a view knows when to render again
    // The charted channel's limits at each row (the built-in battery rule's change with the
    // satellite's thresholds); empty: no limit lines. Every drawing empties it.
    std::vector<LimitBand> limits;
    // Where each row's value lies against those limits (the readout's words, the points' colour);
    // empty with limits.
    std::vector<LimitVerdict> verdicts;

    // The charted channels, in series order.
    std::span<const int> channels() const {
        return {seriesChannels.data(), static_cast<std::size_t>(seriesCount)};
    }
    // Cell of row r (1-based) and series k (1-based).
    double value(int row, int series) const {
        return data.at(static_cast<std::size_t>((row - 1) * seriesCount + (series - 1)));
    }
};

// The channels charted together with index, in series order; empty when index is in no group.
std::optional<std::vector<int>> channelGroup(int index);

// Rounds to the nearest integer, a half to the even neighbour.
int roundHalfToEven(double value);

// "HH:mm:ss" of a record's reception instant; empty when its time is unknown.
std::string rowLabel(const TelemetryRecord& record);

// A record's reception time as the window shows it: a time of known instant says its zone
// (" UTC" added where the source left it out: live records, SatNOGS lines), like the capture
// files' timestamps; a text of no known time is shown as the source gave it.
std::string shownReceptionTime(const TelemetryRecord& record);

// The history of one channel over its store. Returns false, changing nothing, for an empty
// store; the caller then shows no record either.
bool drawChannelChart(HistoryChart& chart, const TelemetryState& state, int channel, bool barChart,
                      const ChannelNames& names);

// After drawChannelChart: the limits of channel at each row and each row's verdict, each type-2
// record judged with the thresholds of the newest type-1 record received at or before it. A
// channel without limits leaves chart.limits and chart.verdicts empty.
void setChartLimits(HistoryChart& chart, const TelemetryState& state, int channel,
                    const ChannelLimits& limits);

// Three or four channels as series, over the store of the selected channel (also when it is
// empty). Leaves chart type and pen width as the last single-channel chart set them.
void drawGroupChart(HistoryChart& chart, const TelemetryState& state, std::span<const int> channels,
                    const ChannelNames& names);

} // namespace tq3
