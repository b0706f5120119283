#include "mqtt/mqtt_target.h"

#include <charconv>

namespace tq3 {

MqttTargetReading readMqttTarget(std::string_view url) {
    MqttTargetReading reading;
    // refuse stores the reason and returns a copy of reading whose target is still empty, so every
    // refusal leaves target unset.
    const auto refuse = [&reading](std::string why) {
        reading.refusal = std::move(why);
        return reading;
    };
    MqttTarget target;
    if (url.starts_with("mqtts://")) {
        target.tls = true;
        // This is only the default: a ":port" later in the address overrides it.
        target.port = 8883;
        url.remove_prefix(8);
    } else if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else {
        return refuse("an mqtt:// or mqtts:// address");
    }
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos) target.prefix = url.substr(slash + 1);
    while (target.prefix.ends_with('/'))
        target.prefix.pop_back();
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        // A password in the address would be shown wherever the address is.
        if (user.find(':') != std::string_view::npos)
            return refuse("an address without a password (the password comes from a file or "
                          "the environment)");
        target.user = user;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // A colon counts as the port separator only when no ']' follows it, so "[::1]" keeps its
    // colons in the host, while "[::1]:1884" gives port 1884.
    if (const std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view portText = authority.substr(colon + 1);
        int port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars must use up the whole text, so "", "18x3" and "70000" are all refused.
        if (error != std::errc{} || end != portText.data() + portText.size() || port < 1 ||
            port > 65535)
            return refuse("a port from 1 to 65535 after the host");
        target.port = port;
    }
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (host.empty()) return refuse("an address naming the broker's host");
    target.host = host;
    // '+' and '#' are MQTT wildcards, so a prefix containing them could not be published to.
    for (const char c : target.prefix)
        if (c == '+' || c == '#' || c == '\0')
            return refuse("a topic prefix without '+', '#' or NUL");
    reading.target = std::move(target);
    return reading;
}

std::string topicLevel(std::string_view name) {
    std::string level(name);
    for (char& c : level)
        if (c == '+' || c == '#' || c == '/' || c == '\0') c = '_';
    return level.empty() ? "station" : level;
}

std::string topicPrefix(const MqttTarget& target, std::string_view stationName) {
    // A prefix from the address is used as it is, with no station level added; without one, an
    // empty station name gives "tq3/station".
    return target.prefix.empty() ? "tq3/" + topicLevel(stationName) : target.prefix;
}

} // namespace tq3
