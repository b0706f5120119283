/*
 * Builds the JSON payloads of the MQTT feed by joining text directly. Every text value goes
 * through jsonString, every time through isoUtcMillis and every channel value through
 * jsonChannelNumber. recordJson, linkJson, statusJson and offlineJson each build one payload.
 * discoveryMessages builds Home Assistant sensor configs whose state topics are prefix/record/N
 * and prefix/link, matching the payloads above. All channel names and units come from channelInfo.
 */
#include "mqtt/telemetry_json.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace tq3 {

namespace {
std::string timeOrNull(const std::optional<UtcInstant>& instant) {
    // An absent time becomes a bare JSON null, not a quoted string.
    return instant ? jsonString(isoUtcMillis(*instant)) : "null";
}

const char* stateName(FeedLinkState state) {
    switch (state) {
    case FeedLinkState::connected:
        return "connected";
    case FeedLinkState::disconnected:
        return "disconnected";
    case FeedLinkState::reconnecting:
        return "reconnecting";
    case FeedLinkState::offline:
        break;
    }
    // offline, and any value outside the four named ones, both end here.
    return "offline";
}

// A station's name as Home Assistant ids take it: lower-case letters, digits and '_'.
std::string topicSafeId(std::string_view name) {
    // Each byte is judged on its own, so each byte of a multibyte character becomes '_'. For
    // example, "Ground-1" gives "ground_1".
    std::string id;
    for (const char c : name)
        id += std::isalnum(static_cast<unsigned char>(c))
                  ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                  : '_';
    return id.empty() ? "station" : id;
}
} // namespace

std::string isoUtcMillis(UtcInstant instant) {
    // Flooring, rather than truncating, keeps the time of day between 0 and 24 hours even for
    // instants before 1970.
    const auto day = std::chrono::floor<std::chrono::days>(instant);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(instant - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string jsonChannelNumber(int channel, double value) {
    // JSON has no literal for NaN or infinity, so these values are written as null.
    return std::isfinite(value) ? channelNumberText(channel, value) : "null";
}

std::string recordJson(int frameType, const TelemetryRecord& record, std::string_view source) {
    std::string out = "{\"time\":" + timeOrNull(record.rxInstant) +
                      ",\"source\":" + jsonString(source) +
                      ",\"frame_type\":" + std::to_string(frameType) + ",\"channels\":{";
    // Frame type 1 covers channels 0 to kFirstType2Channel−1. Any other frame type covers
    // kFirstType2Channel to kChannelCount−1.
    const int first = frameType == 1 ? 0 : kFirstType2Channel;
    const int end = frameType == 1 ? kFirstType2Channel : kChannelCount;
    for (int channel = first; channel < end; ++channel) {
        const ChannelInfo& info = channelInfo(channel);
        // A comma goes before every channel except the first, which keeps the object valid.
        if (channel != first) out += ',';
        out += jsonString(info.name);
        out += ":{\"value\":";
        out += jsonChannelNumber(channel, record.values[channel]);
        out += ",\"unit\":";
        out += jsonString(info.unit);
        out += '}';
    }
    out += "}}";
    return out;
}

std::string linkJson(FeedLinkState state, std::string_view endpoint, std::string_view reason,
                     UtcInstant now) {
    std::string out =
        std::string("{\"state\":\"") + stateName(state) + "\",\"endpoint\":" + jsonString(endpoint);
    // The reason argument is ignored in every state except disconnected.
    if (state == FeedLinkState::disconnected) out += ",\"reason\":" + jsonString(reason);
    out += ",\"time\":" + jsonString(isoUtcMillis(now)) + "}";
    return out;
}

std::string offlineJson() {
    return "{\"state\":\"offline\"}";
}

std::string statusJson(const FeedStatus& status, UtcInstant now) {
    // The −1 markers for "no archive" and "no uploads" become null. dropped is unsigned and is
    // always written as a number.
    const auto countOrNull = [](std::int64_t count) {
        return count < 0 ? std::string("null") : std::to_string(count);
    };
    return "{\"time\":" + jsonString(isoUtcMillis(now)) +
           ",\"last_frame\":" + timeOrNull(status.lastFrame) +
           ",\"frames_archived\":" + countOrNull(status.framesArchived) +
           ",\"upload_backlog\":" + countOrNull(status.uploadBacklog) +
           ",\"dropped_messages\":" + std::to_string(status.dropped) + "}";
}

std::vector<DiscoveryMessage> discoveryMessages(std::string_view prefix, std::string_view station) {
    const std::string id = "tq3_" + topicSafeId(station);
    // Home Assistant reads availability from prefix/link. Every state except offline counts as
    // online, so the sensors stay available while the link is disconnected or reconnecting.
    const std::string availability =
        ",\"availability_topic\":" + jsonString(std::string(prefix) + "/link") +
        ",\"availability_template\":\"{{ 'offline' if value_json.state == 'offline' else "
        "'online' }}\"";
    const std::string device = ",\"device\":{\"identifiers\":[" + jsonString(id) +
                               "],\"name\":" + jsonString("TQ-3 " + std::string(station)) +
                               ",\"manufacturer\":\"tq3\",\"model\":\"TQ-3 ground station\"}";
    std::vector<DiscoveryMessage> messages;
    // The unique id is "<id>_<key>" and the config goes to homeassistant/sensor/<unique>/config.
    // `more` is spliced in raw, so it must be empty or start with a comma.
    const auto add = [&](std::string_view key, std::string_view name, std::string_view topic,
                         std::string_view valueTemplate, std::string_view more) {
        const std::string unique = id + "_" + std::string(key);
        messages.push_back(
            {"homeassistant/sensor/" + unique + "/config",
             "{\"name\":" + jsonString(name) + ",\"unique_id\":" + jsonString(unique) +
                 ",\"state_topic\":" + jsonString(std::string(prefix) + "/" + std::string(topic)) +
                 ",\"value_template\":" + jsonString(valueTemplate) + std::string(more) +
                 availability + device + "}"});
    };
    const auto channelSensor = [&](int channel, std::string_view key, std::string_view deviceClass,
                                   std::string_view unit) {
        const ChannelInfo& info = channelInfo(channel);
        // The state topic is that of the channel's frame type, and the template picks the channel
        // by name from recordJson's "channels" object.
        add(key, info.name, "record/" + std::to_string(info.frameType),
            "{{ value_json.channels['" + std::string(info.name) + "'].value }}",
            ",\"device_class\":" + jsonString(deviceClass) +
                ",\"state_class\":\"measurement\",\"unit_of_measurement\":" + jsonString(unit));
    };
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ChannelInfo& info = channelInfo(channel);
        // Only the channel named exactly "Battery Voltage" and channels starting with "Temperature
        // " are announced; all other channels get no sensor.
        if (info.name == "Battery Voltage")
            channelSensor(channel, "battery_voltage", "voltage", "mV");
        if (info.name.starts_with("Temperature ")) {
            // 12 is the length of "Temperature ", so "Temperature PA" gives the key
            // "temperature_PA", with its case kept.
            std::string key = "temperature_" + std::string(info.name.substr(12));
            // The literal is split so that the "C" is not read as part of the hex escape before
            // it.
            channelSensor(channel, key, "temperature",
                          "\xC2\xB0"
                          "C");
        }
    }
    // Added last, so it follows the channel sensors in the returned list.
    add("link", "Link", "link", "{{ value_json.state }}", "");
    return messages;
}

} // namespace tq3
