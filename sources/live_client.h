#pragma once
// The receive-only TCP client of a KISS server.

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <functional>
#include <optional>

#include "sources/kiss_stream.h"
#include "sources/live_capture.h"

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
QString linkStateText(int state);
std::optional<LampColour> linkStateColour(int state);

class LiveClient : public QObject {
public:
    LiveClient(TelemetryState& state, SourceSink& sink, UtcClock& clock, QObject* parent = nullptr);
    // Closes quietly: the socket's last state changes reach no one.
    ~LiveClient() override;

    void setCaptureDirectory(const QString& directory) { m_captureDirectory = directory; }
    // Starts connecting; false (and the reason) when that fails at once.
    bool connectToServer(const QString& host, int port, QString* reason = nullptr);
    void close();
    LinkState state() const { return m_state; }
    QString errorText() const { return m_socket.errorString(); }
    // Bytes received since the client was made.
    std::size_t bytesReceived() const { return m_bytesReceived; }
    // Arrivals whose capture block could not be appended to the capture file.
    int captureFailures() const { return m_captureFailures; }

    // Called on a state change (connected, closed by the peer, failed).
    std::function<void(LinkState)> onStateChanged;

private:
    void onReadyRead();
    void setState(LinkState state);

    TelemetryState& m_telemetry;
    SourceSink& m_sink;
    UtcClock& m_clock;
    QTcpSocket m_socket;
    KissStreamFramer m_framer;
    QString m_captureDirectory = ".";
    LinkState m_state = LinkState::Closed;
    std::size_t m_bytesReceived = 0;
    int m_captureFailures = 0;
};

} // namespace tq3
