#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <atomic>
#include <sstream>

#include "app/cli.h"
#include "tests/http_server.h"
#include "tests/kiss_server.h"
#include "tests/mqtt_broker.h"
#include "tests/pseudo_terminal.h"
#include "tests/qt_wait.h"
#include "tests/window/window_fixture.h"
#include "window/ascii_log.h"
#include "window/live_link_panel.h"

using namespace tq3;
using test::KissServer;
using test::PseudoTerminal;
using test::TempDir;
using test::waitUntil;
using test::WindowTest;

namespace {
QColor lamp(const MainWindow& window) {
    return window.linkLamp()->palette().color(QPalette::Window);
}

// Each text the status line showed, with the link's state as the window had it then. A state
// that lasts only until the next try (a link down for a second) is kept here, not polled for.
class StatusTrail {
public:
    struct Shown {
        LinkState state;
        QString text;
    };
    explicit StatusTrail(const MainWindow& window) {
        QObject::connect(window.statusLine(), &QLineEdit::textChanged, &m_receiver,
                         [this, &window](const QString& text) {
                             m_shown.push_back({window.liveLink()->state(), text});
                         });
    }
    const std::vector<Shown>& shown() const { return m_shown; }
    // All that was shown, one a line, for failure messages.
    std::string lines() const {
        std::string all;
        for (const Shown& s : m_shown)
            all += std::to_string(static_cast<int>(s.state)) + " " + s.text.toStdString() + "\n";
        return all;
    }

private:
    QObject m_receiver; // the connection ends with the trail
    std::vector<Shown> m_shown;
};
} // namespace

TEST_F(WindowTest, tcpClientReceivesLogsCapturesAndShowsItsState) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    EXPECT_TRUE(window->stateTimer()->isActive());
    EXPECT_EQ(window->stateTimer()->interval(), 1000);
    EXPECT_EQ(lamp(*window), QColor(192, 192, 192));
    window->asciiLog()->setPlainText("old");
    window->linkBox()->click();
    EXPECT_TRUE(window->asciiLog()->toPlainText().isEmpty());
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    window->liveLink()->showState();
    EXPECT_EQ(window->linkStateLabel()->text(), "Connected");
    EXPECT_EQ(lamp(*window), QColor(0, 255, 0));

    synth::Bytes frame;
    synth::appendKissFrame(frame, 0x00, synth::type1Frame(1644064400, 5));
    server.send(frame);
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 1; }));
    EXPECT_EQ(window->recordCounter()->text(), "#1 / 1");
    EXPECT_EQ(window->historyChart().rowCount, 1);
    EXPECT_EQ(window->asciiLog()->toPlainText().count(" | 86A2"), 1);
    // The day's capture goes to the user's data folder, never beside the program.
    const QString captures = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/tq3/captures";
    const QString status = window->statusLine()->text();
    EXPECT_TRUE(status.startsWith("155 bytes has been added to " + captures + "/"))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith("_tq3.kss"));
    // The file is written by the capture writer's thread: it appears a moment later.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(status.mid(status.indexOf(captures))); }));
    EXPECT_FALSE(std::filesystem::exists(dir.file(status.section('/', -1).toStdString())));

    // The server closes: when and why is said at once, and box and lamp show a closed link.
    server.closeClient();
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::PeerClosing; }));
    EXPECT_EQ(window->statusLine()->text(),
              "Disconnected 15:05:55 UTC: the server closed the connection");
    EXPECT_EQ(window->linkStateLabel()->text(), "Disconnected 15:05:55 UTC");
    EXPECT_FALSE(window->linkBox()->isChecked());
    EXPECT_EQ(lamp(*window), QColor(192, 192, 192));
    EXPECT_FALSE(window->stateTimer()->isActive());
    clock->text = "2026-12-13 15:06:30.000";
    window->liveLink()->showState();
    EXPECT_EQ(window->linkStateLabel()->text(), "Disconnected 15:05:55 UTC");

    // Ticked again, it connects again; unticked, it is closed.
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    EXPECT_EQ(window->linkStateLabel()->text(), "Connected");
    EXPECT_EQ(lamp(*window), QColor(0, 255, 0));
    window->linkBox()->click();
    EXPECT_EQ(window->linkStateLabel()->text(), "Closed");
    EXPECT_EQ(lamp(*window), QColor(192, 192, 192));
    EXPECT_FALSE(window->stateTimer()->isActive());
}

TEST_F(WindowTest, captureFolderOfConfIniIsMadeWithTheFirstFrame) {
    KissServer server;
    const std::string folder = dir.file("Station Captures/2022");
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nCAPTURE_PATH = " + folder + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder)); // nothing made before a frame
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    synth::Bytes frame;
    synth::appendKissFrame(frame, 0x00, synth::type1Frame(1644064400, 5));
    server.send(frame);
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 1; }));
    const QString status = window->statusLine()->text();
    // The day's capture goes to CAPTURE_PATH, its letters as written.
    EXPECT_TRUE(
        status.startsWith(QString::fromStdString("155 bytes has been added to " + folder + "/")))
        << status.toStdString();
    const std::string file = status.section('/', -1).toStdString();
    ASSERT_TRUE(waitUntil([&] {
        std::error_code missing;
        return std::filesystem::file_size(folder + "/" + file, missing) == 30u + 155u;
    }));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    window->linkBox()->click();
}

TEST_F(WindowTest, liveFramesReachTheCaptureFileWholeAndInOrderAndAFailedAppendIsSaid) {
    KissServer server;
    const std::string folder = dir.file("captures");
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nCAPTURE_PATH=" + folder + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    // Each frame is its own arrival: a block of the clock's timestamp frame and the frame.
    synth::Bytes expected;
    for (int marker = 0; marker < 12; ++marker) {
        const synth::Bytes frame = synth::kissFrame(
            marker % 3 == 2 ? synth::type2Frame(1644064400, marker)
                            : synth::type1Frame(0x0000C000 + marker, marker)); // escapes kept
        server.send(frame);
        ASSERT_TRUE(waitUntil([&] {
            return window->state().type1Store.count() + window->state().type2Store.count() ==
                   marker + 1;
        }));
        const auto stamp = timestampFrame(clock->text);
        expected.insert(expected.end(), stamp.begin(), stamp.end());
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    const std::string path = dailyCapturePath(folder, clock->text);
    ASSERT_TRUE(waitUntil([&] {
        std::error_code missing;
        return std::filesystem::file_size(path, missing) >= expected.size();
    }));
    EXPECT_EQ(TempDir::read(path), std::string(expected.begin(), expected.end()));

    // A capture folder that cannot be made: the frame is decoded, and the failed append said.
    window->linkBox()->click();
    const std::string notAFolder = dir.write("not-a-folder", std::string("x"));
    WindowOptions options;
    TempDir other;
    other.write("conf.ini", "TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
                                "\r\nCAPTURE_PATH=" + notAFolder + "/captures\r\n");
    options.applicationDirectory = QString::fromStdString(other.path().string());
    options.clock = clock;
    options.settingsFile = QString::fromStdString(other.file("settings.ini"));
    MainWindow unwritable(options);
    unwritable.linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return unwritable.liveLink()->state() == LinkState::Connected; }));
    server.send(synth::kissFrame(synth::type1Frame(1644064400, 5)));
    const QString failure =
        QString::fromStdString(dailyCapturePath(notAFolder + "/captures", clock->text) +
                               " could not be written: Not a directory");
    ASSERT_TRUE(waitUntil([&] { return unwritable.statusLine()->text() == failure; }))
        << unwritable.statusLine()->text().toStdString();
    EXPECT_EQ(unwritable.state().type1Store.count(), 1);
    unwritable.linkBox()->click();
}

TEST_F(WindowTest, tcpClientWithoutServerOrRefusedSaysWhy) {
    makeWindow("");
    window->linkBox()->click();
    EXPECT_EQ(window->statusLine()->text(),
              "TCP client: no TCP server configured (TCP_SERVER and TCP_PORT in conf.ini)");
    EXPECT_EQ(window->linkStateLabel()->text(), "Closed");
    window->linkBox()->click();

    KissServer server;
    const quint16 port = server.port();
    server.stopListening();
    TempDir other;
    other.write("conf.ini", "TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(port) + "\r\n");
    WindowOptions options;
    options.applicationDirectory = QString::fromStdString(other.path().string());
    options.clock = clock;
    MainWindow refused(options);
    refused.linkBox()->click();
    ASSERT_TRUE(waitUntil([&] { return refused.liveLink()->state() == LinkState::Error; }));
    EXPECT_EQ(refused.statusLine()->text(),
              QString("TCP client: 127.0.0.1:%1: Connection refused (15:05:55 UTC)").arg(port));
    refused.liveLink()->showState();
    EXPECT_EQ(refused.linkStateLabel()->text(), "Not connected 15:05:55 UTC");
    EXPECT_EQ(lamp(refused), QColor(255, 0, 0));
    EXPECT_FALSE(refused.linkBox()->isChecked()); // no further attempt: the box says so
}

TEST_F(WindowTest, serialTncOfConfIniIsNamedReceivedAndReopenedWhenItReturns) {
    TempDir devices;
    PseudoTerminal tnc(devices.file("ttyTNC"));
    ASSERT_TRUE(tnc.isOpen());
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=1\r\nSERIAL_PORT=" + tnc.path() +
               "\r\nSERIAL_BAUD=19200\r\nTCP_RECONNECT=YES\r\n");
    EXPECT_EQ(window->linkStateLabel()->text(),
              QString::fromStdString("[" + tnc.path() + ", 19200 baud]"));
    const QString named = QString::fromStdString(tnc.path() + " at 19200 baud");
    window->linkBox()->click();
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    EXPECT_EQ(window->linkStateLabel()->text(), "Connected: " + named);
    synth::Bytes frame;
    synth::appendKissFrame(frame, 0x00, synth::type1Frame(1644064400, 5));
    ASSERT_TRUE(tnc.send(frame));
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 1; }));

    // The hang-up is said at once; the next try comes a second later.
    const StatusTrail trail(*window);
    tnc.unplug();
    ASSERT_TRUE(waitUntil([&] { return !trail.shown().empty(); }, 30000));
    EXPECT_EQ(trail.shown().front().state, LinkState::PeerClosing) << trail.lines();
    EXPECT_TRUE(trail.shown().front().text.startsWith(
        "Disconnected 15:05:55 UTC: the device hung up; next try"))
        << trail.lines();
    tnc.plugIn();
    ASSERT_TRUE(
        waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }, 30000));
    ASSERT_TRUE(tnc.send(frame));
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 2; }, 30000));
    // In order: the hang-up, tries that found no device while it was away, the frame received
    // over the reopened device.
    ASSERT_GE(trail.shown().size(), 2u) << trail.lines();
    for (std::size_t i = 1; i + 1 < trail.shown().size(); ++i) {
        EXPECT_EQ(trail.shown()[i].state, LinkState::Error) << trail.lines();
        EXPECT_TRUE(trail.shown()[i].text.startsWith("Serial TNC " + named + ": "))
            << trail.lines();
    }
    EXPECT_EQ(trail.shown().back().state, LinkState::Connected) << trail.lines();
    EXPECT_TRUE(trail.shown().back().text.startsWith("155 bytes has been added to "))
        << trail.lines();
    window->linkBox()->click();
    EXPECT_EQ(window->linkStateLabel()->text(), "Closed: " + named);

    // A device that is not there is named, with its speed, in the status line.
    TempDir other;
    other.write("conf.ini", "SERIAL_PORT=" + devices.file("ttyNone") + "\n");
    WindowOptions options;
    options.applicationDirectory = QString::fromStdString(other.path().string());
    options.clock = clock;
    MainWindow missing(options);
    missing.linkBox()->click();
    ASSERT_TRUE(waitUntil([&] { return missing.liveLink()->state() == LinkState::Error; }));
    EXPECT_EQ(missing.statusLine()->text(),
              QString::fromStdString("Serial TNC " + devices.file("ttyNone") +
                                     " at 9600 baud: No such file or directory (15:05:55 UTC)"));
}

// Every text of the connection names the serial TNC and its speed; none speaks of TCP, though
// conf.ini names a server too.
TEST_F(WindowTest, connectionTextsOfASerialTncNameTheDeviceNotTcp) {
    TempDir devices;
    PseudoTerminal tnc(devices.file("ttyTNC"));
    ASSERT_TRUE(tnc.isOpen());
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=8001\r\nSERIAL_PORT=" + tnc.path() +
               "\r\nSERIAL_BAUD=4800\r\n");
    const QString named = QString::fromStdString(tnc.path() + " at 4800 baud");
    const auto texts = [&] {
        return QStringList{window->linkBox()->text(),        window->linkBox()->toolTip(),
                           window->linkStateLabel()->text(), window->linkStateLabel()->toolTip(),
                           window->statusLine()->text(),     window->windowTitle()};
    };
    EXPECT_EQ(window->linkBox()->text(), "Serial TNC");
    EXPECT_EQ(window->linkBox()->toolTip(), "Receive from the serial KISS TNC " + named);
    EXPECT_EQ(window->linkStateLabel()->text(),
              QString::fromStdString("[" + tnc.path() + ", 4800 baud]"));
    window->liveLink()->showState(); // the state replaces the endpoint a second after start
    EXPECT_EQ(window->linkStateLabel()->text(), "Closed: " + named);
    EXPECT_FALSE(texts().join('\n').contains("TCP", Qt::CaseInsensitive))
        << texts().join('|').toStdString();

    window->linkBox()->click();
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    EXPECT_EQ(window->linkStateLabel()->text(), "Connected: " + named);
    EXPECT_FALSE(texts().join('\n').contains("TCP", Qt::CaseInsensitive))
        << texts().join('|').toStdString();

    // The device goes away without a reconnect: the status line and the tooltip say which.
    tnc.unplug();
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::PeerClosing; }));
    EXPECT_FALSE(window->linkBox()->isChecked());
    EXPECT_FALSE(texts().join('\n').contains("TCP", Qt::CaseInsensitive))
        << texts().join('|').toStdString();

    // A long device name keeps the end of the line, its speed, in view.
    TempDir longer;
    longer.write("conf.ini",
                 std::string("SERIAL_PORT=/dev/serial/by-id/"
                             "usb-FTDI_FT232R_USB_UART_A9KX3QZP-if00-port0\nSERIAL_BAUD=115200\n"));
    WindowOptions longOptions;
    longOptions.applicationDirectory = QString::fromStdString(longer.path().string());
    longOptions.clock = clock;
    MainWindow byId(longOptions);
    byId.liveLink()->showState();
    const QString shown = byId.linkStateLabel()->text();
    EXPECT_TRUE(shown.startsWith("Closed: /dev/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("115200 baud")) << shown.toStdString();
    EXPECT_LE(byId.linkStateLabel()->fontMetrics().horizontalAdvance(shown),
              byId.linkStateLabel()->width());
    // Nothing answers there: the status line shows where its long text starts, the device.
    byId.linkBox()->click();
    ASSERT_TRUE(waitUntil([&] { return byId.liveLink()->state() == LinkState::Error; }));
    const QLineEdit* status = byId.statusLine();
    EXPECT_TRUE(status->text().startsWith("Serial TNC /dev/serial/by-id/usb-FTDI"));
    EXPECT_TRUE(status->text().contains(" at 115200 baud: "));
    EXPECT_EQ(status->cursorPosition(), 0);
    EXPECT_EQ(status->toolTip(), status->text());

    // With a TCP server alone the box stays the TCP client it is.
    TempDir other;
    other.write("conf.ini", std::string("TCP_SERVER=127.0.0.1\r\nTCP_PORT=8001\r\n"));
    WindowOptions options;
    options.applicationDirectory = QString::fromStdString(other.path().string());
    options.clock = clock;
    MainWindow tcp(options);
    EXPECT_EQ(tcp.linkBox()->text(), "TCP client");
    EXPECT_EQ(tcp.linkBox()->toolTip(), "Receive from the KISS server 127.0.0.1:8001");
    tcp.liveLink()->showState();
    EXPECT_EQ(tcp.linkStateLabel()->text(), "Closed");
}

TEST_F(WindowTest, autoconnectAndReconnectFollowAServerThatRestarts) {
    quint16 port = 0;
    {
        KissServer probe;
        port = probe.port();
    }
    auto server = std::make_unique<KissServer>(port);
    dir.write("conf.ini", "TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(port) +
                              "\r\nTCP_AUTOCONNECT=YES\r\nTCP_RECONNECT=yes\r\n");
    WindowOptions options;
    options.applicationDirectory = QString::fromStdString(dir.path().string());
    options.firstReconnectDelayMs = 100;
    options.clock = clock;
    MainWindow station(options);
    EXPECT_TRUE(station.linkBox()->isChecked()); // ticked at start
    ASSERT_TRUE(server->accept());
    ASSERT_TRUE(waitUntil([&] { return station.liveLink()->state() == LinkState::Connected; }));

    // The server goes away: the end and the next try are said; the box stays ticked. The
    // next try comes 100 ms later, so what was said is recorded as it is shown.
    const StatusTrail trail(station);
    server->closeClient();
    server.reset();
    ASSERT_TRUE(waitUntil([&] { return !trail.shown().empty(); }));
    EXPECT_EQ(trail.shown().front().state, LinkState::PeerClosing) << trail.lines();
    EXPECT_EQ(trail.shown().front().text, "Disconnected 15:05:55 UTC: the server closed the "
                                          "connection; next try 15:05:55 UTC (in 0.1 s)");
    EXPECT_TRUE(station.linkBox()->isChecked());
    // Refused, it waits 100 ms, then 200, 400...; the lamp is red while no attempt runs. The
    // texts looked at are those of a refusal after the clock moved on.
    clock->text = "2026-12-13 15:05:58.000";
    ASSERT_TRUE(waitUntil([&] {
        return station.liveLink()->state() == LinkState::Error &&
               station.liveLink()->reconnectDelay() >= 400 &&
               station.statusLine()->text().contains("(15:05:58 UTC)");
    }));
    // Each refusal doubled the wait before the next try.
    double wait = 0.1;
    for (const auto& shown : trail.shown()) {
        const QString said = QString("(in %1 s)").arg(wait);
        EXPECT_TRUE(shown.text.endsWith(said)) << said.toStdString() << "\n" << trail.lines();
        wait = std::min(wait * 2, 30.0);
    }
    EXPECT_GE(trail.shown().size(), 3u) << trail.lines();
    const int delay = station.liveLink()->reconnectDelay();
    const QString next = QTime(15, 5, 58).addMSecs(delay).toString("HH:mm:ss");
    EXPECT_EQ(station.statusLine()->text(),
              QString("TCP client: 127.0.0.1:%1: Connection refused (15:05:58 UTC); next try "
                      "%2 UTC (in %3 s)")
                  .arg(port)
                  .arg(next)
                  .arg(delay / 1000.0));
    EXPECT_EQ(station.linkStateLabel()->text(),
              "Disconnected 15:05:55 UTC, next try " + next + " UTC");
    EXPECT_EQ(lamp(station), QColor(255, 0, 0));
    EXPECT_TRUE(station.linkBox()->isChecked());

    // It comes back: the client connects again and receives.
    server = std::make_unique<KissServer>(port);
    ASSERT_TRUE(server->accept(60000)); // the next try may be some seconds away by now
    ASSERT_TRUE(waitUntil([&] { return station.liveLink()->state() == LinkState::Connected; }));
    synth::Bytes frame;
    synth::appendKissFrame(frame, 0x00, synth::type1Frame(1644064400, 5));
    server->send(frame);
    ASSERT_TRUE(waitUntil([&] { return station.state().type1Store.count() == 1; }));

    // Unticked: no more attempts.
    station.linkBox()->click();
    server->closeClient();
    QTest::qWait(300); // time for a wrong try (100 ms away) to show; under load it shows less
    EXPECT_EQ(station.liveLink()->reconnectDelay(), 0);
    EXPECT_EQ(station.liveLink()->state(), LinkState::Closed);
}

TEST_F(WindowTest, withoutTheKeysTheClientWaitsForTheTick) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nTCP_AUTOCONNECT=NO\r\n");
    EXPECT_FALSE(window->linkBox()->isChecked());
    EXPECT_FALSE(server.accept(300));
}

TEST_F(WindowTest, closingTheWindowWhileConnectedIsQuiet) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    window.reset(); // the socket's last state change must not reach destroyed widgets
    SUCCEED();
}

namespace {
// An ASCII log in a small view, and its numbered lines "line N" CR LF.
struct LogView {
    QPlainTextEdit edit;
    QLabel link;
    AsciiLog log{&edit, &link};
    LogView() { edit.resize(400, 200); }
};
std::string lines(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return text;
}
} // namespace

TEST(AsciiLogTest, followsNewLinesAtTheBottomAndStaysPutWhenScrolledUp) {
    LogView view;
    QPlainTextEdit& edit = view.edit;
    AsciiLog& log = view.log;
    QScrollBar* bar = edit.verticalScrollBar();
    log.append(lines(1, 100));
    log.flush();
    ASSERT_GT(bar->maximum(), 20);
    EXPECT_EQ(bar->value(), bar->maximum()); // an empty log stood at the bottom
    log.append(lines(101, 50));
    log.flush();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(10); // the operator reads older lines
    log.append(lines(151, 50));
    log.flush();
    EXPECT_EQ(bar->value(), 10);
    EXPECT_TRUE(edit.toPlainText().endsWith("line 200\n"));
    bar->setValue(bar->maximum()); // back at the bottom: followed again
    log.append(lines(201, 50));
    log.flush();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(AsciiLogTest, keepsTheNewestLinesAndTheLinesInViewWhileOldOnesDrop) {
    LogView view;
    QPlainTextEdit& edit = view.edit;
    AsciiLog& log = view.log;
    constexpr int kMax = AsciiLog::kMaxLines;
    QScrollBar* bar = edit.verticalScrollBar();
    const auto firstLine = [&] { return edit.document()->firstBlock().text().toStdString(); };
    const auto topLine = [&] {
        return edit.document()->findBlockByNumber(bar->value()).text().toStdString();
    };
    log.append(lines(1, kMax + 300)); // one flush beyond the maximum
    log.flush();
    EXPECT_EQ(firstLine(), "line 301");
    EXPECT_TRUE(edit.toPlainText().endsWith("line " + QString::number(kMax + 300) + "\n"));
    EXPECT_EQ(bar->value(), bar->maximum());
    for (int arrival = 0; arrival < 10; ++arrival) { // then arrival by arrival
        log.append(lines(kMax + 301 + 10 * arrival, 10));
        log.flush();
    }
    EXPECT_EQ(firstLine(), "line 401");
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(100); // the operator reads older lines while the oldest drop
    ASSERT_EQ(topLine(), "line 501");
    log.append(lines(kMax + 401, 60));
    log.flush();
    EXPECT_EQ(firstLine(), "line 461");
    EXPECT_EQ(topLine(), "line 501");
    log.append(lines(kMax + 461, 100)); // the line in view drops too: the oldest kept shows
    log.flush();
    EXPECT_EQ(topLine(), "line 561");
    log.clear(); // the client turned on again: the maximum still holds
    log.append(lines(1, kMax + 1));
    log.flush();
    EXPECT_EQ(firstLine(), "line 2");
}

TEST_F(WindowTest, liveFramesAreUploadedAndTheStatusLineSaysARefusal) {
    KissServer kiss;
    std::atomic<int> posts{0};
    test::HttpServer sids([&](const test::HttpRequest&) {
        return ++posts == 1 ? test::HttpReply{201, "{}"}
                            : test::HttpReply{400, "frame: unknown satellite", "text/plain"};
    });
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(kiss.port()) +
               "\r\nUPLOAD_URL=" + sids.url("/api/telemetry/") +
               "\r\nCALLSIGN=DL0TQ3\r\nLATITUDE=52.52\r\nLONGITUDE=13.405\r\nNORAD_ID=99999"
               "\r\nSTATION=club-2\r\nARCHIVE=" +
               dir.file("station.sqlite") + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(kiss.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    synth::Bytes frame;
    synth::appendKissFrame(frame, 0x00, synth::type1Frame(1644064400, 5));
    kiss.send(frame);
    ASSERT_TRUE(waitUntil([&] { return sids.requestCount() == 1; }, 10000));
    const auto form = sids.requests()[0].body;
    EXPECT_NE(form.find("source=DL0TQ3"), std::string::npos) << form;
    EXPECT_NE(form.find("noradID=99999"), std::string::npos) << form;
    EXPECT_NE(form.find("timestamp=2026-"), std::string::npos) << form; // the window's clock

    synth::Bytes second;
    synth::appendKissFrame(second, 0x00, synth::type1Frame(1644064401, 6));
    kiss.send(second);
    ASSERT_TRUE(
        waitUntil([&] { return window->statusLine()->text().startsWith("Upload: "); }, 10000));
    const QString status = window->statusLine()->text();
    EXPECT_EQ(status, "Upload: the reception at 2026-12-13T15:05:55.250Z was refused: HTTP 400: "
                      "frame: unknown satellite (uploads: 1 sent, 0 queued, 1 refused)");
    EXPECT_EQ(window->statusLine()->cursorPosition(), 0); // its start in view
    EXPECT_EQ(posts.load(), 2);
    // Recorded under STATION, as tq3-cli reading the same file would: its uploads and the
    // window's are one station's.
    std::ostringstream listing, said;
    EXPECT_EQ(runCli({"archive", "outbox", "--db", dir.file("station.sqlite")}, listing, said), 0)
        << said.str();
    EXPECT_NE(listing.str().find("club-2"), std::string::npos) << listing.str();
    EXPECT_EQ(listing.str().find("DL0TQ3"), std::string::npos) << listing.str();
}

// MQTT in conf.ini: the window publishes each live record as tq3-cli does, under STATION.
TEST_F(WindowTest, liveRecordsGoToTheMqttBrokerConfNames) {
    test::MosquittoBroker broker;
    test::MqttSubscriber subscriber(broker.port());
    ASSERT_TRUE(waitUntil([&] { return subscriber.subscribed(); }));
    KissServer kiss;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(kiss.port()) +
               "\r\nSTATION=club-2\r\nMQTT=" + broker.url() + "\r\nARCHIVE=NO\r\n");
    ASSERT_TRUE(waitUntil([&] { return window->statusLine()->text().contains("connected"); }))
        << window->statusLine()->text().toStdString();
    window->linkBox()->click();
    ASSERT_TRUE(kiss.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    synth::Bytes frames;
    synth::appendKissFrame(frames, 0x00, synth::type1Frame(1644064400, 5));
    synth::appendKissFrame(frames, 0x00, synth::type2Frame(1644064400, 6));
    kiss.send(frames);
    ASSERT_TRUE(waitUntil([&] { return subscriber.on("tq3/club-2/record/2").size() == 1; }));
    ASSERT_EQ(subscriber.on("tq3/club-2/record/1").size(), 1u);
    const std::string record = subscriber.on("tq3/club-2/record/2")[0].payload;
    EXPECT_NE(record.find("\"Battery Voltage\":{\"value\":"), std::string::npos) << record;
    EXPECT_NE(record.find("\"unit\":\"mV\""), std::string::npos) << record;
}

TEST_F(WindowTest, uploadKeysWithoutTheStationsFieldsAreSaidAndUploadNothing) {
    makeWindow("UPLOAD_URL=http://127.0.0.1:1/sids\r\nCALLSIGN=DL0TQ3\r\n");
    EXPECT_EQ(window->statusLine()->text(),
              "No uploads: UPLOAD_URL needs LATITUDE, LONGITUDE, NORAD_ID in conf.ini");
}
