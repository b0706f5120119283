#include "mission_history/mission_history_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"
#include "output/csv_export.h"
#include "output/output_names.h"
#include "sources/kiss_capture.h"

namespace tq3 {

namespace {
constexpr double kBreak = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;

bool before(const ChannelSample& a, const ChannelSample& b) {
    return a.instantMs < b.instantMs;
}

void addBreak(VisibleSeries& series, double key) {
    series.keys.push_back(key);
    series.values.push_back(kBreak);
}

void addPoint(VisibleSeries& series, double key, double value) {
    series.keys.push_back(key);
    series.values.push_back(value);
}

// Every record as a point, with the unbroken neighbour on each side so the line runs on to
// the edge of the range (or across it, when no record lies inside).
void fillEveryRecord(VisibleSeries& series, const std::vector<ChannelSample>& samples,
                     std::size_t first, std::size_t last) {
    const auto joined = [&samples](std::size_t later) {
        return samples[later].instantMs - samples[later - 1].instantMs <= kHistoryGapMs;
    };
    if (first > 0 && first < samples.size() && joined(first)) --first;
    if (last > 0 && last < samples.size() && joined(last)) ++last;
    series.keys.reserve(last - first);
    series.values.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        if (i > first && samples[i].instantMs - samples[i - 1].instantMs > kHistoryGapMs)
            addBreak(series,
                     0.5 * static_cast<double>(samples[i].instantMs + samples[i - 1].instantMs));
        addPoint(series, static_cast<double>(samples[i].instantMs), samples[i].value);
    }
}

struct Column {
    int column;                     // 0..columns-1
    std::size_t minIndex, maxIndex; // records holding the extremes
    std::int64_t firstMs, lastMs;
    int count;
    double sum;
};

// Column c covers the instants [start(c), start(c + 1)) of the range.
class Columns {
public:
    Columns(TimeRange range, int count)
        : m_from(range.fromMs), m_span(range.span() + 1), m_count(count) {}
    int of(std::int64_t instantMs) const {
        return std::min(m_count - 1, static_cast<int>((instantMs - m_from) * m_count / m_span));
    }
    std::int64_t start(int column) const { return m_from + column * m_span / m_count; }
    double centre(int column) const {
        return static_cast<double>(m_from) +
               (column + 0.5) * static_cast<double>(m_span) / static_cast<double>(m_count);
    }
    double width() const { return static_cast<double>(m_span) / m_count; }

private:
    std::int64_t m_from, m_span;
    int m_count;
};

void fillEnvelope(VisibleSeries& series, const std::vector<ChannelSample>& samples,
                  std::size_t first, std::size_t last, TimeRange range, int columnCount) {
    const Columns columns(range, columnCount);
    std::vector<Column> found;
    found.reserve(static_cast<std::size_t>(columnCount));
    std::int64_t nextStart = std::numeric_limits<std::int64_t>::min(); // of the column after
    for (std::size_t i = first; i < last; ++i) {
        const ChannelSample& s = samples[i];
        if (s.instantMs >= nextStart) { // a new column (the hot loop stays free of divisions)
            const int column = columns.of(s.instantMs);
            nextStart = column + 1 < columnCount ? columns.start(column + 1)
                                                 : std::numeric_limits<std::int64_t>::max();
            found.push_back({column, i, i, s.instantMs, s.instantMs, 1, s.value});
            continue;
        }
        Column& c = found.back();
        if (s.value < samples[c.minIndex].value) c.minIndex = i;
        if (s.value > samples[c.maxIndex].value) c.maxIndex = i;
        c.lastMs = s.instantMs;
        ++c.count;
        c.sum += s.value;
    }
    series.keys.reserve(found.size() * 3);
    series.values.reserve(found.size() * 3);
    series.columns.reserve(found.size());
    // A gap narrower than two columns cannot be seen: the band runs on across it.
    const double longestJoinMs = std::max(static_cast<double>(kHistoryGapMs), 2 * columns.width());
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Column& c = found[k];
        const double centre = columns.centre(c.column);
        const bool gap =
            k > 0 && static_cast<double>(c.firstMs - found[k - 1].lastMs) > longestJoinMs;
        if (gap) addBreak(series, centre - 0.5 * columns.width());
        series.columns.push_back(
            {centre, c.minIndex, c.maxIndex, c.firstMs, c.lastMs, c.count, c.sum / c.count, gap});
        const std::size_t a = std::min(c.minIndex, c.maxIndex);
        const std::size_t b = std::max(c.minIndex, c.maxIndex);
        addPoint(series, centre, samples[a].value);
        addPoint(series, centre, samples[b].value);
        series.minValue = k == 0 ? samples[c.minIndex].value
                                 : std::min(series.minValue, samples[c.minIndex].value);
        series.maxValue = k == 0 ? samples[c.maxIndex].value
                                 : std::max(series.maxValue, samples[c.maxIndex].value);
    }
}
} // namespace

bool loadChannelHistory(ArchiveReader& archive, int channel, ChannelHistory& history,
                        std::string& error) {
    history.channel = channel;
    history.samples.clear();
    history.withoutInstant = 0;
    if (!archive.readChannel(channel, kNoInstant, std::numeric_limits<std::int64_t>::max(),
                             history.samples, error)) {
        history.samples.clear();
        return false;
    }
    if (!std::is_sorted(history.samples.begin(), history.samples.end(), before))
        std::stable_sort(history.samples.begin(), history.samples.end(), before);
    const auto timed =
        std::find_if(history.samples.begin(), history.samples.end(),
                     [](const ChannelSample& s) { return s.instantMs != kNoInstant; });
    history.withoutInstant = static_cast<int>(timed - history.samples.begin());
    history.samples.erase(history.samples.begin(), timed);
    return true;
}

std::pair<std::size_t, std::size_t> recordsInRange(const ChannelHistory& history, TimeRange range) {
    const auto& s = history.samples;
    const auto first =
        std::lower_bound(s.begin(), s.end(), range.fromMs,
                         [](const ChannelSample& a, std::int64_t t) { return a.instantMs < t; });
    const auto last =
        std::upper_bound(first, s.end(), range.toMs,
                         [](std::int64_t t, const ChannelSample& a) { return t < a.instantMs; });
    return {static_cast<std::size_t>(first - s.begin()),
            static_cast<std::size_t>(last - s.begin())};
}

VisibleSeries visibleSeries(const ChannelHistory& history, TimeRange range, int columns) {
    VisibleSeries series;
    columns = std::max(columns, 1);
    const auto [first, last] = recordsInRange(history, range);
    series.recordCount = static_cast<int>(last - first);
    series.everyRecord = series.recordCount <= columns;
    if (!series.everyRecord) {
        fillEnvelope(series, history.samples, first, last, range, columns);
        return series;
    }
    for (std::size_t i = first; i < last; ++i) {
        const double value = history.samples[i].value;
        series.minValue = i == first ? value : std::min(series.minValue, value);
        series.maxValue = i == first ? value : std::max(series.maxValue, value);
    }
    fillEveryRecord(series, history.samples, first, last);
    return series;
}

std::optional<TimeRange> presetRange(RangePreset preset,
                                     std::span<const ChannelHistory> histories) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const auto& h : histories) {
        if (h.samples.empty()) continue;
        first = std::min(first, h.samples.front().instantMs);
        newest = std::max(newest, h.samples.back().instantMs);
    }
    if (first > newest) return std::nullopt;
    std::int64_t from = first;
    switch (preset) {
    case RangePreset::LastPass:
        from = newest;
        for (const auto& h : histories) {
            // Each channel's newest run that reaches into the last pass.
            const auto& s = h.samples;
            if (s.empty() || s.back().instantMs < newest - kHistoryGapMs) continue;
            std::size_t i = s.size() - 1;
            while (i > 0 && s[i].instantMs - s[i - 1].instantMs <= kHistoryGapMs)
                --i;
            from = std::min(from, s[i].instantMs);
        }
        break;
    case RangePreset::Day:
        from = newest - kDayMs;
        break;
    case RangePreset::Week:
        from = newest - 7 * kDayMs;
        break;
    case RangePreset::All:
        break;
    }
    const std::int64_t margin = std::max<std::int64_t>((newest - from) / 40, 5000);
    return TimeRange{from - margin, newest + margin};
}

namespace {
std::string valueWithUnit(int channel, double value) {
    std::string text = channelNumberText(channel, value);
    const std::string_view unit = channelInfo(channel).unit;
    if (!unit.empty()) (text += ' ') += unit;
    return text;
}

} // namespace

std::string recordReadout(const ChannelHistory& history, std::size_t index) {
    const ChannelSample& s = history.samples.at(index);
    return numericTimestampText(static_cast<std::uint64_t>(s.instantMs)) + "  " +
           std::string(channelInfo(history.channel).name) + ": " +
           valueWithUnit(history.channel, s.value) + "  (" + std::to_string(s.receptions) +
           (s.receptions == 1 ? " reception)" : " receptions)");
}

std::string columnReadout(const ChannelHistory& history, const EnvelopeColumn& column) {
    char mean[32];
    std::snprintf(mean, sizeof mean, "%.5g", column.mean);
    const int channel = history.channel;
    std::string text = std::to_string(column.count) +
                       (column.count == 1 ? " record " : " records ") +
                       utcInstantText(column.firstMs, 19);
    if (column.lastMs != column.firstMs)
        (text += " to ") += utcInstantText(column.lastMs, 19, column.firstMs);
    text += " UTC: lowest " + valueWithUnit(channel, history.samples.at(column.lowIndex).value) +
            ", highest " + valueWithUnit(channel, history.samples.at(column.highIndex).value) +
            ", mean " + mean;
    const std::string_view unit = channelInfo(channel).unit;
    if (!unit.empty()) (text += ' ') += unit;
    return text;
}

std::optional<TimeRange> dataRange(std::span<const ChannelHistory> histories, TimeRange range) {
    std::optional<TimeRange> data;
    for (const auto& h : histories) {
        const auto [first, last] = recordsInRange(h, range);
        if (first == last) continue;
        data = spanning(data, {h.samples[first].instantMs, h.samples[last - 1].instantMs});
    }
    return data;
}

std::string visibleCsvText(std::span<const ChannelHistory> histories, TimeRange range) {
    std::vector<std::string> names;
    std::vector<std::size_t> next, end;
    for (const auto& h : histories) {
        const ChannelInfo& info = channelInfo(h.channel);
        names.emplace_back(info.name);
        if (!info.unit.empty()) ((names.back() += " [") += info.unit) += ']';
        const auto [first, last] = recordsInRange(h, range);
        next.push_back(first);
        end.push_back(last);
    }
    std::string text;
    appendCsvHeader(text, names);
    for (;;) {
        std::int64_t instant = std::numeric_limits<std::int64_t>::max();
        for (std::size_t k = 0; k < histories.size(); ++k)
            if (next[k] < end[k])
                instant = std::min(instant, histories[k].samples[next[k]].instantMs);
        if (instant == std::numeric_limits<std::int64_t>::max()) break;
        text += numericTimestampText(static_cast<std::uint64_t>(instant));
        text += ';';
        // One record of each channel received at this instant; another at the same instant
        // takes the next line.
        for (std::size_t k = 0; k < histories.size(); ++k) {
            if (next[k] < end[k] && histories[k].samples[next[k]].instantMs == instant)
                text +=
                    channelNumberText(histories[k].channel, histories[k].samples[next[k]++].value);
            text += ';';
        }
        text += "\r\n";
    }
    return text;
}

} // namespace tq3
