/*
 * Tests how the window judges channel values against limits: those of a limits.ini in the test
 * directory or, without one, the battery thresholds the satellite sends in earlier frames. Frames
 * are written as a timed capture and opened, and a record is shown by setting the record scroll
 * bar and calling showRecordAtPosition. The verdict is then read from the value box's background
 * colour, its tooltip and its limitMark frame, and from the chart's readout and its "beyond"
 * plottables. The live tests feed frames through a local KISS server and read the alarm lines and
 * alarm-command reports from the ASCII log and the status line.
 */
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <map>
#include <qcustomplot.h>
#include <sys/stat.h>

#include "output/chart_view.h"
#include "tests/kiss_server.h"
#include "tests/limit_frames.h"
#include "tests/qt_wait.h"
#include "tests/window/window_fixture.h"
#include "window/limit_watch.h"
#include "window/live_link_panel.h"

using namespace tq3;
using test::KissServer;
using test::waitUntil;
using test::WindowTest;

namespace {
// Channel indexes as passed to channelButton and valueBox: the battery voltage and the first
// temperature.
constexpr int kBattery = 45;
constexpr int kTemperature1 = 76;
// Box fills for the red, yellow and in-limits states and for a channel without limits; the three
// state colours differ from kHighlight, as the second test checks.
const QColor kRed(255, 105, 97);
const QColor kYellow(255, 176, 0);
const QColor kGreen(200, 238, 200);
const QColor kPlain(255, 255, 255);
const QColor kHighlight(255, 255, 192); // the charted channel's box

// Upper limits only, for the temperature channel named by the section: above 45 is yellow, above
// 60 red.
const char* const kTemperatureLimits = "[Temperature 1]\n"
                                       "yellow_high = 45\n"
                                       "red_high = 60\n";

// Base is the palette role a line edit paints its background with, so this is the box's fill.
QColor boxColour(const QLineEdit* box) {
    return box->palette().color(QPalette::Base);
}

class LimitsWindowTest : public WindowTest {
protected:
    // A capture of frames a second apart, each with its text timestamp.
    QString writeFrames(const std::string& name, const std::vector<synth::Bytes>& frames) {
        return QString::fromStdString(dir.write(name, test::timedCapture(frames)));
    }
    // Shows type-2 record n with the battery channel selected.
    void showType2(int n) {
        // Clicking the battery button charts that channel, so its box then shows the selection
        // colour rather than its state.
        window->channelButton(kBattery)->click();
        window->recordScrollBar()->setValue(n);
        window->showRecordAtPosition();
    }
};
} // namespace

// Battery states come from the thresholds frame, critical 7000 mV and safe 7400 mV, and
// temperature states from the INI. Record 1 (6900 mV, 50 C) is therefore red and yellow, and
// record 2 (7500 mV, 61 C) green and red.
TEST_F(LimitsWindowTest, valueBoxesTakeTheColourOfTheirLimitAndNameItInTheirTooltip) {
    dir.write("limits.ini", std::string(kTemperatureLimits));
    makeWindow();
    window->openFiles(
        {writeFrames("pass.kss", {test::thresholdsFrame(7000, 7400), test::batteryFrame(6900, 50),
                                  test::batteryFrame(7500, 61)})});
    window->channelButton(46)->click(); // the battery box is not the selected one
    window->recordScrollBar()->setValue(1);
    window->showRecordAtPosition();
    // Record 1 is the first battery frame, since the thresholds frame before it is not counted as
    // a record.
    EXPECT_EQ(window->valueBox(kBattery)->text(), "6900");
    EXPECT_EQ(boxColour(window->valueBox(kBattery)), kRed);
    EXPECT_EQ(window->valueBox(kBattery)->toolTip(), "below Battery Crit Volt 7000 mV");
    EXPECT_EQ(boxColour(window->valueBox(kTemperature1)), kYellow);
    EXPECT_EQ(window->valueBox(kTemperature1)->toolTip(), "above yellow high 45 C");
    EXPECT_EQ(boxColour(window->valueBox(47)), kPlain); // no limits
    EXPECT_TRUE(window->valueBox(47)->toolTip().isEmpty());

    window->recordScrollBar()->setValue(2);
    window->showRecordAtPosition();
    EXPECT_EQ(boxColour(window->valueBox(kBattery)), kGreen);
    EXPECT_EQ(window->valueBox(kBattery)->toolTip(), "within its limits");
    EXPECT_EQ(boxColour(window->valueBox(kTemperature1)), kRed);
    EXPECT_EQ(window->valueBox(kTemperature1)->toolTip(), "above red high 60 C");
    // Selected, a box shows the selection whatever its state: its frame says the state.
    window->channelButton(kBattery)->click();
    EXPECT_EQ(boxColour(window->valueBox(kBattery)), kHighlight);
    window->channelButton(kTemperature1)->click();
    EXPECT_EQ(boxColour(window->valueBox(kTemperature1)), kHighlight);
}

// Each case is checked with its own channel charted and with channel 47 charted instead. The
// limitMark frame inside the box shows the state in every case, with red drawn three wide and the
// other states two, while the fill is the state colour only when the box is not charted.
TEST_F(LimitsWindowTest, aBoxShowsItsLimitStateWhetherOrNotItsChannelIsCharted) {
    dir.write("limits.ini", std::string(kTemperatureLimits));
    makeWindow();
    window->openFiles(
        {writeFrames("pass.kss", {test::thresholdsFrame(7000, 7400), test::batteryFrame(6900, 50),
                                  test::batteryFrame(7500, 61), test::batteryFrame(7200, 18)})});
    const QColor redMark(200, 0, 0), yellowMark(205, 110, 0), greenMark(0, 140, 0);
    // Record 3 is 7200 mV, between critical 7000 and safe 7400, hence yellow, and 18 C, under both
    // temperature limits, hence green.
    const struct {
        int record, channel;
        QColor mark;
        int markWidth;
        QColor fill; // the box's colour when another channel is charted
    } cases[] = {
        {1, kBattery, redMark, 3, kRed},       {1, kTemperature1, yellowMark, 2, kYellow},
        {2, kBattery, greenMark, 2, kGreen},   {2, kTemperature1, redMark, 3, kRed},
        {3, kBattery, yellowMark, 2, kYellow}, {3, kTemperature1, greenMark, 2, kGreen},
    };
    for (const auto& c : cases) {
        for (const bool charted : {false, true}) {
            SCOPED_TRACE(testing::Message() << "record " << c.record << " channel " << c.channel
                                            << (charted ? " charted" : " not charted"));
            // Channel 47 has no limits and serves only to move the selection away from the box
            // under test.
            window->channelButton(charted ? c.channel : 47)->click();
            window->recordScrollBar()->setValue(c.record);
            window->showRecordAtPosition();
            const QLineEdit* box = window->valueBox(c.channel);
            const auto* mark = box->findChild<QFrame*>("limitMark");
            ASSERT_NE(mark, nullptr);
            EXPECT_FALSE(mark->isHidden());
            EXPECT_EQ(mark->palette().color(QPalette::WindowText), c.mark);
            EXPECT_EQ(mark->lineWidth(), c.markWidth);
            EXPECT_EQ(boxColour(box), charted ? kHighlight : c.fill);
            // No state's colour can be taken for the selection's light yellow.
            EXPECT_NE(c.fill, kHighlight);
        }
    }
    // A channel without limits has no mark, charted or not.
    window->channelButton(47)->click();
    EXPECT_TRUE(window->valueBox(47)->findChild<QFrame*>("limitMark")->isHidden());
    EXPECT_EQ(boxColour(window->valueBox(47)), kHighlight);
}

// Hovering over each row of the temperature chart, in bar mode and in line mode, gives a readout
// whose second line adds the limit state after the value. The points past a limit are added again
// as plottables named after that limit.
TEST_F(LimitsWindowTest, chartReadoutSaysWhichLimitAndColoursThePointsBeyondIt) {
    dir.write("limits.ini", std::string(kTemperatureLimits));
    makeWindow();
    window->openFiles(
        {writeFrames("pass.kss", {test::batteryFrame(7300, 50), test::batteryFrame(7300, 61),
                                  test::batteryFrame(7300, 18)})});
    const struct {
        int row;
        const char* note; // after the value; "" within the limits
    } rows[] = {{1, "Temperature 1: 50 C   YELLOW: above yellow high 45 C"},
                {2, "Temperature 1: 61 C   RED: above red high 60 C"},
                {3, ""}};
    for (const bool bars : {true, false}) {
        // The bars box is a toggle, so it is clicked only when its state differs from the wanted
        // mode.
        if (window->barsBox()->isChecked() != bars) window->barsBox()->click();
        window->channelButton(kTemperature1)->click();
        ChartView* view = window->chartView();
        // An immediate replot lays out the axes, so coordToPixel and dataRect give current pixels
        // for the hover point.
        view->plot()->replot(QCustomPlot::rpImmediateRefresh);
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << "row " << r.row << (bars ? " bars" : " lines"));
            const QPoint at(static_cast<int>(view->plot()->xAxis->coordToPixel(r.row)),
                            view->dataRect().center().y());
            const QString readout = view->toolTipAt(at);
            // value(1) gives an empty string when the readout has only one line, so a missing
            // second line fails the comparison instead of crashing.
            const QString line = readout.split('\n').value(1);
            if (*r.note)
                EXPECT_EQ(line, r.note);
            else
                EXPECT_EQ(line, "Temperature 1: 18 C");
        }
        // The points beyond a limit are drawn again in its colour: row 1 yellow, row 2 red.
        std::map<QString, std::vector<double>> beyond;
        for (int i = 0; i < view->plot()->plottableCount(); ++i) {
            QCPAbstractPlottable* plottable = view->plot()->plottable(i);
            if (!plottable->name().startsWith("beyond")) continue;
            QCPPlottableInterface1D* points = plottable->interface1D();
            for (int k = 0; k < points->dataCount(); ++k)
                beyond[plottable->name()].push_back(points->dataMainKey(k));
        }
        // Because operator[] adds any name it does not find, checking for a size of 2 last
        // confirms that there is no third beyond plottable.
        EXPECT_EQ(beyond["beyond yellow"], std::vector<double>{1});
        EXPECT_EQ(beyond["beyond red"], std::vector<double>{2});
        EXPECT_EQ(beyond.size(), 2u);
    }
}

// Without limits.ini, each battery value is judged by the thresholds frame received most recently
// before it. The thresholds frames themselves are not records, so six frames give four records.
TEST_F(LimitsWindowTest, eachBatteryValueIsJudgedByTheThresholdsSentBeforeIt) {
    makeWindow(); // no limits.ini: the built-in rule
    window->openFiles({writeFrames(
        "pass.kss", {test::batteryFrame(7300), test::thresholdsFrame(7000, 7400, 1),
                     test::batteryFrame(7300), test::batteryFrame(6999),
                     test::thresholdsFrame(7350, 7600, 2), test::batteryFrame(7300)})});
    // Traced: record 2 is 7300 mV, between 7000 and 7400, so yellow, and record 3 is 6999 mV, so
    // red. Record 4 is 7300 mV again, but the second thresholds frame raised the critical level to
    // 7350, so it is red.
    const struct {
        int n;
        QColor colour;
        QString tip;
    } expected[] = {
        {1, kPlain, ""}, // no thresholds yet
        {2, kYellow, "below Battery Safe Volt 7400 mV"},
        {3, kRed, "below Battery Crit Volt 7000 mV"},
        {4, kRed, "below Battery Crit Volt 7350 mV"}, // the same 7300 mV, now red
    };
    // Channel 46 is charted so that the battery box shows its state colour, not the highlight.
    window->channelButton(46)->click();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.n);
        window->recordScrollBar()->setValue(e.n);
        window->showRecordAtPosition();
        EXPECT_EQ(boxColour(window->valueBox(kBattery)), e.colour);
        EXPECT_EQ(window->valueBox(kBattery)->toolTip(), e.tip);
    }

    // The chart of the battery draws the thresholds as they were at each record.
    showType2(1);
    const HistoryChart& chart = window->historyChart();
    // The chart holds one limits entry per record, with the thresholds in force at that record.
    // NaN marks a limit that does not exist, as before the first thresholds frame and for the
    // battery's upper limits.
    ASSERT_EQ(chart.limits.size(), 4u);
    EXPECT_TRUE(std::isnan(chart.limits[0].redLow));
    EXPECT_EQ(chart.limits[1].redLow, 7000);
    EXPECT_EQ(chart.limits[2].yellowLow, 7400);
    EXPECT_EQ(chart.limits[3].redLow, 7350);
    EXPECT_EQ(chart.limits[3].yellowLow, 7600);
    EXPECT_TRUE(std::isnan(chart.limits[3].redHigh));
    // Two limit lines beside the series, and a channel without limits has none.
    EXPECT_EQ(window->chartView()->plot()->graphCount(), 2);
    window->channelButton(46)->click();
    EXPECT_TRUE(window->historyChart().limits.empty());
    EXPECT_EQ(window->chartView()->plot()->graphCount(), 0);
}

// A battery section in limits.ini overrides the satellite's thresholds for that channel. The
// file's faults are given with file and line: the first goes to the status line with a count of
// the rest, which go to the ASCII log.
TEST_F(LimitsWindowTest, aLimitsFileReplacesTheBuiltInRuleAndItsFaultsAreSaidByLine) {
    dir.write("limits.ini", std::string("# fixed battery limits\n"
                                        "[Battery Voltage]\n"
                                        "red_low = 6000\n"
                                        "yellow_low = 6500\n"
                                        "orange_low = 6200\n"
                                        "[Warp Core]\n"
                                        "red_high = 1\n"
                                        "[Temperature 1]\n"
                                        "red_high = 60\n"));
    makeWindow("TCP_SERVER=ground\r\nTCP_PORT=8100\r\n");
    // Nothing else is affected: conf.ini is read as before.
    EXPECT_EQ(window->linkStateLabel()->text(), "[GROUND:8100]");
    const QString file = path("limits.ini");
    EXPECT_EQ(window->statusLine()->text(),
              file + " line 5: unknown key \"orange_low\" (red_low, yellow_low, yellow_high, "
                     "red_high) (1 more in the ASCII log)");
    const QString log = window->asciiLog()->toPlainText();
    EXPECT_TRUE(log.contains(file + " line 6: unknown channel \"Warp Core\"")) << log.toStdString();
    window->openFiles({writeFrames(
        "pass.kss", {test::thresholdsFrame(7000, 7400), test::batteryFrame(6900, 61)})});
    showType2(1);
    // showType2 charted the battery, so charting 46 gives the battery box back its state colour.
    window->channelButton(46)->click();
    // 6900 mV is red by the satellite's thresholds, but the file's limits hold.
    EXPECT_EQ(boxColour(window->valueBox(kBattery)), kGreen);
    EXPECT_EQ(boxColour(window->valueBox(kTemperature1)), kRed);
    // Its limits are constant lines on the chart.
    showType2(1);
    // A file's limits give one entry for the whole chart, not one per record as the satellite's
    // thresholds do.
    ASSERT_EQ(window->historyChart().limits.size(), 1u);
    EXPECT_EQ(window->historyChart().limits[0].redLow, 6000);
    EXPECT_EQ(window->historyChart().limits[0].yellowLow, 6500);
}

// Battery records arrive live one at a time, and an alarm line is logged only when a value enters
// red from another state. A new session starts again with no channel red.
TEST_F(LimitsWindowTest, aLiveRecordEnteringRedIsOneAlarmLinePerEntry) {
    KissServer server;
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) + "\r\n");
    // Thresholds held from before the session judge its first records.
    window->openFiles({writeFrames("before.kss", {test::thresholdsFrame(7000, 7400)})});
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    const auto alarmLines = [&] {
        return window->asciiLog()->toPlainText().split('\n').filter(QRegularExpression("^ALARM "));
    };
    // Traced against the critical level of 7000 mV: 6900 enters red and logs a line, 6800 and 6850
    // stay red, and 7200 leaves red. Then 6990 enters again for a second line, 7500 leaves, and
    // 6000 enters for a third.
    const struct {
        int millivolts;
        int alarms; // alarm lines so far
    } arrivals[] = {{6900, 1}, {6800, 1}, {6850, 1}, {7200, 1}, {6990, 2}, {7500, 2}, {6000, 3}};
    int records = 0;
    for (const auto& arrival : arrivals) {
        SCOPED_TRACE(arrival.millivolts);
        server.send(synth::kissFrame(test::batteryFrame(arrival.millivolts)));
        ++records;
        // Waiting for the record count makes sure each arrival has been handled before the log is
        // read.
        ASSERT_TRUE(waitUntil([&] { return window->state().type2Store.count() == records; }));
        EXPECT_EQ(alarmLines().size(), arrival.alarms);
        // While red, the newest alarm stays ahead of each arrival's capture report.
        EXPECT_EQ(window->statusLine()->text().startsWith("ALARM "), arrival.millivolts < 7000);
    }
    EXPECT_EQ(alarmLines().front(), "ALARM 2026-12-13 15:05:55.250 Battery Voltage 6900 mV below "
                                    "Battery Crit Volt 7000 mV");
    // The status line keeps the alarm ahead of the arrival's capture report.
    const QString status = window->statusLine()->text();
    EXPECT_TRUE(status.startsWith("ALARM 2026-12-13 15:05:55.250 Battery Voltage 6000 mV below "
                                  "Battery Crit Volt 7000 mV; "))
        << status.toStdString();
    EXPECT_TRUE(status.contains(" bytes has been added to ")) << status.toStdString();
    server.send(synth::kissFrame(test::batteryFrame(7500)));
    ASSERT_TRUE(waitUntil([&] { return window->state().type2Store.count() == records + 1; }));
    EXPECT_FALSE(window->statusLine()->text().startsWith("ALARM"));

    // A new session starts with no channel red.
    window->linkBox()->click();
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    server.send(synth::kissFrame(test::batteryFrame(6500)));
    ASSERT_TRUE(waitUntil([&] { return window->state().type2Store.count() == records + 2; }));
    EXPECT_EQ(alarmLines().size(), 1); // the log of the new session
}

// conf.ini's ON_ALARM program runs as the battery falls under the satellite's critical
// threshold and as it recovers, once each; its runs are in the ASCII log.
TEST_F(LimitsWindowTest, theAlarmCommandOfConfIniRunsOncePerChangeOfState) {
    KissServer server;
    // The script appends its level, value, limit and origin variables to a file named after itself
    // plus .txt, one line per run.
    const std::string program = dir.write(
        "alarm", std::string("#!/bin/sh\necho \"$TQ3_LEVEL $TQ3_VALUE $TQ3_LIMIT $TQ3_ORIGIN\" "
                             ">>\"$0.txt\"\n"));
    ::chmod(program.c_str(), 0755);
    makeWindow("TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(server.port()) +
               "\r\nON_ALARM=" + program + "\r\n");
    window->openFiles({writeFrames("before.kss", {test::thresholdsFrame(7000, 7400)})});
    window->linkBox()->click();
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return window->liveLink()->state() == LinkState::Connected; }));
    // 6900 enters red, 6800 stays red, 7500 recovers and 7600 stays within bounds, so there are
    // two changes of state and two runs.
    for (const int millivolts : {6900, 6800, 7500, 7600})
        server.send(synth::kissFrame(test::batteryFrame(millivolts)));
    const auto commandLines = [&] {
        return window->asciiLog()->toPlainText().split('\n').filter("alarm command ");
    };
    ASSERT_TRUE(waitUntil([&] { return commandLines().size() == 2; }));
    EXPECT_EQ(test::TempDir::read(program + ".txt"),
              "red 6900 7000 satellite\nok 7500  satellite\n");
    const QString head = QString::fromStdString("alarm command " + program);
    EXPECT_EQ(commandLines(), QStringList({head + " (Battery Voltage red): exit status 0",
                                           head + " (Battery Voltage ok): exit status 0"}));
}
