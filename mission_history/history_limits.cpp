#include "mission_history/history_limits.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "decoding/date_time.h"

namespace tq3 {

std::vector<LimitLine> limitLines(int channel, const ChannelLimits& limits,
                                  const ThresholdSteps& steps, TimeRange range) {
    if (!limits.isLimited(channel)) return {};
    // The thresholds in force at the range's start, then each change inside it.
    std::vector<std::int64_t> keys{range.fromMs};
    std::vector<LimitBand> bands{limits.band(channel, steps.at(range.fromMs))};
    if (limits.usesBatteryThresholds(channel)) {
        const auto first =
            std::upper_bound(steps.instants.begin(), steps.instants.end(), range.fromMs);
        for (auto it = first; it != steps.instants.end() && *it <= range.toMs; ++it) {
            keys.push_back(*it);
            bands.push_back(limits.band(
                channel, steps.thresholds[static_cast<std::size_t>(it - steps.instants.begin())]));
        }
    }
    keys.push_back(range.toMs);
    bands.push_back(bands.back());
    std::vector<LimitLine> lines;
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

TimeRange passRange(const Pass& pass) {
    const std::int64_t margin = std::max<std::int64_t>(pass.durationMs() / 20, 30'000);
    return {pass.startMs - margin, pass.endMs + margin};
}

std::string passCaption(const Pass& pass) {
    const std::string start = millisecondTimeText(pass.startMs).substr(0, 19);
    const std::string end = millisecondTimeText(pass.endMs).substr(0, 19);
    const int frames = pass.type1Frames + pass.type2Frames;
    const std::size_t stations = pass.sources.size();
    std::string caption = start;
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
    return limitNote(limits.judge(channel, sample.value,
                                  limits.usesBatteryThresholds(channel) ? steps.at(sample.instantMs)
                                                                        : kNoBatteryThresholds));
}

} // namespace tq3
