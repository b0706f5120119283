/*
 * Tests the Qt-based LiveClient against a KissServer on the loopback interface. The fixture
 * connects the client, sends bytes as separate writes and waits until the client has counted them.
 * The checks cover decoded records, the text log, the daily capture files, and the link state
 * texts and lamp colours. The capture files are read back with readKissCapture to check they hold
 * the same records in the same order.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"
#include "sources/live_client.h"
#include "tests/kiss_server.h"
#include "tests/recording_sink.h"
#include "tests/temp_dir.h"
#include "tests/test_bytes.h"

using namespace tq3;
using test::KissServer;
using test::RecordingSink;
using test::TempDir;
using test::waitUntil;

namespace {
using Bytes = std::vector<std::uint8_t>;
using synth::kissFrame;

// Members are built in declaration order, so state, sink and clock exist before client is given
// them.
struct LiveFixture : ::testing::Test {
    TempDir dir;
    TelemetryState state{RecordStore::kUnbounded};
    RecordingSink sink;
    SystemUtcClock clock;
    LiveClient client{state, sink, clock};
    KissServer server;
    std::size_t sent = 0;

    void connect() {
        // Set before connecting so that the captures land in the temporary folder.
        client.setCaptureDirectory(QString::fromStdString(dir.path().string()));
        ASSERT_TRUE(client.connectToServer("127.0.0.1", server.port()));
        ASSERT_TRUE(server.accept());
        ASSERT_TRUE(waitUntil([this] { return client.state() == LinkState::Connected; }));
    }
    // Sends bytes as one write and waits until the client has them.
    void send(const Bytes& bytes) {
        server.send(bytes);
        // sent is the running total of bytes written, compared with the client's own cumulative
        // count.
        sent += bytes.size();
        ASSERT_TRUE(waitUntil([this] { return client.bytesReceived() == sent; }));
    }
    int records() const { return state.type1Store.count() + state.type2Store.count(); }
};
} // namespace

TEST_F(LiveFixture, everyCompleteFrameIsDecodedOnceAndCapturedByteForByte) {
    connect();
    const Bytes a = kissFrame(synth::type1Frame(1644064400, 1));
    const Bytes b = kissFrame(synth::type2Frame(1644064401, 2));
    const Bytes escaped = kissFrame(synth::type1Frame(0xDBC0DBC0, 3));
    int expected = 0;

    send(a); // one frame per write
    expected += 1;
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    send(both); // two frames in one write
    expected += 2;
    // Each split sends the escaped frame as two writes, some of them inside an escape sequence;
    // each must still decode exactly once.
    for (std::size_t split = 1; split < escaped.size(); ++split) { // split at every point
        send(Bytes(escaped.begin(), escaped.begin() + static_cast<long>(split)));
        send(Bytes(escaped.begin() + static_cast<long>(split), escaped.end()));
        expected += 1;
    }
    // 11 22 33 is enclosed by FENDs but too short to leave a trace, and 44 55 is ended by a's
    // leading FEND and dropped likewise, so only a counts.
    send(test::hexBytes("C0 11 22 33 C0 44 55")); // garbage between frames, then a frame
    send(a);
    expected += 1;
    send(kissFrame(Bytes(30, 0x41))); // a short frame: no trace
    EXPECT_EQ(records(), expected);
    // These 80 bytes never complete a frame, so the close adds no record and no log line.
    send(Bytes(a.begin(), a.begin() + 80)); // the server closes in the middle of a frame
    server.closeClient();
    ASSERT_TRUE(waitUntil([this] { return client.state() == LinkState::PeerClosing; }));
    EXPECT_EQ(records(), expected);
    // One log line per counted frame: the short and cut-off frames logged nothing.
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), '\n'), expected);

    // The day's capture file gives the same records back, in the same order (read every
    // day's file, in case the test ran across UTC midnight).
    std::vector<std::string> days;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        days.push_back(entry.path().string());
    // Sorting the full paths puts the date-named files in day order, so the joined text follows
    // reception order.
    std::sort(days.begin(), days.end());
    std::string file;
    for (const auto& day : days)
        file += TempDir::read(day);
    TelemetryState reloaded(RecordStore::kUnbounded);
    RecordingSink quiet;
    readKissCapture(test::textBytes(file), reloaded, quiet);
    ASSERT_EQ(reloaded.type1Store.count(), state.type1Store.count());
    ASSERT_EQ(reloaded.type2Store.count(), state.type2Store.count());
    for (int n = 1; n <= state.type1Store.count(); ++n)
        EXPECT_EQ(reloaded.type1Store.record(n).values, state.type1Store.record(n).values) << n;
    EXPECT_EQ(reloaded.type2Store.record(1).values, state.type2Store.record(1).values);
    // The escaped frame appears in the capture byte for byte, escapes included.
    EXPECT_EQ(file.find(test::asString(escaped)) != std::string::npos, true);
}

TEST_F(LiveFixture, stateTextsAndLampColours) {
    EXPECT_EQ(linkStateText(0), "Closed");
    EXPECT_EQ(linkStateColour(0), (LampColour{192, 192, 192}));
    // 10 is past the last state, so it has empty text and no colour.
    EXPECT_EQ(linkStateText(10), "");
    EXPECT_FALSE(linkStateColour(10));
    EXPECT_EQ(linkStateColour(6), (LampColour{255, 255, 0}));

    client.setCaptureDirectory(QString::fromStdString(dir.path().string()));
    ASSERT_TRUE(client.connectToServer("127.0.0.1", server.port()));
    // connectToServer returns before the connection is made, leaving the client in Connecting
    // until the server accepts.
    EXPECT_EQ(client.state(), LinkState::Connecting);
    EXPECT_EQ(linkStateText(static_cast<int>(client.state())), "Connecting");
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([this] { return client.state() == LinkState::Connected; }));
    EXPECT_EQ(linkStateText(static_cast<int>(client.state())), "Connected");
    EXPECT_EQ(linkStateColour(static_cast<int>(client.state())), (LampColour{0, 255, 0}));
    server.closeClient();
    ASSERT_TRUE(waitUntil([this] { return client.state() == LinkState::PeerClosing; }));
    EXPECT_EQ(linkStateText(8), "Peer is closing the connection");
    EXPECT_EQ(linkStateColour(8), (LampColour{255, 255, 0}));
    client.close();
    EXPECT_EQ(client.state(), LinkState::Closed);

    const quint16 port = server.port();
    // With the listener gone, a connection to the same port is refused and the client ends in
    // Error with the system's message.
    server.stopListening();
    ASSERT_TRUE(client.connectToServer("127.0.0.1", port));
    ASSERT_TRUE(waitUntil([this] { return client.state() == LinkState::Error; }));
    EXPECT_EQ(linkStateText(9), "Error");
    EXPECT_EQ(linkStateColour(9), (LampColour{255, 0, 0}));
    EXPECT_EQ(client.errorText(), "Connection refused");

    QString reason;
    // An empty host with port 0 is refused at once, and the reason is written through the optional
    // out parameter.
    EXPECT_FALSE(client.connectToServer("", 0, &reason));
    EXPECT_TRUE(reason.contains("no TCP server configured"));
}
