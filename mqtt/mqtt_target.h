#pragma once
// Where the station's MQTT feed goes: mqtt://[user@]host[:port][/prefix], mqtts:// over TLS.

#include <optional>
#include <string>
#include <string_view>

namespace tq3 {

struct MqttTarget {
    bool tls = false;
    std::string user; // empty: no login
    std::string host;
    int port = 1883;    // 8883 for mqtts
    std::string prefix; // topics go under it; empty: the default (see topicPrefix)
};

// The target of url, or why it is not one (the reason never holds a password).
struct MqttTargetReading {
    std::optional<MqttTarget> target;
    std::string refusal;
};
MqttTargetReading readMqttTarget(std::string_view url);

// One topic level made of a station's name: the characters MQTT gives a meaning to in topics
// ('+', '#', '/') and NUL become '_'; empty becomes "station".
std::string topicLevel(std::string_view name);

// The prefix the topics go under: the URL's own, else "tq3/<station>".
std::string topicPrefix(const MqttTarget& target, std::string_view stationName);

} // namespace tq3
