/*
 * Drives a Qt TCP socket for the live link: socket state changes become LinkState values passed to
 * onStateChanged, and each readyRead is cut into KISS frames and handed to handleLiveArrival,
 * which appends its capture block at once on this thread. It also maps state numbers to their text
 * and lamp colour.
 */
#include "sources/live_client.h"

#include <QFile>

namespace tq3 {

QString linkStateText(int state) {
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
    return state >= 0 && state <= 9 ? QString(kTexts[state]) : QString();
}

std::optional<LampColour> linkStateColour(int state) {
    // The three fixed colours come first, so 7 is green rather than the yellow of the 1..8 range
    // below.
    if (state == 0) return LampColour{192, 192, 192};
    if (state == 7) return LampColour{0, 255, 0};
    if (state == 9) return LampColour{255, 0, 0};
    if (state >= 1 && state <= 8) return LampColour{255, 255, 0};
    return std::nullopt;
}

LiveClient::LiveClient(TelemetryState& state, SourceSink& sink, UtcClock& clock, QObject* parent)
    : QObject(parent), m_telemetry(state), m_sink(sink), m_clock(clock) {
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    connect(&m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        switch (s) {
        case QAbstractSocket::HostLookupState:
            setState(LinkState::ResolvingHost);
            break;
        case QAbstractSocket::ConnectingState:
            setState(LinkState::Connecting);
            break;
        case QAbstractSocket::ConnectedState:
            setState(LinkState::Connected);
            break;
        case QAbstractSocket::BoundState:
            setState(LinkState::Open);
            break;
        case QAbstractSocket::ListeningState:
            setState(LinkState::Listening);
            break;
        case QAbstractSocket::ClosingState:
            setState(LinkState::PeerClosing);
            break;
        // A drop while connecting or connected becomes PeerClosing when the server closed it, else
        // Error.
        case QAbstractSocket::UnconnectedState:
            // A close by the peer or a failure stays on show until the client is switched.
            if (m_state != LinkState::PeerClosing && m_state != LinkState::Error &&
                m_state != LinkState::Closed)
                setState(m_socket.error() == QAbstractSocket::RemoteHostClosedError
                             ? LinkState::PeerClosing
                             : LinkState::Error);
            break;
        }
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                // After an asked-for close, the errors that abort raises are not shown.
                if (m_state == LinkState::Closed) return;
                setState(error == QAbstractSocket::RemoteHostClosedError ? LinkState::PeerClosing
                                                                         : LinkState::Error);
            });
}

LiveClient::~LiveClient() {
    // The callback and the socket's connections go before abort, so the abort's own state signals
    // reach no handler of a half-destroyed client.
    onStateChanged = nullptr;
    m_socket.disconnect(this);
    m_socket.abort();
}

bool LiveClient::connectToServer(const QString& host, int port, QString* reason) {
    // A fresh connection starts with no leftover partial frame, even when the endpoint is refused.
    m_framer.reset();
    if (host.isEmpty() || port < 1 || port > 65535) {
        if (reason) *reason = "no TCP server configured (TCP_SERVER and TCP_PORT in conf.ini)";
        return false;
    }
    // An earlier socket is dropped at once rather than closed gracefully.
    if (m_socket.state() != QAbstractSocket::UnconnectedState) m_socket.abort();
    // Set directly, so a PeerClosing or Error left over from the last attempt no longer stops the
    // UnconnectedState branch from reporting this attempt's failure.
    m_state = LinkState::Connecting;
    m_socket.connectToHost(host, static_cast<quint16>(port), QIODevice::ReadOnly);
    return true;
}

void LiveClient::close() {
    m_state = LinkState::Closed; // before the socket reports: an asked-for close is no error
    m_socket.abort();
    m_framer.reset();
    setState(LinkState::Closed);
}

void LiveClient::setState(LinkState state) {
    // The callback fires only on a real change, so a repeated state is reported once.
    const bool changed = state != m_state;
    m_state = state;
    if (changed && onStateChanged) onStateChanged(state);
}

void LiveClient::onReadyRead() {
    // readAll takes everything buffered, which may hold several frames or only part of one.
    const QByteArray data = m_socket.readAll();
    m_bytesReceived += static_cast<std::size_t>(data.size());
    const auto frames = m_framer.push(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                      static_cast<std::size_t>(data.size())));
    if (frames.empty()) return;
    // No CaptureWriter is passed, so the capture is written here and its failure counted below.
    const ArrivalResult result = handleLiveArrival(
        frames, m_telemetry, m_sink, m_clock, QFile::encodeName(m_captureDirectory).toStdString());
    if (!result.captureError.empty()) ++m_captureFailures;
}

} // namespace tq3
