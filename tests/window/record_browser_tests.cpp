// The panel, the counter and the time labels name one record: after any drawing, and while
// live frames arrive.
#include <QTabBar>
#include <QTest>
#include <qcustomplot.h>

#include "output/chart_view.h"

#include "tests/kiss_server.h"
#include "tests/limit_frames.h"
#include "tests/qt_wait.h"
#include "tests/window/window_fixture.h"
#include "window/live_link_panel.h"

using namespace tq3;
using test::KissServer;
using test::waitUntil;
using test::WindowTest;

namespace {
// Adds capture loading and display checks to WindowTest. Each helper uses window, so makeWindow
// must run first.
class BrowserTest : public WindowTest {
protected:
    // Markers 1..n in channel 0, one second apart; n/2 type-2 frames.
    void loadRecords(int n) {
        // Each record is preceded by its own text timestamp, one second later than the last, and
        // byte 21 carries i as the channel-0 marker. For example, n = 10 gives type-1 records
        // 1..10 and five type-2 records.
        synth::Bytes capture;
        for (int i = 1; i <= n; ++i) {
            synth::appendTextTimestamp(capture,
                                       1644064496000ULL + static_cast<std::uint64_t>(i) * 1000);
            auto frame = synth::type1Frame(1644064400, i);
            frame[21] = static_cast<std::uint8_t>(i);
            synth::appendKissFrame(capture, 0x00, frame);
            // A type-2 frame follows every even record, so type-2 record k shares the timestamp of
            // type-1 record 2k.
            if (i % 2 == 0) synth::appendKissFrame(capture, 0x00, synth::type2Frame(1644064400, i));
        }
        // The chooser's answer must be queued before openKissFiles, which takes it from the
        // chooser.
        chooser->choose({QString::fromStdString(dir.write("pass.kss", capture))});
        window->openKissFiles();
    }
    // The panel and labels show the record whose marker is expected, and the counter names
    // position n.
    void expectShown(int n, int marker, const std::string& step) {
        // Only the prefix is matched, because the total after " /" depends on which store is
        // shown.
        EXPECT_TRUE(window->recordCounter()->text().startsWith(QString("#%1 /").arg(n))) << step;
        EXPECT_EQ(window->valueBox(0)->text(), QString::number(marker)) << step;
        const RecordStore& store = window->state().type1Store;
        // Stops the check here when position n is absent, so store.record(n) is never read out of
        // range.
        ASSERT_TRUE(store.hasRecord(n)) << step;
        EXPECT_EQ(window->rxTimeLabel()->text().toStdString(),
                  "RX Timestamp: " + store.record(n).rxTime)
            << step;
    }
    // Press and release are sent to the window around a click, so Shift is held only for that
    // click and not for later steps.
    void pressShift() { QTest::keyPress(window.get(), Qt::Key_Shift); }
    void releaseShift() { QTest::keyRelease(window.get(), Qt::Key_Shift); }
};

// The type-1 frame with marker m in channel 0 (its byte 21), as a KISS frame.
synth::Bytes liveFrames(int firstMarker, int count) {
    // Markers run from firstMarker to firstMarker + count - 1; a count of 0 returns empty bytes.
    // The uint8_t cast wraps markers above 255.
    synth::Bytes bytes;
    for (int m = firstMarker; m < firstMarker + count; ++m) {
        auto frame = synth::type1Frame(1644064400, m);
        frame[21] = static_cast<std::uint8_t>(m);
        synth::appendKissFrame(bytes, 0x00, frame);
    }
    return bytes;
}
} // namespace

// After scrolling to position 23, every redraw below must leave both the position and the marker
// at 23.
TEST_F(BrowserTest, everyDrawingShowsTheRecordAtThePosition) {
    makeWindow();
    loadRecords(30);
    window->show();
    window->recordScrollBar()->setValue(23);
    expectShown(23, 23, "scrolled");
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    // The steps depend on their order. The last one clicks channel 9, which the group-chart step
    // has already charted.
    const std::vector<Step> steps{
        {"channel click", [&] { window->channelButton(1)->click(); }},
        {"group chart",
         [&] {
             // Holding Shift during the click is what makes this step chart a group rather than a
             // single channel.
             pressShift();
             window->channelButton(9)->click();
             releaseShift();
         }},
        {"B toggled", [&] { window->barsBox()->click(); }},
        {"B toggled back", [&] { window->barsBox()->click(); }},
        {"same channel again", [&] { window->channelButton(9)->click(); }},
    };
    for (const Step& step : steps) {
        step.act();
        expectShown(23, 23, step.name);
    }
}

TEST_F(BrowserTest, liveFramesAtTheNewestAreFollowedAndScrolledBackStayPut) {
    KissServer server;
    // conf.ini points the live link at the local test server. Clicking linkBox connects, and
    // accept must succeed before any frame is sent.
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    // Into an empty store: the position follows each new record.
    for (int m = 1; m <= 6; ++m) {
        server.send(liveFrames(m, 1));
        // waitUntil runs the event loop until the store has taken in frame m, so the counter is
        // checked only after the frame has been processed.
        ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == m; }));
        EXPECT_EQ(window->recordCounter()->text(), QString("#%1 / %1").arg(m));
        EXPECT_EQ(window->valueBox(0)->text(), QString::number(m));
    }
    // Scrolled back to #2: six more frames in two arrivals leave record 2 in view.
    window->recordScrollBar()->setValue(2);
    // The two sends may arrive as one read or two; either way, the scrolled-back position must not
    // move.
    server.send(liveFrames(7, 3));
    server.send(liveFrames(10, 3));
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 12; }));
    EXPECT_EQ(window->recordCounter()->text(), "#2 / 12");
    EXPECT_EQ(window->valueBox(0)->text(), "2");
    // Back at the newest: followed again.
    window->recordScrollBar()->setValue(12);
    server.send(liveFrames(13, 1));
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 13; }));
    EXPECT_EQ(window->recordCounter()->text(), "#13 / 13");
    EXPECT_EQ(window->valueBox(0)->text(), "13");
}

TEST_F(BrowserTest, fullStoreKeepsTheSameRecordInViewAsNumbersShift) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    // 1000 records: markers run 1..250 four times (a byte holds them).
    synth::Bytes fill;
    // i % 250 + 1 maps i = 0 to marker 1 and i = 499 to marker 250, so position 500 shows marker
    // 250.
    for (int i = 0; i < 1000; ++i) {
        auto frame = synth::type1Frame(1644064400, i);
        frame[21] = static_cast<std::uint8_t>(i % 250 + 1);
        synth::appendKissFrame(fill, 0x00, frame);
    }
    server.send(fill);
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 1000; }));
    EXPECT_EQ(window->recordCounter()->text(), "#1000 / 1000");

    window->recordScrollBar()->setValue(500); // marker 250
    EXPECT_EQ(window->valueBox(0)->text(), "250");
    server.send(liveFrames(1, 6));
    // The store stays at 1000 records, so the wait watches droppedCount instead of count. Dropping
    // the 6 oldest records moves the viewed record from position 500 to 494.
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.droppedCount() == 6; }));
    EXPECT_EQ(window->recordCounter()->text(), "#494 / 1000");
    EXPECT_EQ(window->valueBox(0)->text(), "250");

    window->recordScrollBar()->setValue(1000);
    // At the newest position the view follows: markers 200..205 arrive, and the last, 205, is
    // shown.
    server.send(liveFrames(200, 6));
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.droppedCount() == 12; }));
    EXPECT_EQ(window->recordCounter()->text(), "#1000 / 1000");
    EXPECT_EQ(window->valueBox(0)->text(), "205");
}

TEST_F(BrowserTest, eachPayloadTabShowsTheTimesOfItsOwnFrameType) {
    makeWindow();
    // With ten records, loadRecords builds five type-2 records. Tab 1 browses those; tabs 0 and 2
    // browse the type-1 store.
    loadRecords(10); // ten type-1 records; type-2 records after the 2nd, 4th, ... 10th
    const TelemetryState& state = window->state();
    window->recordScrollBar()->setValue(4);
    struct Case {
        int tab, position;
        QString record, obc, rx;
    };
    const auto rx = [](const RecordStore& store, int n) {
        return QString::fromStdString("RX Timestamp: " + store.record(n).rxTime);
    };
    const auto obc = [](const RecordStore& store, int n) {
        return QString::fromStdString("OBC Timestamp: " + store.record(n).obcTime);
    };
    // Cases run in order. The position is set after the tab, so tab 1 at position 8 is limited to
    // its fifth and last type-2 record.
    for (const Case& c : {
             Case{0, 4, "Type-1 record 4 of 10", obc(state.type1Store, 4), rx(state.type1Store, 4)},
             Case{1, 4, "Type-2 record 4 of 5", obc(state.type2Store, 4), rx(state.type2Store, 4)},
             // Payload 2 browses its own five records: past them it shows the newest.
             Case{1, 8, "Type-2 record 5 of 5", obc(state.type2Store, 5), rx(state.type2Store, 5)},
             Case{0, 8, "Type-1 record 8 of 10", obc(state.type1Store, 8), rx(state.type1Store, 8)},
             Case{2, 8, "Type-1 record 8 of 10", obc(state.type1Store, 8), rx(state.type1Store, 8)},
         }) {
        window->tabBar()->setCurrentIndex(c.tab);
        window->recordScrollBar()->setValue(c.position);
        const std::string step = "tab " + std::to_string(c.tab) + " #" + std::to_string(c.position);
        EXPECT_EQ(window->recordLabel()->text(), c.record) << step;
        EXPECT_EQ(window->obcTimeLabel()->text(), c.obc) << step;
        EXPECT_EQ(window->rxTimeLabel()->text(), c.rx) << step;
    }
    // The 4th type-2 record came with the 8th type-1 record, not with the 4th.
    EXPECT_EQ(state.type2Store.record(4).rxTime, state.type1Store.record(8).rxTime);
    // Past the type-2 count the type-2 boxes are empty, and the label said why.
    EXPECT_TRUE(window->valueBox(45)->text().isEmpty());
}

TEST_F(BrowserTest, counterAndScrollBarFollowTheStoreOfTheTabShown) {
    makeWindow();
    // Six type-1 records with markers 1..6 in channel 0; after every second one a type-2
    // record with Battery Voltage 7001..7003 mV.
    synth::Bytes capture;
    for (int i = 1; i <= 6; ++i) {
        synth::appendTextTimestamp(capture,
                                   1644064496000ULL + static_cast<std::uint64_t>(i) * 1000);
        auto frame = synth::type1Frame(1644064400, i);
        frame[21] = static_cast<std::uint8_t>(i);
        synth::appendKissFrame(capture, 0x00, frame);
        // i / 2 gives 7001, 7002 and 7003 for i = 2, 4 and 6.
        if (i % 2 == 0) synth::appendKissFrame(capture, 0x00, test::batteryFrame(7000 + i / 2));
    }
    chooser->choose({QString::fromStdString(dir.write("pass.kss", capture))});
    window->openKissFiles();
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* counter;
        int tab;
        int box;          // the channel whose box is read on that tab
        const char* text; // its value
        int cursorRow;    // the chart's mark (0: none, the chart is of the other store)
    };
    // These factories return actions that hold their argument by value and the window by
    // reference. The actions run later, inside the loop.
    const auto tab = [&](int index) {
        return [&, index] { window->tabBar()->setCurrentIndex(index); };
    };
    const auto scroll = [&](int n) { return [&, n] { window->recordScrollBar()->setValue(n); }; };
    const auto click = [&](int channel) {
        return [&, channel] { window->channelButton(channel)->click(); };
    };
    // Trace: on tab 1, position 5 is limited to 3 of 3. The log tab goes back to the 6 type-1
    // records at position 1. Clicking channel 45 from Payload 1 at #6 switches to tab 1 and limits
    // the position to 3.
    for (const Step& s : {
             Step{"Payload 1 at #5", scroll(5), "#5 / 6", 0, 0, "5", 5},
             Step{"Payload 2, type-1 charted", tab(1), "#3 / 3", 1, 45, "7003", 0},
             Step{"past the type-2 records", scroll(6), "#3 / 3", 1, 45, "7003", 0},
             Step{"back to #1", scroll(1), "#1 / 3", 1, 45, "7001", 0},
             Step{"a live-style refresh keeps the tab's store", [&] { window->selectChannel(0); },
                  "#1 / 3", 1, 45, "7001", 0},
             Step{"the log follows the charted channel", tab(2), "#1 / 6", 2, 0, "1", 1},
             Step{"a type-2 channel charted from the log", click(45), "#1 / 3", 2, 45, "7001", 1},
             Step{"Payload 1 again", tab(0), "#1 / 6", 0, 0, "1", 0},
             Step{"Payload 1 at the newest", scroll(6), "#6 / 6", 0, 0, "6", 0},
             Step{"a type-2 channel chosen brings its tab", click(45), "#3 / 3", 1, 45, "7003", 3},
         }) {
        s.act();
        EXPECT_EQ(window->recordCounter()->text(), s.counter) << s.name;
        // Box 45 belongs to the type-2 store; the scroll bar's maximum must match the count of
        // whichever store the step shows.
        const RecordStore& store =
            s.box == 45 ? window->state().type2Store : window->state().type1Store;
        EXPECT_EQ(window->recordScrollBar()->maximum(), store.count()) << s.name;
        EXPECT_EQ(window->tabBar()->currentIndex(), s.tab) << s.name;
        EXPECT_EQ(window->valueBox(s.box)->text(), s.text) << s.name;
        EXPECT_EQ(window->chartView()->cursorRow(), s.cursorRow) << s.name;
    }
}

TEST_F(BrowserTest, onPayload2LiveType1FramesLeaveTheType2CounterAlone) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    window->tabBar()->setCurrentIndex(1); // channel 0, of type 1, stays charted
    const struct {
        int type1, type2; // frames sent in one arrival
        const char* counter;
    } arrivals[] = {{2, 1, "#1 / 1"}, {3, 0, "#1 / 1"}, {0, 2, "#3 / 3"}, {2, 1, "#4 / 4"}};
    int type1 = 0, type2 = 0;
    for (const auto& a : arrivals) {
        synth::Bytes bytes = liveFrames(type1 + 1, a.type1);
        for (int i = 0; i < a.type2; ++i)
            synth::appendKissFrame(bytes, 0x00, test::batteryFrame(7000 + type2 + i + 1));
        type1 += a.type1;
        type2 += a.type2;
        server.send(bytes);
        ASSERT_TRUE(waitUntil([&] {
            return window->state().type1Store.count() == type1 &&
                   window->state().type2Store.count() == type2;
        }));
        // The running counts go into any failure message, to show which arrival failed.
        EXPECT_EQ(window->recordCounter()->text(), a.counter) << type1 << "/" << type2;
        EXPECT_EQ(window->valueBox(45)->text(), QString::number(7000 + type2));
    }
}

TEST_F(BrowserTest, liveRecordTimesAreShownInUtcAndStoredAsReceived) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    server.send(liveFrames(1, 2));
    ASSERT_TRUE(waitUntil([&] { return window->state().type1Store.count() == 2; }));
    // Live records take their RX time from the fixture's SetClock. The store keeps the clock's
    // text as it is, while the label and tooltip add " UTC".
    EXPECT_EQ(window->state().type1Store.record(2).rxTime, "2026-12-13 15:05:55.250");
    EXPECT_EQ(window->rxTimeLabel()->text(), "RX Timestamp: 2026-12-13 15:05:55.250 UTC");
    ChartView* view = window->chartView();
    // An immediate replot updates the axis ranges, so coordToPixel(2) lands on row 2 before the
    // tooltip is asked for.
    view->plot()->replot(QCustomPlot::rpImmediateRefresh);
    const QPoint onRow2(static_cast<int>(view->plot()->xAxis->coordToPixel(2)),
                        view->dataRect().center().y());
    EXPECT_TRUE(view->toolTipAt(onRow2).startsWith("#2  2026-12-13 15:05:55.250 UTC\n"));
}
