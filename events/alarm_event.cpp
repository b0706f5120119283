/*
 * Builds an alarm's outward forms. alarmEvent fills an AlarmEvent from a limit transition, taking
 * the channel's name and unit from the channel table and turning the receive time into ISO 8601
 * text. alarmJson renders that event as one JSON object, and alarmEnvironment renders it as
 * name/value pairs for the command's environment. Both use alarmLevelName, alarmOriginName and
 * alarmNumberText, so a non-finite number is null in the JSON and an empty variable in the
 * environment.
 */
#include "events/alarm_event.h"

#include <charconv>
#include <cmath>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"

namespace tq3 {

namespace {

// ISO 8601 UTC with milliseconds always, so every alarm's time has one length.
std::string isoMillisecondText(std::int64_t ms) {
    std::string text = millisecondTimeText(ms);
    // An empty text is returned unchanged rather than indexed, so an event's time can stay empty.
    if (text.empty()) return text;
    // Index 10 is the separator after the date part "YYYY-MM-DD", replaced by ISO's 'T'.
    text[10] = 'T';
    return text + 'Z';
}

// Whole UTF-8 sequences kept; a byte that starts none becomes U+FFFD, so the text is JSON.
void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The lead byte gives the sequence length: F0..F4 announce four bytes and C2..DF two.
            // Bytes 80..C1 start no sequence.
            const std::size_t length = c >= 0xF0 && c < 0xF5   ? 4
                                       : c >= 0xE0             ? 3
                                       : c >= 0xC2 && c < 0xE0 ? 2
                                                               : 0;
            // A sequence is kept only if all of it lies inside the text and each following byte
            // has the form 10xxxxxx. For example, C3 A9 is kept, but a lone C3 at the end is not.
            bool whole = length > 0 && i + length <= text.size();
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (whole) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                // This is U+FFFD in UTF-8. Only one byte is consumed, so the next byte is judged
                // on its own.
                out += "\xEF\xBF\xBD";
                ++i;
            }
        }
    }
    out += '"';
}

void appendJsonNumber(std::string& out, double value) {
    const std::string text = alarmNumberText(value);
    // alarmNumberText is empty for NaN or infinity, which JSON cannot write, so null is written
    // instead.
    out += text.empty() ? "null" : text;
}

} // namespace

AlarmEvent alarmEvent(const LimitTransition& transition, const std::optional<UtcInstant>& instant,
                      std::string_view source) {
    const ChannelInfo& info = channelInfo(transition.channel);
    // With no instant the time is empty, and alarmJson later writes it as null.
    return {transition, std::string(info.name), std::string(info.unit),
            instant ? isoMillisecondText(instantMs(instant)) : std::string(), std::string(source)};
}

std::string_view alarmLevelName(LimitLevel level) {
    switch (level) {
    case LimitLevel::red:
        return "red";
    case LimitLevel::yellow:
        return "yellow";
    // Any level other than red or yellow is reported as "ok", back within limits.
    default:
        return "ok";
    }
}

std::string_view alarmOriginName(const LimitTransition& transition) {
    return transition.fromSatellite ? "satellite" : "limits.ini";
}

std::string alarmNumberText(double value) {
    if (!std::isfinite(value)) return {};
    char text[32];
    // to_chars without a format gives the shortest text that reads back exactly, for example
    // 3200.0 gives "3200" and 3.25 gives "3.25". Any double's shortest form fits in 32 characters.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string alarmJson(const AlarmEvent& event) {
    const LimitTransition& t = event.transition;
    std::string json = "{\"channel\":";
    appendJsonString(json, event.channelName);
    json += ",\"level\":\"";
    json += alarmLevelName(t.level);
    json += "\",\"value\":";
    appendJsonNumber(json, t.value);
    json += ",\"unit\":";
    appendJsonString(json, event.unit);
    json += ",\"limit\":";
    appendJsonNumber(json, t.limit);
    json += ",\"origin\":\"";
    json += alarmOriginName(t);
    json += "\",\"time\":";
    if (event.time.empty())
        json += "null";
    else
        appendJsonString(json, event.time);
    json += ",\"source\":";
    appendJsonString(json, event.source);
    json += '}';
    return json;
}

std::vector<std::pair<std::string, std::string>> alarmEnvironment(const AlarmEvent& event) {
    const LimitTransition& t = event.transition;
    return {
        {"TQ3_CHANNEL", event.channelName},
        {"TQ3_LEVEL", std::string(alarmLevelName(t.level))},
        {"TQ3_VALUE", std::isnan(t.value) ? std::string() : channelValueText(t.channel, t.value)},
        {"TQ3_UNIT", event.unit},
        {"TQ3_LIMIT", alarmNumberText(t.limit)},
        {"TQ3_ORIGIN", std::string(alarmOriginName(t))},
        {"TQ3_TIME", event.time},
        {"TQ3_SOURCE", event.source}};
}

} // namespace tq3
