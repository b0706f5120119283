/*
 * Fills a HistoryChart with a channel's history from its record store. drawChannelChart or
 * drawGroupChart sets the legend, the series channels, the units and the category axis, then hands
 * over to fillTable. fillTable copies each record's values row by row into data, adds row labels,
 * shown reception times, the time span and a date title, and bumps drawings. setChartLimits must
 * run after a drawing, because fillTable empties limits and verdicts. Until it runs again, a new
 * drawing has no limit lines.
 */
#include "output/history_chart.h"

#include <algorithm>
#include <cmath>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"
#include "limits/record_thresholds.h"

namespace tq3 {

namespace {
// Up to 100 rows the axis scales itself. Beyond that, divisionsPerLabel is rows / 50, rounded half
// to even, so 125 rows gives 2.5 and then 2, and 175 rows gives 3.5 and then 4. The ticks follow
// the labels.
void applyAxisRule(HistoryChart& chart, int rows) {
    if (rows <= 100) {
        chart.categoryAxis.automatic = true;
        return;
    }
    // About fifty labels along the axis.
    chart.categoryAxis.automatic = false;
    chart.categoryAxis.divisionsPerLabel = roundHalfToEven(rows / 50.0);
    chart.categoryAxis.divisionsPerTick = chart.categoryAxis.divisionsPerLabel;
}

// The records are 1-based in the store and data is row-major. The cell of record r and series k
// sits at (r - 1) * series + k, so with 3 series, record 2 and series k = 1 land at index 4.
void fillTable(HistoryChart& chart, const RecordStore& store, std::span<const int> channels) {
    const int rows = store.count();
    const int series = static_cast<int>(channels.size());
    chart.rowCount = rows;
    chart.seriesCount = series;
    chart.limits.clear();
    chart.verdicts.clear();
    chart.data.resize(static_cast<std::size_t>(rows * series));
    chart.rowLabels.resize(static_cast<std::size_t>(rows));
    chart.rowTimes.resize(static_cast<std::size_t>(rows));
    chart.timeSpan.reset();
    for (int r = 1; r <= rows; ++r) {
        const TelemetryRecord& record = store.record(r);
        for (int k = 0; k < series; ++k)
            chart.data[static_cast<std::size_t>((r - 1) * series + k)] = record.values[channels[k]];
        chart.rowLabels[static_cast<std::size_t>(r - 1)] = rowLabel(record);
        chart.rowTimes[static_cast<std::size_t>(r - 1)] = shownReceptionTime(record);
        // A record of unknown instant still gets a row, but it does not widen timeSpan.
        if (!record.rxInstant) continue;
        const std::int64_t ms = instantMs(record.rxInstant);
        chart.timeSpan = spanning(chart.timeSpan, {ms, ms});
    }
    chart.dateTitle.clear();
    // The title uses the first and last records in store order, not the earliest and latest
    // instants. A single day is shown once, and two different days are joined by an en dash.
    if (rows > 0) {
        const auto dayOf = [](const TelemetryRecord& record) -> std::string {
            if (!record.rxInstant) return {};
            const auto date = dateTimeOfMs(instantMs(record.rxInstant));
            return date ? dateText(*date) : std::string();
        };
        const std::string first = dayOf(store.record(1)), last = dayOf(store.record(rows));
        if (!first.empty() && !last.empty())
            chart.dateTitle = (first == last ? first : first + " \u2013 " + last) + " UTC";
    }
    // Each fill counts as a drawing, including one over an empty store.
    ++chart.drawings;
}
} // namespace

// The groups are fixed index ranges. Every index of a range returns the same whole group in
// ascending order.
std::optional<std::vector<int>> channelGroup(int index) {
    if (index >= 8 && index <= 11) return std::vector<int>{8, 9, 10, 11};
    if (index >= 22 && index <= 24) return std::vector<int>{22, 23, 24};
    if (index >= 42 && index <= 44) return std::vector<int>{42, 43, 44};
    if (index >= 46 && index <= 48) return std::vector<int>{46, 47, 48};
    if (index >= 76 && index <= 79) return std::vector<int>{76, 77, 78, 79};
    return std::nullopt;
}

// std::nearbyint uses the current rounding mode. Under the default mode, round to nearest, a half
// goes to the even neighbour.
int roundHalfToEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

std::string rowLabel(const TelemetryRecord& record) {
    if (!record.rxInstant) return {};
    const auto date = dateTimeOfMs(instantMs(record.rxInstant));
    // Drops the first 11 characters of the text, which are the date and its blank.
    return date ? dateTimeTextWithTime(*date).substr(11) : std::string();
}

std::string shownReceptionTime(const TelemetryRecord& record) {
    // " UTC" is added only when the instant is known and the text does not already end with it. A
    // text of unknown instant is returned unchanged.
    if (!record.rxInstant || record.rxTime.ends_with(" UTC")) return record.rxTime;
    return record.rxTime + " UTC";
}

bool drawChannelChart(HistoryChart& chart, const TelemetryState& state, int channel, bool barChart,
                      const ChannelNames& names) {
    const RecordStore& store = storeOfChannel(state, channel);
    // Returns before touching the chart, so an empty store keeps the previous drawing whole.
    if (store.count() == 0) return false;
    chart.legendLocation = LegendLocation::RightTop;
    chart.legendTexts[0] = names.at(channel);
    chart.seriesChannels[0] = channel;
    chart.seriesUnits[0] = channelInfo(channel).unit;
    applyAxisRule(chart, store.count());
    chart.chartType = barChart ? ChartType::Bar : ChartType::Line;
    // A bar chart is drawn with pen width 1, and a line chart with 30.
    chart.series1PenWidth = barChart ? 1.0f : 30.0f;
    // The one-element array binds to the span that fillTable takes.
    const int channels[] = {channel};
    fillTable(chart, store, channels);
    return true;
}

void drawGroupChart(HistoryChart& chart, const TelemetryState& state, std::span<const int> channels,
                    const ChannelNames& names) {
    // The store is the selected channel's, whatever the group's channels are. An empty store
    // yields a chart of zero rows.
    const RecordStore& store = storeOfChannel(state, state.selectedChannel);
    chart.legendLocation = LegendLocation::RightTop;
    applyAxisRule(chart, store.count());
    // Only the first four series get a colour, a legend text, a channel and a unit, which is the
    // size of the chart's arrays.
    for (std::size_t k = 0; k < channels.size() && k < chart.seriesColours.size(); ++k) {
        chart.seriesColours[k] = kGroupColours[k];
        chart.legendTexts[k] = names.at(channels[k]);
        chart.seriesChannels[k] = channels[k];
        chart.seriesUnits[k] = channelInfo(channels[k]).unit;
    }
    fillTable(chart, store, channels);
}

void setChartLimits(HistoryChart& chart, const TelemetryState& state, int channel,
                    const ChannelLimits& limits) {
    // Cleared first, so a channel without limits leaves both empty.
    chart.limits.clear();
    chart.verdicts.clear();
    if (!limits.isLimited(channel)) return;
    const RecordStore& store = storeOfChannel(state, channel);
    // Bounded by both counts, so the loop never reads past the rows drawn or past the store.
    const int rows = std::min(chart.rowCount, store.count());
    chart.limits.resize(static_cast<std::size_t>(rows));
    chart.verdicts.resize(static_cast<std::size_t>(rows));
    const bool battery = limits.usesBatteryThresholds(channel);
    std::optional<RecordThresholds> thresholds;
    // Threshold tracking across records is built only for channels judged by the battery rule.
    if (battery) thresholds.emplace(state);
    for (int r = 1; r <= rows; ++r) {
        const TelemetryRecord& record = store.record(r);
        BatteryThresholds rowThresholds = kNoBatteryThresholds;
        // A type-2 channel takes its thresholds from the type-1 history through forRecord. A
        // type-1 channel takes them from the record's own values.
        if (battery)
            rowThresholds = channelFrameType(channel) == 2 ? thresholds->forRecord(record)
                                                           : batteryThresholdsOf(record.values);
        const auto at = static_cast<std::size_t>(r - 1);
        chart.limits[at] = limits.band(channel, rowThresholds);
        chart.verdicts[at] = limits.judge(channel, record.values[channel], rowThresholds);
    }
}

} // namespace tq3
