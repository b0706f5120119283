/*
 * Turns channel limits, and the battery thresholds in force over time, into what the history chart
 * draws: step lines per limit, marks on points beyond a limit, and the range and caption of a
 * pass. Every judgement goes through verdictOf, so the marks of beyondLimits and the readout's
 * limitNote agree for the same record. ThresholdSteps is read by at() for one instant, and through
 * its parallel instants and thresholds vectors for the changes inside a range.
 */
#include "mission_history/history_limits.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"

namespace tq3 {

namespace {
// A record judged by its channel's limits, the battery rule by the thresholds of its time.
LimitVerdict verdictOf(int channel, const ChannelSample& sample, const ChannelLimits& limits,
                       const ThresholdSteps& steps) {
    // Thresholds are looked up only for a channel the battery rule judges; any other channel is
    // judged with kNoBatteryThresholds, whatever its instant.
    return limits.judge(channel, sample.value,
                        limits.usesBatteryThresholds(channel) ? steps.at(sample.instantMs)
                                                              : kNoBatteryThresholds);
}
} // namespace

std::vector<LimitLine> limitLines(int channel, const ChannelLimits& limits,
                                  const ThresholdSteps& steps, TimeRange range) {
    if (!limits.isLimited(channel)) return {};
    // The thresholds in force at the range's start, then each change inside it.
    std::vector<std::int64_t> keys{range.fromMs};
    std::vector<LimitBand> bands{limits.band(channel, steps.at(range.fromMs))};
    if (limits.usesBatteryThresholds(channel)) {
        // upper_bound skips a change at exactly fromMs, which the first key already carries. A
        // change's thresholds sit at the same position in steps.thresholds as its instant in
        // steps.instants.
        const auto first =
            std::upper_bound(steps.instants.begin(), steps.instants.end(), range.fromMs);
        for (auto it = first; it != steps.instants.end() && *it <= range.toMs; ++it) {
            keys.push_back(*it);
            bands.push_back(limits.band(
                channel, steps.thresholds[static_cast<std::size_t>(it - steps.instants.begin())]));
        }
    }
    // A closing key at toMs repeats the last band so the final step reaches the range's end: one
    // change at t gives keys {from, t, to} with bands {b0, b1, b1}.
    keys.push_back(range.toMs);
    bands.push_back(bands.back());
    std::vector<LimitLine> lines;
    // The member pointer picks one limit of each band. A line that is NaN at every key, a limit
    // the channel lacks, is left out, so at most four lines come back: red low, yellow low, yellow
    // high, red high.
    const auto add = [&](LimitLevel level, bool low, double LimitBand::*limit) {
        LimitLine line{level, low, {}, {}};
        bool any = false;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            line.keys.push_back(static_cast<double>(keys[i]));
            line.values.push_back(bands[i].*limit);
            any = any || !std::isnan(bands[i].*limit);
        }
        if (any) lines.push_back(std::move(line));
    };
    add(LimitLevel::red, true, &LimitBand::redLow);
    add(LimitLevel::yellow, true, &LimitBand::yellowLow);
    add(LimitLevel::yellow, false, &LimitBand::yellowHigh);
    add(LimitLevel::red, false, &LimitBand::redHigh);
    return lines;
}

std::string limitLineName(int channel, const LimitLine& line) {
    return std::string(channelInfo(channel).name) +
           (line.level == LimitLevel::red ? " red " : " yellow ") + (line.low ? "low" : "high");
}

std::vector<LimitMark> beyondLimits(const ChannelHistory& history, const VisibleSeries& series,
                                    TimeRange range, const ChannelLimits& limits,
                                    const ThresholdSteps& steps) {
    std::vector<LimitMark> marks;
    const int channel = history.channel;
    if (!limits.isLimited(channel)) return marks;
    const auto judge = [&](std::size_t index, double key) {
        const ChannelSample& s = history.samples[index];
        const LimitVerdict verdict = verdictOf(channel, s, limits, steps);
        if (verdict.level == LimitLevel::red || verdict.level == LimitLevel::yellow)
            marks.push_back({key, s.value, verdict.level, verdict.limit});
    };
    if (series.everyRecord) {
        const auto [first, last] = recordsInRange(history, range);
        for (std::size_t i = first; i < last; ++i)
            judge(i, static_cast<double>(history.samples[i].instantMs));
        return marks;
    }
    // A column drawn from buckets has its extremes without their instants: judged at its
    // last record's (the thresholds rarely change inside a column).
    const auto judgeValue = [&](double value, const EnvelopeColumn& column) {
        // The value is judged as if received at the column's last record with one reception, and
        // it is marked at the column's centre.
        const ChannelSample s{column.lastMs, value, 1};
        const LimitVerdict verdict = verdictOf(channel, s, limits, steps);
        if (verdict.level == LimitLevel::red || verdict.level == LimitLevel::yellow)
            marks.push_back({column.centre, value, verdict.level, verdict.limit});
    };
    for (const EnvelopeColumn& column : series.columns) {
        if (column.lowIndex == kNoRecord) {
            judgeValue(column.low, column);
            // A flat column is judged once, so the same value never gives two marks.
            if (column.high != column.low) judgeValue(column.high, column);
            continue;
        }
        judge(column.lowIndex, column.centre);
        if (column.highIndex != column.lowIndex) judge(column.highIndex, column.centre);
    }
    return marks;
}

TimeRange passRange(const Pass& pass) {
    // The margin is a twentieth of the pass's length, never under 30 s: a 10-minute pass (600,000
    // ms) gives 30,000 ms, and a 20-minute one gives 60,000 ms on either side.
    const std::int64_t margin = std::max<std::int64_t>(pass.durationMs() / 20, 30'000);
    return {pass.startMs - margin, pass.endMs + margin};
}

std::string passCaption(const Pass& pass) {
    const std::string start = millisecondTimeText(pass.startMs).substr(0, 19);
    const std::string end = millisecondTimeText(pass.endMs).substr(0, 19);
    const int frames = pass.type1Frames + pass.type2Frames;
    const std::size_t stations = pass.sources.size();
    std::string caption = start;
    // The first ten characters are compared as the date. On the same date the end's text from
    // position 11 follows a hyphen; otherwise the whole end goes on a line of its own.
    if (start.compare(0, 10, end, 0, 10) == 0) {
        caption += '-';
        caption.append(end, 11);
    } else {
        caption += " -\n";
        caption += end;
    }
    caption += '\n';
    caption += std::to_string(frames);
    caption += frames == 1 ? " frame, " : " frames, ";
    caption += std::to_string(stations);
    caption += stations == 1 ? " source" : " sources";
    return caption;
}

std::string limitNote(int channel, const ChannelSample& sample, const ChannelLimits& limits,
                      const ThresholdSteps& steps) {
    return limitNote(verdictOf(channel, sample, limits, steps));
}

} // namespace tq3
