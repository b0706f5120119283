/*
 * Follows each limited channel's level from record to record and reports only the changes.
 * setLimits sorts the limited channels by frame type; onRecordTransitions judges a record's
 * channels of its type against the limits and the newest type-1 thresholds, and onRecord keeps
 * only the moves into red as alarm lines. m_level and m_thresholds carry state between calls, so
 * records must be fed in arrival order.
 */
#include "limits/limit_alarms.h"

namespace tq3 {

// The fill comes first because setLimits resets only channels that are no longer limited.
LimitAlarms::LimitAlarms(ChannelLimits limits) {
    m_level.fill(LimitLevel::green);
    setLimits(std::move(limits));
}

void LimitAlarms::setLimits(ChannelLimits limits) {
    m_limits = std::move(limits);
    for (auto& channels : m_channelsOfType)
        channels.clear();
    // Each group is indexed by the channel's frame type minus one.
    for (const int channel : m_limits.limitedChannels())
        m_channelsOfType[channelFrameType(channel) - 1].push_back(channel);
    // A channel no longer limited can never come back: it is within limits from now on.
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (!m_limits.isLimited(channel)) m_level[channel] = LimitLevel::green;
}

void LimitAlarms::reset() {
    m_level.fill(LimitLevel::green);
    m_thresholds = kNoBatteryThresholds;
}

void LimitAlarms::onRecord(int frameType, const TelemetryRecord& record,
                           std::vector<std::string>& alarms) {
    m_transitions.clear();
    onRecordTransitions(frameType, record, m_transitions);
    for (const LimitTransition& transition : m_transitions)
        if (transition.level == LimitLevel::red)
            alarms.push_back(alarmLine(record.rxTime, transition));
}

void LimitAlarms::onRecordTransitions(int frameType, const TelemetryRecord& record,
                                      std::vector<LimitTransition>& transitions) {
    if (frameType != 1 && frameType != 2) return;
    // A type-1 record brings its thresholds before its own channels are judged.
    if (frameType == 1) m_thresholds = batteryThresholdsOf(record.values);
    for (const int channel : m_channelsOfType[frameType - 1]) {
        const double value = record.values[channel];
        const LimitLevel level = m_limits.level(channel, value, m_thresholds);
        // A record that cannot be judged says nothing about the channel's state.
        if (level == LimitLevel::unlimited || level == m_level[channel]) continue;
        LimitTransition transition{channel,         level, value,
                                   kNoLimit,        {},    m_limits.usesBatteryThresholds(channel),
                                   m_level[channel]};
        // A return to green keeps the NaN limit and the empty description.
        if (level != LimitLevel::green) {
            LimitVerdict verdict = m_limits.judge(channel, value, m_thresholds);
            transition.limit = verdict.limit;
            transition.description = std::move(verdict.description);
        }
        m_level[channel] = level;
        transitions.push_back(std::move(transition));
    }
}

bool LimitAlarms::anyRed() const {
    for (const LimitLevel level : m_level)
        if (level == LimitLevel::red) return true;
    return false;
}

// Rebuilds the verdict from the transition, so both overloads give the same line.
std::string alarmLine(std::string_view rxTime, const LimitTransition& transition) {
    return alarmLine(rxTime, transition.channel, transition.value,
                     LimitVerdict{transition.level, transition.limit, transition.description});
}

std::string alarmLine(std::string_view rxTime, int channel, double value,
                      const LimitVerdict& verdict) {
    // The line is "ALARM", then rxTime when given, the channel name, its value, its unit when it
    // has one, then the description.
    std::string line = "ALARM ";
    if (!rxTime.empty()) {
        line += rxTime;
        line += ' ';
    }
    line += channelInfo(channel).name;
    line += ' ';
    line += channelValueText(channel, value);
    const auto unit = channelInfo(channel).unit;
    if (!unit.empty()) {
        line += ' ';
        line += unit;
    }
    line += ' ';
    line += verdict.description;
    return line;
}

} // namespace tq3
