#pragma once
// The TLM snapshot: the channel panel as text.

#include <array>
#include <string>

#include "decoding/channel_table.h"

namespace tq3 {

inline constexpr std::string_view kTlmAttribution = "snapshot of the channel panel";

struct PanelLine {
    std::string name;  // the channel's caption
    std::string value; // the value box's text as it stands
    std::string unit;  // the unit label's caption
};

// Which record the panel shows, as its labels name it; empty texts are left out.
struct PanelRecord {
    std::string record;  // "Type-1 record 12 of 36"
    std::string rxTime;  // "RX Timestamp: 2022-02-05 12:34:56.045 UTC"
    std::string obcTime; // "OBC Timestamp: ..."
};

// Title line, 50 "=", an empty line, then "NAME: VALUE UNIT" for each channel (lines 4 to 92,
// where readers of the snapshot look for them). After an empty line, the record the panel
// shows, its times, and for a frame type whose value boxes are all empty (live, when the
// other type's store holds no record of that number) a line saying its values are blank.
// CR LF line ends. Line ends and other control bytes in the panel's texts become blanks: one
// line per channel.
std::string tlmSnapshotText(const std::array<PanelLine, kChannelCount>& panel,
                            const PanelRecord& shown = {});

} // namespace tq3
