#pragma once
// One received frame as every reader and the live link hand it on: its bytes, when it was
// heard (a UTC instant, not a text), the time text the window and the exports show, where it
// was heard, and whose reception it is.

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tq3 {

using UtcInstant = std::chrono::sys_time<std::chrono::milliseconds>;

enum class ReceptionOrigin {
    importedFile, // a capture or an export read from a file
    fetchedDb,    // a reception the SatNOGS DB lists (a fetched page, or such a page as a file)
    ownLive,      // heard by this station's own live link
};

struct Reception {
    std::span<const std::uint8_t> ax25; // the frame as received
    std::optional<UtcInstant> instant;  // none when the source gave no usable time
    std::string_view timeText;          // as the window and the exports show it
    std::string_view source;            // a file path, a live endpoint, "SatNOGS DB: ..."
    ReceptionOrigin origin = ReceptionOrigin::importedFile;
};

// UTC ms since the epoch of an instant; INT64_MIN (the archive's "no time") for none.
inline std::int64_t instantMs(const std::optional<UtcInstant>& instant) {
    return instant ? instant->time_since_epoch().count() : INT64_MIN;
}
inline UtcInstant utcInstantOfMs(std::int64_t ms) {
    return UtcInstant(std::chrono::milliseconds(ms));
}
// The instant of UTC ms since the epoch; none for INT64_MIN (the archive's "no time").
inline std::optional<UtcInstant> knownInstantOfMs(std::int64_t ms) {
    return ms == INT64_MIN ? std::nullopt : std::optional(utcInstantOfMs(ms));
}

// The instant of a reception time text a source gave ("yyyy-MM-dd HH:mm:ss[.f[f[f]]][ UTC]",
// as capture timestamp frames and export lines hold it); none when it is not of that form.
std::optional<UtcInstant> receivedTimeInstant(std::string_view text);

} // namespace tq3
