#include <QFrame>
#include <QTest>
#include <QTimer>

#include "tests/kiss_server.h"
#include "tests/qt_wait.h"
#include "tests/window/window_fixture.h"
#include "window/live_link_panel.h"

using namespace tq3;
using test::KissServer;
using test::TempDir;
using test::waitUntil;
using test::WindowTest;

namespace {
QColor lamp(const MainWindow& window) {
    return window.shape10()->palette().color(QPalette::Window);
}
} // namespace

TEST_F(WindowTest, tcpClientReceivesLogsCapturesAndShowsItsState) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    EXPECT_TRUE(window->timer1()->isActive());
    EXPECT_EQ(window->timer1()->interval(), 1000);
    EXPECT_EQ(lamp(*window), QColor(192, 192, 192));
    window->asciiLog()->setPlainText("old");
    window->check5()->click();
    EXPECT_TRUE(window->asciiLog()->toPlainText().isEmpty());
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    window->liveLink()->timer1Tick();
    EXPECT_EQ(window->label2()->text(), "Connected");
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
    EXPECT_EQ(window->captureDirectory(), captures);
    const QString status = window->statusLine()->text();
    EXPECT_TRUE(status.startsWith("155 bytes has been added to " + captures + "/"))
        << status.toStdString();
    EXPECT_TRUE(status.endsWith("_tq3.kss"));
    EXPECT_TRUE(QFile::exists(status.mid(status.indexOf(captures))));
    EXPECT_FALSE(std::filesystem::exists(dir.file(status.section('/', -1).toStdString())));

    server.closeClient();
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::PeerClosing; }));
    window->liveLink()->timer1Tick();
    EXPECT_EQ(window->label2()->text(), "Peer is closing the connection");
    EXPECT_EQ(lamp(*window), QColor(255, 255, 0));
    window->check5()->click();
    EXPECT_EQ(window->label2()->text(), "Closed");
    EXPECT_EQ(lamp(*window), QColor(192, 192, 192));
    EXPECT_FALSE(window->timer1()->isActive());
}

TEST_F(WindowTest, captureFolderOfConfIniIsMadeWithTheFirstFrame) {
    KissServer server;
    const std::string folder = dir.file("Station Captures/2022");
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nCAPTURE_PATH = " + folder + "\r\n");
    EXPECT_EQ(window->captureDirectory().toStdString(), folder); // its letters as written
    EXPECT_FALSE(std::filesystem::exists(folder));               // nothing made before a frame
    window->check5()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    synth::Bytes frame;
    synth::appendKissFrame(frame, 0x00, synth::type1Frame(1644064400, 5));
    server.send(frame);
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 1; }));
    const QString status = window->statusLine()->text();
    EXPECT_TRUE(
        status.startsWith(QString::fromStdString("155 bytes has been added to " + folder + "/")))
        << status.toStdString();
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::directory_iterator(folder)->path()),
              30u + 155u);
    window->check5()->click();
}

TEST_F(WindowTest, tcpClientWithoutServerOrRefusedSaysWhy) {
    makeWindow("");
    window->check5()->click();
    EXPECT_EQ(window->statusLine()->text(),
              "TCP client: no TCP server configured (TCP_SERVER and TCP_PORT in conf.ini)");
    EXPECT_EQ(window->label2()->text(), "Closed");
    window->check5()->click();

    KissServer server;
    const quint16 port = server.port();
    server.stopListening();
    TempDir other;
    other.write("conf.ini", "TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(port) + "\r\n");
    WindowOptions options;
    options.applicationDirectory = QString::fromStdString(other.path().string());
    MainWindow refused(options);
    refused.check5()->click();
    ASSERT_TRUE(waitUntil([&] { return refused.liveLink()->state() == LinkState::Error; }));
    EXPECT_EQ(refused.statusLine()->text(),
              QString("TCP client: 127.0.0.1:%1: Connection refused").arg(port));
    refused.liveLink()->timer1Tick();
    EXPECT_EQ(refused.label2()->text(), "Error");
    EXPECT_EQ(lamp(refused), QColor(255, 0, 0));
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
    MainWindow station(options);
    EXPECT_TRUE(station.check5()->isChecked()); // ticked at start
    ASSERT_TRUE(server->accept());
    ASSERT_TRUE(waitUntil([&] { return station.liveLink()->state() == LinkState::Connected; }));

    // The server goes away: the client waits 100 ms, then 200, 400... while it is refused.
    server->closeClient();
    server.reset();
    ASSERT_TRUE(waitUntil([&] { return station.liveLink()->reconnectDelay() >= 400; }));
    EXPECT_TRUE(
        station.statusLine()->text().startsWith(QString("TCP client: 127.0.0.1:%1: ").arg(port)))
        << station.statusLine()->text().toStdString();
    EXPECT_TRUE(station.statusLine()->text().contains("connecting again in"));

    // It comes back: the client connects again and receives.
    server = std::make_unique<KissServer>(port);
    ASSERT_TRUE(server->accept(10000));
    ASSERT_TRUE(waitUntil([&] { return station.liveLink()->state() == LinkState::Connected; }));
    synth::Bytes frame;
    synth::appendKissFrame(frame, 0x00, synth::type1Frame(1644064400, 5));
    server->send(frame);
    ASSERT_TRUE(waitUntil([&] { return station.state().type1Store.count() == 1; }));

    // Unticked: no more attempts.
    station.check5()->click();
    server->closeClient();
    QTest::qWait(300);
    EXPECT_EQ(station.liveLink()->reconnectDelay(), 0);
    EXPECT_EQ(station.liveLink()->state(), LinkState::Closed);
}

TEST_F(WindowTest, withoutTheKeysTheClientWaitsForTheTick) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nTCP_AUTOCONNECT=NO\r\n");
    EXPECT_FALSE(window->check5()->isChecked());
    EXPECT_FALSE(server.accept(300));
}

TEST_F(WindowTest, closingTheWindowWhileConnectedIsQuiet) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    window->check5()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    window.reset(); // the socket's last state change must not reach destroyed widgets
    SUCCEED();
}
