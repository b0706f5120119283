#pragma once
// How a live link reaches its byte source: one small interface per medium (a TCP client, a
// serial port), so the link and its callers never see which one it is.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "sources/link_state.h"

namespace asio {
class io_context;
}

namespace tq3 {

class LinkTransport {
public:
    virtual ~LinkTransport() = default;
    using Progress = std::function<void(LinkState)>;
    using Opened = std::function<void(const std::error_code&)>;
    using Received = std::function<void(const std::error_code&, std::size_t)>;

    // Starts opening: progress gets each intermediate state (the first one at once), then
    // opened the outcome, exactly once, unless close() comes first.
    virtual void open(Progress progress, Opened opened) = 0;
    // Waits for bytes and puts what has arrived (at least one byte) into buffer; received
    // gets the count, or why nothing more comes (end of file: the other side closed).
    virtual void readSome(std::span<std::uint8_t> buffer, Received received) = 0;
    // Stops whatever is pending (its handler may still run, with an aborted error) and closes.
    virtual void close() = 0;
    // What an end of file on a read means, as the user is told it.
    virtual std::string endText() const { return "the server closed the connection"; }
    // Why the open or a read failed, as the user is told it.
    virtual std::string failureText(const std::error_code& error) const;
};

// Makes the transport of one connection attempt on io (a fresh one for every attempt).
using TransportMaker = std::function<std::unique_ptr<LinkTransport>(asio::io_context& io)>;

// The TCP client transport to host:port (a name or a numeric address, IPv4 or IPv6).
TransportMaker tcpTransport(std::string host, int port);

// Why host:port is no TCP server to connect to, or empty when it is one.
std::string tcpEndpointProblem(const std::string& host, int port);

// The baud rate of a serial TNC unless one is named.
inline constexpr int kDefaultSerialBaud = 9600;

// The serial port transport on device (a TNC's serial or USB device, or a pseudo terminal),
// raw, 8N1, no flow control, at baud bits per second. The device has one reader: it is opened
// exclusively (TIOCEXCL and flock), and an open while another holds it fails with
// std::errc::device_or_resource_busy, naming the holder's process when /proc/locks shows it.
TransportMaker serialTransport(std::string device, int baud = kDefaultSerialBaud);

// True when an open failed because another reader holds the device: trying again only
// splits its frames between two readers once the other lets go, so nobody tries again.
bool heldByAnotherReader(const std::error_code& error);

// Whether a --live or connect-box endpoint names a serial device (a path: it holds a '/')
// rather than a TCP server's HOST:PORT.
bool namesSerialDevice(const std::string& endpoint);

// Whether a serial port can be set to baud: one of the standard rates, 50 .. 4000000.
bool isSerialSpeed(int baud);

} // namespace tq3
