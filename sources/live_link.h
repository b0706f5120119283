#pragma once
// A live link to a KISS server: connects over a transport, hands on every arrival's bytes,
// reports its state, and with reconnect on tries again after a loss or a failed attempt.
// It runs on one asio::io_context and is used from that context's thread only.

#include <array>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "pacing/backoff.h"
#include "sources/link_state.h"
#include "sources/link_transport.h"

namespace tq3 {

// The name a link's receptions are archived and shared under, the same for the window and
// tq3-cli: the serial device (port 0), or "host:port" ("[::1]:8001" for an IPv6 address).
std::string linkSourceName(const std::string& hostOrDevice, int port);

class LiveLink {
public:
    static constexpr std::chrono::milliseconds kFirstReconnectDelay{1000};
    static constexpr std::chrono::milliseconds kLongestReconnectDelay{30'000};

    explicit LiveLink(asio::io_context& io);
    // Closes quietly: the last state changes reach no one.
    ~LiveLink();
    LiveLink(const LiveLink&) = delete;
    LiveLink& operator=(const LiveLink&) = delete;

    // With on, a close by the server or a failed attempt is followed by another attempt after
    // firstDelay, the wait doubling up to 30 s; a connection made starts again at firstDelay.
    void setReconnect(bool on, std::chrono::milliseconds firstDelay = kFirstReconnectDelay);
    // Starts connecting to host:port over TCP; false (and why) when that is no endpoint.
    bool connectTcp(const std::string& host, int port, std::string* reason = nullptr);
    // Starts connecting over the transports that make opens (a fresh one for each attempt);
    // a link already open is closed first, without a state report.
    void open(TransportMaker make);
    // Closes the link and plans no further attempt; reports Closed.
    void close();

    LinkState state() const { return m_state; }
    // Why the last attempt failed or the connection ended ("Connection refused").
    const std::string& errorText() const { return m_errorText; }
    // The wait before the planned attempt, or since the last loss while that attempt runs;
    // zero while connected, closed, or with reconnect off.
    std::chrono::milliseconds reconnectDelay() const { return m_backoff.current(); }
    // Whether another attempt follows the last loss or failed attempt (reconnect on, and the
    // device not held by another reader).
    bool retrying() const { return m_retrying; }
    // Bytes received since the link was made.
    std::size_t bytesReceived() const { return m_bytesReceived; }

    // The bytes of one arrival, valid during the call.
    std::function<void(std::span<const std::uint8_t>)> onArrival;
    // Called on each change of state. A planned attempt is already known to reconnectDelay().
    std::function<void(LinkState)> onStateChanged;

private:
    void attempt();
    void opened(const std::error_code& error);
    void readNext();
    void received(const std::error_code& error, std::size_t count);
    // The connection or the attempt ended: state, and the next attempt when reconnecting.
    void lost(LinkState state, const std::error_code& error);
    void dropTransport();
    void setState(LinkState state);
    // Wraps a transport handler so that it does nothing once its connection is over.
    template <typename Handler> auto current(Handler handler);

    asio::io_context& m_io;
    asio::steady_timer m_retry;
    TransportMaker m_make;
    std::unique_ptr<LinkTransport> m_transport;
    std::array<std::uint8_t, 64 * 1024> m_buffer{};
    LinkState m_state = LinkState::Closed;
    std::string m_errorText;
    bool m_retrying = false;
    bool m_reconnect = false;
    Backoff m_backoff{{kFirstReconnectDelay, kLongestReconnectDelay, kFirstReconnectDelay}};
    std::size_t m_bytesReceived = 0;
    std::uint64_t m_connection = 0; // counts attempts and closes: older handlers are stale
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true); // expires with the link
};

} // namespace tq3
