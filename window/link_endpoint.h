#pragma once
// Which live link the window opens, as conf.ini names it.

#include <QString>
#include <string>

#include "sources/link_transport.h"

namespace tq3 {

// The link conf.ini names: a serial TNC when SERIAL_PORT is set, else the TCP server.
struct LinkEndpoint {
    QString host; // TCP_SERVER and TCP_PORT (0: none configured)
    int port = 0;
    std::string serialDevice;            // SERIAL_PORT: used instead of TCP; empty: none
    int serialBaud = kDefaultSerialBaud; // SERIAL_BAUD, bits per second
    bool autoconnect = false;            // TCP_AUTOCONNECT: the box is ticked at start
    bool reconnect = false;              // TCP_RECONNECT: lost links are opened again

    bool serial() const { return !serialDevice.empty(); }
    // "host:port", or "/dev/ttyUSB0 at 9600 baud".
    QString text() const;
    // The name the link's frames are archived and shared under: the device, or "host:port".
    std::string sourceName() const;
};

} // namespace tq3
