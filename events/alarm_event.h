#pragma once
// An alarm as it leaves the station: a channel's limit transition with when and where the
// record was received, for the MQTT feed (its JSON text) and the alarm command (its
// environment).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoding/reception.h"
#include "limits/limit_alarms.h"

namespace tq3 {

struct AlarmEvent {
    LimitTransition transition;
    std::string channelName; // "Battery Voltage"
    std::string unit;        // "mV"; empty for a channel without a unit
    std::string time;        // "2026-12-14T20:01:02.345Z"; empty when the source gave no time
    std::string source;      // the live endpoint or file the record came from
};

// The event of a transition of a record received at instant from source.
AlarmEvent alarmEvent(const LimitTransition& transition, const std::optional<UtcInstant>& instant,
                      std::string_view source);

// "yellow", "red" or "ok" (back within limits).
std::string_view alarmLevelName(LimitLevel level);
// "satellite" (the satellite's own battery thresholds) or "limits.ini".
std::string_view alarmOriginName(const LimitTransition& transition);
// A number as its shortest exact text ("3200", "3.25"); empty for NaN or infinity.
std::string alarmNumberText(double value);

// One JSON object: {"channel":"Battery Voltage","level":"red","value":3200,"unit":"mV",
// "limit":3300,"origin":"satellite","time":"2026-12-14T20:01:02.345Z","source":"host:8001"};
// limit (back within limits), a value that is no number and an unknown time are null.
std::string alarmJson(const AlarmEvent& event);

// The event as TQ3_CHANNEL, TQ3_LEVEL, TQ3_VALUE, TQ3_UNIT, TQ3_LIMIT, TQ3_TIME, TQ3_SOURCE
// (and TQ3_ORIGIN) for the alarm command's environment; a value missing is empty.
std::vector<std::pair<std::string, std::string>> alarmEnvironment(const AlarmEvent& event);

} // namespace tq3
