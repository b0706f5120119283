#pragma once
// Live alarms: a limited channel whose record enters yellow or red, or comes back within its
// limits, is one transition, once per change of state, not per record; entering red is also one
// alarm line. A record that cannot be judged (no value, the battery rule before any thresholds)
// leaves the channel's state as it was.

#include <array>
#include <string>
#include <vector>

#include "decoding/frame_decoder.h"
#include "limits/channel_limits.h"

namespace tq3 {

// A channel whose record entered yellow or red, or came back within its limits.
struct LimitTransition {
    int channel;             // 0..88
    LimitLevel level;        // yellow or red: entered; green: back within limits ("ok")
    double value;            // the record's value, display unit
    double limit;            // the limit crossed; NaN when back within limits
    std::string description; // "below Battery Crit Volt 3300 mV"; empty when back
    bool fromSatellite;      // judged by the satellite's own battery thresholds, not limits.ini
    LimitLevel previous;     // the state it left: green (or none known), yellow or red
};

class LimitAlarms {
public:
    explicit LimitAlarms(ChannelLimits limits = ChannelLimits());

    // New limits for the records that follow; channels that are red stay red for them.
    void setLimits(ChannelLimits limits);
    const ChannelLimits& limits() const { return m_limits; }
    // A new session: every channel within its limits, no thresholds known.
    void reset();

    // Judges a newly received record of frameType (1 or 2) and appends an alarm line to
    // alarms for each channel that entered red with it. A type-1 record also brings the
    // battery thresholds that judge the type-2 records after it.
    void onRecord(int frameType, const TelemetryRecord& record, std::vector<std::string>& alarms);
    // Judges a newly received record like onRecord and appends each change of a limited
    // channel's state (green, yellow, red) to transitions, once per change, not per record.
    void onRecordTransitions(int frameType, const TelemetryRecord& record,
                             std::vector<LimitTransition>& transitions);

    // The thresholds of the newest type-1 record seen; kNoBatteryThresholds before any.
    const BatteryThresholds& thresholds() const { return m_thresholds; }
    // Some channel is red now (its newest record).
    bool anyRed() const;
    // Thresholds known from before the session (the newest type-1 record already held).
    void setThresholds(const BatteryThresholds& thresholds) { m_thresholds = thresholds; }

private:
    ChannelLimits m_limits;
    std::array<std::vector<int>, 2> m_channelsOfType; // limited channels of frame types 1, 2
    // Each channel's state by its newest judged record; green until one is judged.
    std::array<LimitLevel, kChannelCount> m_level;
    BatteryThresholds m_thresholds = kNoBatteryThresholds;
    std::vector<LimitTransition> m_transitions; // onRecord's, storage reused
};

// "ALARM 2026-12-13 23:40:01 Battery Voltage 3200 mV below Battery Crit Volt 3300 mV"
std::string alarmLine(std::string_view rxTime, int channel, double value,
                      const LimitVerdict& verdict);
// The alarm line of a transition into red (or yellow).
std::string alarmLine(std::string_view rxTime, const LimitTransition& transition);

} // namespace tq3
