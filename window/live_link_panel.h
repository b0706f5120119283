#pragma once
// The window's live link: the "TCP client" box ("Serial TNC" with SERIAL_PORT), the lamp and
// its text, the timer that shows the link's state once a second, and the link itself, which
// reconnects on its own when asked to.

#include <QObject>
#include <QString>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sources/live_capture.h"
#include "sources/live_link.h"
#include "window/event_log.h"
#include "window/link_endpoint.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

namespace tq3 {

class LiveLinkPanel : public QObject {
public:
    // What a session needs from the window.
    struct Setup {
        TelemetryState& state;
        SourceSink& sink; // gets each arrival's frames on the window's thread
        UtcClock& clock;
        std::string captureDirectory;
        LinkEndpoint endpoint;
        int firstReconnectDelayMs = 1000;
        QLineEdit* statusLine = nullptr;
        std::function<void()> clearLog; // a new session starts with an empty log
        // The link's drops and returns, and failed capture appends, for the event list.
        std::function<void(EventKind, const QString&)> noteEvent;
    };

    // Places the box, the lamp and its text on client; owner owns this panel.
    LiveLinkPanel(QWidget* client, QObject* owner);
    // Closes the link quietly: nothing more reaches the window.
    ~LiveLinkPanel() override;

    // Takes what the sessions need and names the box after the link; before it, the box does
    // nothing.
    void setUp(Setup setup);
    // The box was switched: connect (a new session), or close.
    void linkBoxClicked();
    // The state's text, for a serial link with its device and speed ("Connected: /dev/ttyUSB0 at
    // 9600 baud"); colours the lamp. After the link ended or an attempt failed: since when
    // it is down, and the next try when one is planned ("Disconnected 15:05:55 UTC, next try
    // 15:05:56 UTC").
    QString stateText();
    // The state's text on the state label, fitted to it; the timer does this each second.
    void showState();

    QCheckBox* linkBox() const { return m_linkBox; }
    QFrame* linkLamp() const { return m_linkLamp; }
    QLabel* linkStateLabel() const { return m_linkStateLabel; }
    QTimer* stateTimer() const { return m_stateTimer; }
    // The link's state as last reported to the window.
    LinkState state() const { return m_state; }
    // The wait before the next connection attempt, in ms; 0: none planned.
    int reconnectDelay() const { return m_reconnectDelayMs; }

private:
    bool serial() const { return m_setup && m_setup->endpoint.serial(); }
    // On the window's thread, in the order the link reported them.
    // retrying: the link tries again after reconnectDelayMs (not for a device another reader
    // holds).
    void stateChanged(LinkState state, const std::string& errorText, int reconnectDelayMs,
                      bool retrying);
    // The UTC time of day now, plus ms ("15:05:55").
    QString timeOfDay(int ms = 0) const;
    // Bytes the link received while the window was busy, handed over as one arrival (as a
    // socket read then would give them): a burst costs a few refreshes, not one per read.
    struct Batch {
        std::mutex mutex;
        std::vector<std::uint8_t> bytes;
        bool taken = false; // the window has it: later bytes start a new batch
    };
    void arrived(Batch& batch);
    // Hands an event to the window's event list.
    void note(EventKind kind, const QString& text);
    // Runs work on the link's thread, as session (reports of older sessions are dropped).
    void toLink(std::function<void()> work);
    // Runs work on the window's thread unless the session is over by then.
    void toWindow(std::function<void()> work);

    QCheckBox* m_linkBox = nullptr;
    QFrame* m_linkLamp = nullptr;
    QLabel* m_linkStateLabel = nullptr;
    QTimer* m_stateTimer = nullptr;
    std::unique_ptr<Setup> m_setup;
    // The day's capture file is written on a thread of its own: a slow disk never holds up
    // the window; a failed append is said in the status line.
    std::unique_ptr<CaptureWriter> m_captures;
    std::unique_ptr<LiveArrivals> m_arrivals;
    LinkState m_state = LinkState::Closed;
    int m_reconnectDelayMs = 0;
    // While the link is down against the user's wish: since when, how it ended (a connection
    // lost, or never made), and when the next try is (empty: none planned).
    struct Down {
        QString since;
        bool wasConnected = false;
        QString nextTry;
        bool noted = false; // in the event list
    };
    std::optional<Down> m_down;
    std::uint64_t m_session = 0; // the window's session: bumped by every switch of the box

    // The link runs on an io_context of its own thread; only posted work crosses over. Asio's
    // reactor cannot wake Qt's event loop, so on the window's thread it would have to be
    // polled (latency, idle wake-ups); on its own thread it wakes only for the socket and the
    // reconnect timer. Decoding and widgets stay on the window's thread.
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    LiveLink m_link;
    std::uint64_t m_linkSession = 0; // the session the link serves (its thread only)
    std::shared_ptr<Batch> m_batch;  // the batch still open to more bytes (its thread only)
    std::thread m_thread;
};

} // namespace tq3
