/*
 * Runs one link through a cycle: attempt opens a fresh transport, opened starts the read loop,
 * received hands on each arrival and reads again, and lost records the failure, drops the
 * transport and, when reconnecting, arms m_retry to call attempt after the backoff delay. Every
 * step that ends a connection bumps m_connection, and handlers are wrapped by current so that
 * reports from an older transport or attempt are ignored. The m_alive weak pointer lets late
 * handlers see that the link is gone.
 */
#include "sources/live_link.h"

#include <algorithm>
#include <asio/error.hpp>

namespace tq3 {

std::string linkStateText(int state) {
    static const char* const kTexts[] = {"Closed",
                                         "Open",
                                         "Listening",
                                         "Connection pending",
                                         "Resolving host",
                                         "Host resolved",
                                         "Connecting",
                                         "Connected",
                                         "Peer is closing the connection",
                                         "Error"};
    return state >= 0 && state <= 9 ? std::string(kTexts[state]) : std::string();
}

// Closed is grey, Connected green, Error red, every state between them yellow.
std::optional<LampColour> linkStateColour(int state) {
    if (state == 0) return LampColour{192, 192, 192};
    if (state == 7) return LampColour{0, 255, 0};
    if (state == 9) return LampColour{255, 0, 0};
    if (state >= 1 && state <= 8) return LampColour{255, 255, 0};
    return std::nullopt;
}

// For example "::1" with port 8001 gives "[::1]:8001", and "localhost" with 8001 gives
// "localhost:8001".
std::string linkSourceName(const std::string& hostOrDevice, int port) {
    if (port == 0) return hostOrDevice;
    const bool ipv6 = hostOrDevice.find(':') != std::string::npos;
    return (ipv6 ? "[" + hostOrDevice + "]" : hostOrDevice) + ":" + std::to_string(port);
}

LiveLink::LiveLink(asio::io_context& io) : m_io(io), m_retry(io) {}

// Callbacks are cleared first so that cancelling and dropping report nothing.
LiveLink::~LiveLink() {
    onStateChanged = nullptr;
    onArrival = nullptr;
    m_retry.cancel();
    dropTransport();
}

template <typename Handler> auto LiveLink::current(Handler handler) {
    return [this, alive = std::weak_ptr<bool>(m_alive), connection = m_connection,
            handler](auto&&... args) {
        // The connection number is fixed when the handler is wrapped; any later attempt or drop
        // makes it differ.
        if (alive.expired() || connection != m_connection) return;
        (this->*handler)(std::forward<decltype(args)>(args)...);
    };
}

void LiveLink::setReconnect(bool on, std::chrono::milliseconds firstDelay) {
    m_reconnect = on;
    // firstDelay is both the first wait and the value a reset returns to.
    m_backoff = Backoff({firstDelay, kLongestReconnectDelay, firstDelay});
}

bool LiveLink::connectTcp(const std::string& host, int port, std::string* reason) {
    if (const std::string problem = tcpEndpointProblem(host, port); !problem.empty()) {
        if (reason) *reason = problem;
        return false;
    }
    open(tcpTransport(host, port));
    return true;
}

void LiveLink::open(TransportMaker make) {
    m_retry.cancel();
    dropTransport();
    m_make = std::move(make);
    m_backoff.reset();
    attempt();
}

void LiveLink::close() {
    m_retry.cancel();
    dropTransport();
    m_backoff.reset();
    setState(LinkState::Closed);
}

void LiveLink::attempt() {
    // A new number before opening makes the previous transport's handlers stale.
    ++m_connection;
    m_transport = m_make(m_io);
    m_transport->open(current(&LiveLink::setState), current(&LiveLink::opened));
}

void LiveLink::opened(const std::error_code& error) {
    if (error) {
        lost(LinkState::Error, error);
        return;
    }
    m_backoff.reset();
    // The state report may close or reopen the link, changing m_connection; reading then would use
    // a dropped transport.
    const std::uint64_t connection = m_connection;
    setState(LinkState::Connected);
    if (connection == m_connection) readNext(); // unless the report closed the link
}

void LiveLink::readNext() {
    m_transport->readSome(m_buffer, current(&LiveLink::received));
}

void LiveLink::received(const std::error_code& error, std::size_t count) {
    if (error) {
        lost(error == asio::error::eof ? LinkState::PeerClosing : LinkState::Error, error);
        return;
    }
    m_bytesReceived += count;
    const std::uint64_t connection = m_connection;
    // The arrival callback may also close the link, so the same check guards the next read.
    if (onArrival) onArrival(std::span<const std::uint8_t>(m_buffer.data(), count));
    if (connection == m_connection) readNext();
}

void LiveLink::lost(LinkState state, const std::error_code& error) {
    // Taken before dropTransport, while the transport can still describe its own error.
    m_errorText = m_transport ? m_transport->failureText(error) : error.message();
    dropTransport();
    m_retrying = m_reconnect && !heldByAnotherReader(error);
    if (!m_retrying) m_backoff.reset();
    if (m_retrying) {
        m_retry.expires_after(m_backoff.next());
        m_retry.async_wait([this, alive = std::weak_ptr<bool>(m_alive),
                            connection = m_connection](const std::error_code& cancelled) {
            // A cancelled wait, a destroyed link or a newer connection skips this attempt.
            if (cancelled || alive.expired() || connection != m_connection) return;
            attempt();
        });
    }
    // Reported last, so the listener already sees the planned delay and retrying().
    setState(state);
}

void LiveLink::dropTransport() {
    // Bumped even without a transport, which also makes a pending retry timer stale.
    ++m_connection; // whatever the old transport still reports is stale
    if (!m_transport) return;
    m_transport->close();
    m_transport.reset();
}

void LiveLink::setState(LinkState state) {
    // Only a change is reported: Error followed by Error notifies once.
    const bool changed = state != m_state;
    m_state = state;
    if (changed && onStateChanged) onStateChanged(state);
}

} // namespace tq3
