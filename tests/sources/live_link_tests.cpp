// The live link against a real KISS server on the loopback interface, without Qt: the test
// runs the link's io_context itself.
#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <map>

#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"
#include "sources/live_capture.h"
#include "sources/live_link.h"
#include "tests/kiss_server.h"
#include "tests/pseudo_terminal.h"
#include "tests/recording_sink.h"
#include "tests/temp_dir.h"
#include "tests/test_bytes.h"

using namespace tq3;
using namespace std::chrono_literals;
using test::KissServer;
using test::PseudoTerminal;
using test::RecordingSink;
using test::TempDir;

namespace {
using Bytes = std::vector<std::uint8_t>;
using synth::kissFrame;

// The system's clock, or a time the test sets.
struct SettableClock : UtcClock {
    std::optional<UtcInstant> set;
    UtcInstant now() override { return set ? *set : SystemUtcClock().now(); }
};

struct LiveFixture : ::testing::Test {
    TempDir dir;
    TelemetryState state{RecordStore::kUnbounded};
    RecordingSink sink;
    SettableClock clock;
    LiveArrivals arrivals{state, sink, clock, dir.path().string(), "127.0.0.1:8001"};
    asio::io_context io;
    LiveLink link{io};
    KissServer server;
    std::vector<LinkState> states;                // every change the link reported
    std::vector<std::chrono::milliseconds> waits; // the planned wait at each loss
    std::size_t sent = 0;

    void SetUp() override {
        link.onArrival = [this](std::span<const std::uint8_t> bytes) { arrivals.take(bytes); };
        link.onStateChanged = [this](LinkState s) {
            states.push_back(s);
            if (s == LinkState::Connected) arrivals.restart();
            if (s == LinkState::Error || s == LinkState::PeerClosing)
                waits.push_back(link.reconnectDelay());
        };
    }
    // Runs the link until done() holds (or five seconds have passed); returns done().
    bool runUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end) {
            io.restart();
            io.run_one_for(10ms);
        }
        return done();
    }
    // Runs what the link has still to do; returns at once when it plans nothing more.
    void runToIdle() {
        io.restart();
        io.run();
    }
    // Runs the link until the server has taken its connection.
    bool accept() {
        bool accepted = false;
        return runUntil([&] { return accepted || (accepted = server.accept(0)); });
    }
    void connect() {
        ASSERT_TRUE(link.connectTcp("127.0.0.1", server.port()));
        ASSERT_TRUE(accept());
        ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Connected; }));
    }
    // Sends bytes as one write and waits until the link has handed them on.
    void send(const Bytes& bytes) {
        server.send(bytes);
        sent += bytes.size();
        ASSERT_TRUE(runUntil([this] { return arrivals.bytesReceived() == sent; }));
    }
    int records() const { return state.type1Store.count() + state.type2Store.count(); }
    // The daily capture files, one after the other in the order of their days.
    std::string capturedDays() const {
        std::vector<std::string> days;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            days.push_back(entry.path().string());
        std::sort(days.begin(), days.end());
        std::string file;
        for (const auto& day : days)
            file += TempDir::read(day);
        return file;
    }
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
    for (std::size_t split = 1; split < escaped.size(); ++split) { // split at every point
        send(Bytes(escaped.begin(), escaped.begin() + static_cast<long>(split)));
        send(Bytes(escaped.begin() + static_cast<long>(split), escaped.end()));
        expected += 1;
    }
    send(test::hexBytes("C0 11 22 33 C0 44 55")); // garbage between frames, then a frame
    send(a);
    expected += 1;
    send(kissFrame(Bytes(30, 0x41))); // a short frame: no trace
    EXPECT_EQ(records(), expected);
    send(Bytes(a.begin(), a.begin() + 80)); // the server closes in the middle of a frame
    server.closeClient();
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::PeerClosing; }));
    EXPECT_EQ(link.errorText(), "the server closed the connection");
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), '\n'), expected);
    EXPECT_EQ(link.bytesReceived(), sent);
    EXPECT_EQ(arrivals.captureFailures(), 0);
    runToIdle(); // without reconnect nothing more is planned
    EXPECT_EQ(link.state(), LinkState::PeerClosing);

    // The day's capture file gives the same records back, in the same order (read every
    // day's file, in case the test ran across UTC midnight).
    TelemetryState reloaded(RecordStore::kUnbounded);
    RecordingSink quiet;
    const std::string file = capturedDays();
    readKissCapture(test::textBytes(file), reloaded, quiet);
    ASSERT_EQ(reloaded.type1Store.count(), state.type1Store.count());
    ASSERT_EQ(reloaded.type2Store.count(), state.type2Store.count());
    for (int n = 1; n <= state.type1Store.count(); ++n)
        EXPECT_EQ(reloaded.type1Store.record(n).values, state.type1Store.record(n).values) << n;
    EXPECT_EQ(reloaded.type2Store.record(1).values, state.type2Store.record(1).values);
    EXPECT_EQ(file.find(test::asString(escaped)) != std::string::npos, true);
}

// The daily capture is what `archive upload --own` reads after a killed session: each frame read
// back from it has the very instant the live reception had, to the millisecond.
TEST_F(LiveFixture, aReceptionReadBackFromTheCaptureHasTheInstantItHadLive) {
    // What the clock shows at each arrival, in UTC ms.
    const std::vector<std::int64_t> cases{
        1644064496045,   // 2022-02-05 12:34:56.045
        1644064496999,   // the last millisecond of a second
        1644064497000,   // the first of the next
        1644105599999,   // the last of a UTC day: the day's own file
        -1,              // 1969-12-31 23:59:59.999: before the epoch
        253402300799999, // 9999-12-31 23:59:59.999
    };
    connect();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        clock.set = utcInstantOfMs(cases[i]);
        send(kissFrame(
            synth::type1Frame(1644064400 + static_cast<std::uint32_t>(i), static_cast<int>(i))));
    }
    ASSERT_EQ(sink.receptionInstants.size(), cases.size());

    TelemetryState reloaded(RecordStore::kUnbounded);
    RecordingSink readBack;
    readKissCapture(test::textBytes(capturedDays()), reloaded, readBack);
    ASSERT_EQ(readBack.telemetryFrames.size(), cases.size());
    std::map<Bytes, std::optional<UtcInstant>> captured;
    for (std::size_t i = 0; i < readBack.telemetryFrames.size(); ++i)
        captured[readBack.telemetryFrames[i]] = readBack.receptionInstants[i];
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]);
        EXPECT_EQ(sink.receptionInstants[i], utcInstantOfMs(cases[i]));
        EXPECT_EQ(captured[sink.telemetryFrames[i]], sink.receptionInstants[i]);
    }
}

TEST_F(LiveFixture, reconnectsAfterTheServerClosesAndDropsTheFrameItCutOff) {
    link.setReconnect(true, 20ms);
    connect();
    const Bytes a = kissFrame(synth::type1Frame(1644064400, 1));
    const Bytes b = kissFrame(synth::type1Frame(1644064401, 2));
    send(a);
    send(Bytes(a.begin(), a.begin() + 80)); // cut off by the close
    server.closeClient();
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::PeerClosing; }));
    EXPECT_EQ(link.reconnectDelay(), 20ms);

    ASSERT_TRUE(accept()); // the next attempt, 20 ms later
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Connected; }));
    EXPECT_EQ(link.reconnectDelay(), 0ms); // a connection made starts the waits again
    Bytes rest(a.begin() + 80, a.end());   // the old frame's tail, then a whole frame
    rest.insert(rest.end(), b.begin(), b.end());
    send(rest);
    ASSERT_EQ(state.type1Store.count(), 2);
    EXPECT_EQ(state.type1Store.record(2).values, [&] {
        TelemetryState alone(RecordStore::kUnbounded);
        RecordingSink quiet;
        readKissCapture(b, alone, quiet);
        return alone.type1Store.record(1).values;
    }());
    EXPECT_EQ(states, (std::vector<LinkState>{LinkState::Connecting, LinkState::Connected,
                                              LinkState::PeerClosing, LinkState::Connecting,
                                              LinkState::Connected}));

    link.close(); // an asked-for close plans no further attempt
    EXPECT_EQ(link.state(), LinkState::Closed);
    EXPECT_EQ(link.reconnectDelay(), 0ms);
    runToIdle();
    EXPECT_EQ(link.state(), LinkState::Closed);
}

TEST_F(LiveFixture, refusedConnectionsAreErrorsRetriedAfterDoublingWaits) {
    const std::uint16_t port = server.port();
    server.stopListening();

    // Without reconnect: one error, and nothing planned after it.
    ASSERT_TRUE(link.connectTcp("127.0.0.1", port));
    EXPECT_EQ(link.state(), LinkState::Connecting);
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Error; }));
    EXPECT_EQ(link.errorText(), "Connection refused");
    runToIdle();
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{0ms}));

    // With reconnect: each refusal waits twice as long as the one before.
    waits.clear();
    link.setReconnect(true, 5ms);
    ASSERT_TRUE(link.connectTcp("127.0.0.1", port));
    ASSERT_TRUE(runUntil([this] { return waits.size() == 4; }));
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5ms, 10ms, 20ms, 40ms}));
    EXPECT_EQ(link.state(), LinkState::Error);

    // The server comes back on the same port: the next attempt gets through.
    ASSERT_TRUE(server.listen(port));
    ASSERT_TRUE(accept());
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Connected; }));
    link.close();
    runToIdle();
    EXPECT_EQ(link.state(), LinkState::Closed);

    std::string reason;
    EXPECT_FALSE(link.connectTcp("", 0, &reason));
    EXPECT_EQ(reason, "no TCP server configured (TCP_SERVER and TCP_PORT in conf.ini)");
    EXPECT_FALSE(link.connectTcp("127.0.0.1", 65536, &reason));
}

TEST_F(LiveFixture, aHostNameIsResolvedBeforeConnecting) {
    ASSERT_TRUE(link.connectTcp("localhost", server.port()));
    EXPECT_EQ(link.state(), LinkState::ResolvingHost);
    ASSERT_TRUE(accept());
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Connected; }));
    // "localhost" may name ::1 first, which this server refuses: the next address is tried.
    EXPECT_EQ(states.front(), LinkState::ResolvingHost);
    EXPECT_EQ(states.back(), LinkState::Connected);
    EXPECT_EQ(std::count(states.begin(), states.end(), LinkState::Error), 0);
}

TEST_F(LiveFixture, aSerialDeviceIsReadRawAndReopenedWhenItReturns) {
    PseudoTerminal tnc(dir.file("ttyTNC"));
    ASSERT_TRUE(tnc.isOpen());
    link.setReconnect(true, 20ms);
    link.open(serialTransport(tnc.path(), 38400));
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Connected; }));
    const auto tncSends = [&](const Bytes& bytes) {
        ASSERT_TRUE(tnc.send(bytes));
        sent += bytes.size();
        ASSERT_TRUE(runUntil([this] { return arrivals.bytesReceived() == sent; }));
    };
    // CR, LF, XON, XOFF, DEL and ^C in the frame: a terminal in cooked mode would change them.
    const Bytes a = kissFrame(synth::type1Frame(0x0D0A1113, 1));
    const Bytes b = kissFrame(synth::type2Frame(0x037F0D0A, 2));
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    tncSends(joined);
    for (std::size_t split : {1u, 40u, 90u}) {
        tncSends(Bytes(a.begin(), a.begin() + static_cast<long>(split)));
        tncSends(Bytes(a.begin() + static_cast<long>(split), a.end()));
    }
    EXPECT_EQ(records(), 5);
    EXPECT_EQ(link.bytesReceived(), sent);

    tnc.send(Bytes(b.begin(), b.begin() + 50)); // cut off when the device goes away
    sent += 50;
    ASSERT_TRUE(runUntil([this] { return arrivals.bytesReceived() == sent; }));
    tnc.unplug();
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::PeerClosing; }));
    EXPECT_EQ(link.errorText(), "the device hung up");
    // While the name leads nowhere the attempts fail, each after a longer wait.
    ASSERT_TRUE(runUntil([this] { return waits.size() >= 3; }));
    EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 3),
              (std::vector<std::chrono::milliseconds>{20ms, 40ms, 80ms}));
    tnc.plugIn();
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Connected; }));
    tncSends(b);
    EXPECT_EQ(records(), 6);
    EXPECT_EQ(state.type2Store.count(), 2);
    link.close();
    runToIdle();
    EXPECT_EQ(link.state(), LinkState::Closed);
}

TEST_F(LiveFixture, aSerialDeviceThatCannotBeOpenedIsAnError) {
    link.open(serialTransport(dir.file("ttyNone")));
    EXPECT_EQ(link.state(), LinkState::Connecting); // the outcome comes later, as for TCP
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Error; }));
    EXPECT_EQ(link.errorText(), "No such file or directory");
    // A speed the port does not know is refused as well.
    PseudoTerminal tnc(dir.file("ttyTNC"));
    link.open(serialTransport(tnc.path(), 12345));
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Error; }));
    EXPECT_EQ(link.errorText(), "Invalid argument");
    EXPECT_TRUE(namesSerialDevice("/dev/ttyUSB0"));
    EXPECT_TRUE(namesSerialDevice("./tnc"));
    EXPECT_FALSE(namesSerialDevice("localhost:8001"));
    EXPECT_FALSE(namesSerialDevice("[::1]:8001"));
}

TEST(LinkState, textsAndLampColours) {
    using Colour = std::optional<LampColour>;
    const LampColour grey{192, 192, 192}, yellow{255, 255, 0}, green{0, 255, 0}, red{255, 0, 0};
    struct Row {
        int state;
        const char* text;
        Colour colour;
    };
    for (const Row& row :
         {Row{0, "Closed", grey}, Row{1, "Open", yellow}, Row{2, "Listening", yellow},
          Row{3, "Connection pending", yellow}, Row{4, "Resolving host", yellow},
          Row{5, "Host resolved", yellow}, Row{6, "Connecting", yellow}, Row{7, "Connected", green},
          Row{8, "Peer is closing the connection", yellow}, Row{9, "Error", red},
          Row{10, "", std::nullopt}, Row{-1, "", std::nullopt}}) {
        EXPECT_EQ(linkStateText(row.state), row.text) << row.state;
        EXPECT_EQ(linkStateColour(row.state), row.colour) << row.state;
    }
}

TEST(LinkState, reconnectWaitsDoubleUpToThirtySeconds) {
    Backoff waits({LiveLink::kFirstReconnectDelay, LiveLink::kLongestReconnectDelay,
                   LiveLink::kFirstReconnectDelay});
    for (const auto expected : {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms})
        EXPECT_EQ(waits.next(), expected);
}

// A serial TNC has one reader: a second open is refused at once and for good (reconnecting
// would only split the frames once the first lets go), naming the holder; once the first
// closes, the device opens again.
TEST_F(LiveFixture, aSerialDeviceHeldByAnotherReaderIsRefusedNamingItsProcess) {
    PseudoTerminal tnc(dir.file("ttyTNC"));
    ASSERT_TRUE(tnc.isOpen());
    link.open(serialTransport(tnc.path()));
    ASSERT_TRUE(runUntil([this] { return link.state() == LinkState::Connected; }));
    LiveLink second(io);
    second.setReconnect(true, 20ms);
    second.open(serialTransport(tnc.path()));
    ASSERT_TRUE(runUntil([&] { return second.state() == LinkState::Error; }));
    EXPECT_EQ(second.errorText(), "in use by another program (process " +
                                      std::to_string(::getpid()) +
                                      "); a serial TNC has one reader");
    EXPECT_FALSE(second.retrying());
    EXPECT_EQ(second.reconnectDelay(), 0ms);
    link.close();
    second.open(serialTransport(tnc.path()));
    ASSERT_TRUE(runUntil([&] { return second.state() == LinkState::Connected; }));
    second.close();
    runToIdle();
}
