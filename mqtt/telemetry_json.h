#pragma once
// The JSON texts of the MQTT feed: a record with every channel of its type, an alarm, the
// link state, the station's status and the Home Assistant discovery messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/frame_decoder.h"

namespace tq3 {

// "2026-12-14T20:01:02.345Z": UTC, always with milliseconds.
std::string isoUtcMillis(UtcInstant instant);
// text as a JSON string, quotes included.
std::string jsonString(std::string_view text);
// value as a JSON number in the channel's exact shortest text; null for NaN and infinities.
std::string jsonChannelNumber(int channel, double value);

// {"time":...,"source":...,"frame_type":N,"channels":{"<name>":{"value":V,"unit":"U"},...}}
// with every channel of frameType; time is null when the reception named none.
std::string recordJson(int frameType, const TelemetryRecord& record, std::string_view source);

// The link to the TNC or KISS server.
enum class FeedLinkState { connected, disconnected, reconnecting, offline };
// {"state":"connected","endpoint":...,"time":...}; reason only when disconnected.
std::string linkJson(FeedLinkState state, std::string_view endpoint, std::string_view reason,
                     UtcInstant now);
// The last will's and the end's text: {"state":"offline"}.
std::string offlineJson();

struct FeedStatus {
    std::optional<UtcInstant> lastFrame; // none before the first
    std::int64_t framesArchived = -1;    // -1: no archive
    std::int64_t uploadBacklog = -1;     // -1: no uploads
    std::uint64_t dropped = 0;           // messages the feed could not hand to the broker
};
std::string statusJson(const FeedStatus& status, UtcInstant now);

// One retained discovery message.
struct DiscoveryMessage {
    std::string topic;
    std::string payload;
};
// The sensors a Home Assistant finds by itself: the battery voltage, the temperatures and the
// link state, all of the device named after the station.
std::vector<DiscoveryMessage> discoveryMessages(std::string_view prefix, std::string_view station);

} // namespace tq3
