#pragma once
// The states of a live link, as the window's lamp and the text beside it show them.

#include <optional>
#include <string>

namespace tq3 {

// The connection state shown beside the "TCP client" box: 0 closed .. 9 error.
enum class LinkState {
    Closed = 0,
    Open = 1,
    Listening = 2,
    ConnectionPending = 3,
    ResolvingHost = 4,
    HostResolved = 5,
    Connecting = 6,
    Connected = 7,
    PeerClosing = 8,
    Error = 9
};

struct LampColour {
    int red, green, blue;
    bool operator==(const LampColour&) const = default;
};

// The state's text (empty outside 0..9), and its lamp colour (none outside 0..9: the lamp
// keeps its colour).
std::string linkStateText(int state);
std::optional<LampColour> linkStateColour(int state);

} // namespace tq3
