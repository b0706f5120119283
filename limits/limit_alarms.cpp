#include "limits/limit_alarms.h"

namespace tq3 {

LimitAlarms::LimitAlarms(ChannelLimits limits) {
    setLimits(std::move(limits));
}

void LimitAlarms::setLimits(ChannelLimits limits) {
    m_limits = std::move(limits);
    for (auto& channels : m_channelsOfType)
        channels.clear();
    for (const int channel : m_limits.limitedChannels())
        m_channelsOfType[channelFrameType(channel) - 1].push_back(channel);
}

void LimitAlarms::reset() {
    m_red.fill(false);
    m_thresholds = kNoBatteryThresholds;
}

void LimitAlarms::onRecord(int frameType, const TelemetryRecord& record,
                           std::vector<std::string>& alarms) {
    if (frameType != 1 && frameType != 2) return;
    if (frameType == 1) m_thresholds = batteryThresholdsOf(record.values);
    for (const int channel : m_channelsOfType[frameType - 1]) {
        const double value = record.values[channel];
        const bool red = m_limits.level(channel, value, m_thresholds) == LimitLevel::red;
        if (red && !m_red[channel])
            alarms.push_back(alarmLine(record.rxTime, channel, value,
                                       m_limits.judge(channel, value, m_thresholds)));
        m_red[channel] = red;
    }
}

std::string alarmLine(std::string_view rxTime, int channel, double value,
                      const LimitVerdict& verdict) {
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
