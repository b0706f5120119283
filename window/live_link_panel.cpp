/*
 * Builds the link box, lamp and state label, and runs a `LiveLink` on an `io_context` served by a
 * thread of its own. The window's thread posts connect and close work through `toLink`, stamped
 * with the session counter that every click of the box raises. The link's callbacks post back
 * through `toWindow`, which drops reports of a session the box has since left. Received bytes
 * gather in a shared `Batch` until the window takes it, so a burst becomes one arrival.
 * `stateChanged` records outages in `m_down`, and `stateText` turns `m_state` and `m_down` into
 * the label text and lamp colour, redrawn each second by the timer.
 */
#include "window/live_link_panel.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <asio/post.hpp>

namespace tq3 {

namespace {
// Twips to pixels at 96 dots per inch.
constexpr int px(int twips) {
    // Integer division truncates: 1215 twips give 81 pixels, 120 give 8, and 1000 would give 66.
    return twips / 15;
}

void setLampColour(QFrame* lamp, const QColor& colour) {
    QPalette palette = lamp->palette();
    // Only the `Window` role is set; it shows because the constructor turns on
    // `autoFillBackground` for the lamp.
    palette.setColor(QPalette::Window, colour);
    lamp->setPalette(palette);
}
} // namespace

LiveLinkPanel::LiveLinkPanel(QWidget* client, QObject* owner)
    : QObject(owner), m_work(asio::make_work_guard(m_io)), m_link(m_io) {
    m_linkBox = new QCheckBox("TCP client", client);
    m_linkBox->setGeometry(px(120), px(120), px(1215), px(255));
    connect(m_linkBox, &QCheckBox::clicked, this, [this] { linkBoxClicked(); });
    m_linkLamp = new QFrame(client);
    m_linkLamp->setGeometry(px(1560), px(180), px(255), px(135));
    m_linkLamp->setFrameShape(QFrame::Box);
    m_linkLamp->setAutoFillBackground(true);
    setLampColour(m_linkLamp, QColor(192, 192, 192));
    m_linkStateLabel = new QLabel(client);
    m_linkStateLabel->setGeometry(px(1920), px(120), px(5175), px(255));
    QPalette plain = m_linkStateLabel->palette();
    plain.setColor(QPalette::Text, QColor(32, 32, 32));
    plain.setColor(QPalette::WindowText, QColor(32, 32, 32));
    plain.setColor(QPalette::Base, QColor(240, 240, 240));
    m_linkStateLabel->setPalette(plain);
    m_stateTimer = new QTimer(this);
    // Each tick calls `showState`, so the lamp colour and the text follow `m_state` and `m_down`
    // as last set.
    m_stateTimer->setInterval(1000);
    connect(m_stateTimer, &QTimer::timeout, this, [this] { showState(); });
    m_stateTimer->start();

    // Reports leave the link's thread as copies, tagged with the session they belong to.
    m_link.onArrival = [this](std::span<const std::uint8_t> bytes) {
        // Runs on the link's thread. While the open batch has not been taken by the window, new
        // bytes are appended under its mutex and nothing more is posted. Once it is taken, a fresh
        // batch is made and posted.
        if (m_batch) {
            const std::lock_guard lock(m_batch->mutex);
            if (!m_batch->taken) {
                m_batch->bytes.insert(m_batch->bytes.end(), bytes.begin(), bytes.end());
                return;
            }
        }
        m_batch = std::make_shared<Batch>();
        m_batch->bytes.assign(bytes.begin(), bytes.end());
        // The queued call holds its own `shared_ptr`, so the batch outlives `m_batch` being
        // replaced or reset before the window runs it.
        toWindow([this, batch = m_batch] { arrived(*batch); });
    };
    m_link.onStateChanged = [this](LinkState state) {
        m_batch.reset(); // bytes after a change of state are a later arrival
        // The error text, retry flag and delay are read on the link's thread at the moment of the
        // change and carried as copies.
        toWindow([this, state, error = m_link.errorText(), retrying = m_link.retrying(),
                  delay = static_cast<int>(m_link.reconnectDelay().count())] {
            stateChanged(state, error, delay, retrying);
        });
    };
    // The thread starts last, after both callbacks are in place, so no link work can run before
    // them.
    m_thread = std::thread([this] { m_io.run(); });
}

LiveLinkPanel::~LiveLinkPanel() {
    // Releasing the guard and stopping the `io_context` lets `run()` return. `join` then waits for
    // the thread, so the callbacks are cleared only after the link's thread has ended.
    m_work.reset();
    m_io.stop(); // reports still queued for the window go with this object
    m_thread.join();
    m_link.onArrival = nullptr;
    m_link.onStateChanged = nullptr;
}

void LiveLinkPanel::setUp(Setup setup) {
    // Each call replaces the setup. `m_captures` is made once and kept, while `m_arrivals` is
    // rebuilt against the new setup's state, sink, clock and source name.
    m_setup = std::make_unique<Setup>(std::move(setup));
    // The box names what it opens: a serial TNC is no TCP client.
    if (serial()) {
        m_linkBox->setText("Serial TNC");
        m_linkBox->setToolTip("Receive from the serial KISS TNC " + m_setup->endpoint.text());
    } else {
        m_linkBox->setText("TCP client");
        m_linkBox->setToolTip("Receive from the KISS server " + m_setup->endpoint.text());
    }
    if (!m_captures) {
        // Capture failures come from the writer's thread and are queued to this object, so the
        // status line and the event list are only touched on the window's thread.
        m_captures = std::make_unique<CaptureWriter>([this](const std::string& failure) {
            QMetaObject::invokeMethod(
                this,
                [this, failure] {
                    m_setup->sink.setStatusLine(failure);
                    note(EventKind::file, QString::fromLocal8Bit(failure.c_str()));
                },
                Qt::QueuedConnection);
        });
    }
    m_arrivals = std::make_unique<LiveArrivals>(m_setup->state, m_setup->sink, m_setup->clock,
                                                m_setup->captureDirectory,
                                                m_setup->endpoint.sourceName(), m_captures.get());
}

void LiveLinkPanel::note(EventKind kind, const QString& text) {
    if (m_setup && m_setup->noteEvent) m_setup->noteEvent(kind, text);
}

void LiveLinkPanel::toLink(std::function<void()> work) {
    // The session is captured on the window's thread when the work is posted; on the link's thread
    // it becomes `m_linkSession`, which `toWindow` then stamps on every report.
    asio::post(m_io, [this, session = m_session, work = std::move(work)] {
        m_linkSession = session;
        m_batch.reset(); // bytes of the old session are dropped with it
        work();
    });
}

void LiveLinkPanel::toWindow(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this,
        [this, session = m_linkSession, work = std::move(work)] {
            // A report is dropped when the box was switched after the work behind it was posted: a
            // report stamped with session 3 that arrives after a click raised `m_session` to 4 is
            // never run.
            if (session == m_session) work();
        },
        Qt::QueuedConnection);
}

QString LiveLinkPanel::timeOfDay(int ms) const {
    // With a setup, the time comes from its clock; before `setUp`, from the system's UTC time.
    const QDateTime now =
        m_setup ? QDateTime::fromMSecsSinceEpoch(instantMs(m_setup->clock.now()), Qt::UTC)
                : QDateTime::currentDateTimeUtc();
    // ms moves the time forward: `timeOfDay(1500)` at 15:05:55.000 gives "15:05:56".
    return now.addMSecs(ms).toString("HH:mm:ss");
}

QString LiveLinkPanel::stateText() {
    const int state = static_cast<int>(m_state);
    // Down holds only while an outage is recorded and the last state is `PeerClosing` or `Error`;
    // while a retry is `Connecting`, the ordinary state text is shown.
    const bool down = m_down && (m_state == LinkState::PeerClosing || m_state == LinkState::Error);
    // A link the server closed in order is off (grey); one lost to an error is red.
    const auto colour =
        down && m_state == LinkState::PeerClosing ? linkStateColour(0) : linkStateColour(state);
    // When `linkStateColour` gives no colour, the lamp keeps its last one.
    if (colour) setLampColour(m_linkLamp, QColor(colour->red, colour->green, colour->blue));
    if (!down) {
        const QString text = QString::fromStdString(linkStateText(state));
        // A serial link's state names its device: "Connected" alone would read as a server's.
        return serial() ? text + ": " + m_setup->endpoint.text() : text;
    }
    // `wasConnected` picks the wording: a connection that existed was lost, or one was never made.
    QString text =
        (m_down->wasConnected ? "Disconnected " : "Not connected ") + m_down->since + " UTC";
    if (!m_down->nextTry.isEmpty()) text += ", next try " + m_down->nextTry + " UTC";
    return text;
}

void LiveLinkPanel::showState() {
    // A long device name (/dev/serial/by-id/...) gives up its middle, not the end of the line.
    const QString text = stateText();
    m_linkStateLabel->setText(m_linkStateLabel->fontMetrics().elidedText(
        text, Qt::ElideMiddle, m_linkStateLabel->width()));
}

void LiveLinkPanel::linkBoxClicked() {
    if (!m_setup) return;
    // Every click, on or off, starts a new session, so reports still queued from the old one are
    // dropped by `toWindow`.
    ++m_session;
    m_reconnectDelayMs = 0;
    m_down.reset();
    m_linkStateLabel->setToolTip(QString());
    if (m_arrivals) m_arrivals->restart();
    if (m_linkBox->isChecked()) {
        m_setup->state.droppedRecordsReported = false; // a new live session
        if (m_setup->clearLog) m_setup->clearLog();
        const std::string host = m_setup->endpoint.host.toStdString();
        const int port = m_setup->endpoint.port;
        // A serial device takes priority; `tcpEndpointProblem` is only checked when no device is
        // set.
        if (!m_setup->endpoint.serialDevice.empty()) {
            m_state = LinkState::Connecting;
            const bool reconnect = m_setup->endpoint.reconnect;
            const std::chrono::milliseconds first(m_setup->firstReconnectDelayMs);
            toLink([this, device = m_setup->endpoint.serialDevice,
                    baud = m_setup->endpoint.serialBaud, reconnect, first] {
                m_link.setReconnect(reconnect, first);
                m_link.open(serialTransport(device, baud));
            });
        } else if (const std::string reason = tcpEndpointProblem(host, port); !reason.empty()) {
            // A faulty TCP endpoint is never posted to the link: the state is `Closed` and shown
            // at once, while the box stays ticked.
            m_state = LinkState::Closed;
            m_setup->statusLine->setText("TCP client: " + QString::fromStdString(reason));
            note(EventKind::link, "TCP client: " + QString::fromStdString(reason));
            showState();
        } else {
            m_state = LinkState::Connecting;
            const bool reconnect = m_setup->endpoint.reconnect;
            const std::chrono::milliseconds first(m_setup->firstReconnectDelayMs);
            toLink([this, host, port, reconnect, first] {
                m_link.setReconnect(reconnect, first);
                m_link.connectTcp(host, port);
            });
        }
        // The timer is restarted because unticking, or a link that stopped retrying, stopped it.
        m_stateTimer->start();
    } else {
        // The close runs on the link's thread under the new session, so the state change it
        // reports still reaches the window.
        toLink([this] { m_link.close(); });
        // Unticking an already closed link adds no event.
        if (m_state != LinkState::Closed)
            note(EventKind::link, "Closed: " + m_setup->endpoint.text());
        m_state = LinkState::Closed;
        showState();
        m_stateTimer->stop();
    }
}

void LiveLinkPanel::arrived(Batch& batch) {
    std::vector<std::uint8_t> bytes;
    {
        const std::lock_guard lock(batch.mutex);
        // Marking the batch taken under the mutex makes the link's thread start a new batch for
        // later bytes instead of appending to this one, which the window empties here.
        batch.taken = true;
        bytes.swap(batch.bytes);
    }
    m_arrivals->take(bytes);
}

void LiveLinkPanel::stateChanged(LinkState state, const std::string& errorText,
                                 int reconnectDelayMs, bool retrying) {
    // Read before `m_state` is overwritten; it decides between the "Disconnected" and "Not
    // connected" wording.
    const bool wasConnected = m_state == LinkState::Connected;
    m_state = state;
    m_reconnectDelayMs = reconnectDelayMs;
    if (state == LinkState::Connected) {
        note(EventKind::link, m_down ? "Connected again: " + m_setup->endpoint.text() +
                                           " (down since " + m_down->since + " UTC)"
                                     : "Connected: " + m_setup->endpoint.text());
        m_down.reset();
        m_linkStateLabel->setToolTip(QString());
        m_arrivals->restart(); // a frame cut off by the last connection never completes
        showState();
        return;
    }
    // Other states only update `m_state` and the delay; the next timer tick shows them.
    if (state != LinkState::Error && state != LinkState::PeerClosing) return;
    // The link is down: say when and why, and what happens next, at once.
    const QString now = timeOfDay();
    // `Down` is made only at the first failure of an outage. Later failed tries keep its since
    // time and `wasConnected`, so a link lost at 15:05:55 still reads "Disconnected 15:05:55 UTC"
    // after several retries.
    if (!m_down) m_down = Down{now, wasConnected, {}, false};
    // A device another reader holds is not tried again, reconnecting or not.
    retrying = retrying && m_setup->endpoint.reconnect;
    // The next try is recomputed at each failure from the delay the link reports; empty when no
    // retry follows.
    m_down->nextTry = retrying ? timeOfDay(reconnectDelayMs) : QString();
    const QString reason = QString::fromStdString(errorText);
    const QString link = (serial() ? "Serial TNC " : "TCP client: ") + m_setup->endpoint.text();
    QString text = wasConnected ? "Disconnected " + now + " UTC: " + reason
                                : QString("%1: %2 (%3 UTC)").arg(link, reason, now);
    if (retrying)
        text += QString("; next try %1 UTC (in %2 s)")
                    .arg(m_down->nextTry)
                    .arg(reconnectDelayMs / 1000.0);
    m_setup->statusLine->setText(text);
    m_linkStateLabel->setToolTip(text);
    // Once per outage: the tries after it say the same.
    if (!m_down->noted) {
        m_down->noted = true;
        note(EventKind::link, wasConnected
                                  ? "Disconnected from " + m_setup->endpoint.text() + ": " + reason
                                  : "Not connected to " + m_setup->endpoint.text() + ": " + reason);
    }
    if (!retrying) {
        // Nothing more will happen on this link: the box says so, and the tick stops.
        m_linkBox->setChecked(false);
        m_stateTimer->stop();
    }
    showState();
}

} // namespace tq3
