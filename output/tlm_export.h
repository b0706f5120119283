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

// Title line, 50 "=", an empty line, then "NAME: VALUE UNIT" for each channel; CR LF line ends.
// Line ends and other control bytes in the panel's texts become blanks: one line per channel.
std::string tlmSnapshotText(const std::array<PanelLine, kChannelCount>& panel);

} // namespace tq3
