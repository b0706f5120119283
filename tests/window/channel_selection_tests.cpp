#include <QKeyEvent>
#include <QTest>
#include <qcustomplot.h>

#include "output/chart_view.h"
#include "tests/window/window_fixture.h"

using namespace tq3;
using test::WindowTest;

namespace {
class SelectionTest : public WindowTest {
protected:
    void SetUp() override {
        makeWindow();
        const std::string a = writeCapture("a.kss", {1, 2, 3}, 2);
        chooser->choose({QString::fromStdString(a)});
        window->openKissFiles();
        window->show();
    }
    void pressShift() { QTest::keyPress(window.get(), Qt::Key_Shift); }
    void releaseShift() { QTest::keyRelease(window.get(), Qt::Key_Shift); }
    const HistoryChart& chart() const { return window->historyChart(); }
};
} // namespace

TEST_F(SelectionTest, fileLoadEndsWithChannelZeroCharted) {
    EXPECT_EQ(chart().seriesCount, 1);
    EXPECT_EQ(chart().legendTexts[0], "Switch Status");
    EXPECT_EQ(chart().rowCount, 3);
    EXPECT_EQ(chart().chartType, ChartType::Bar);
    EXPECT_EQ(window->chartView()->plot()->plottableCount(), 1);
    EXPECT_NE(qobject_cast<QCPBars*>(window->chartView()->plot()->plottable(0)), nullptr);
}

TEST_F(SelectionTest, captionsScrollRangeAndSingleSelection) {
    struct Case {
        int channel;
        const char* caption;
        const char* counter;
    };
    window->recordScrollBar()->setValue(3);
    for (const Case c :
         {Case{26, "Ref Voltage (V)", "#3 / 3"}, Case{25, "Scale Factor", "#3 / 3"},
          Case{45, "Battery Voltage (mV)", "#2 / 2"}, Case{0, "Switch Status", "#2 / 3"}}) {
        window->channelButton(c.channel)->click();
        EXPECT_EQ(window->chartBox()->title(), c.caption);
        EXPECT_EQ(window->recordCounter()->text(), c.counter);
        int checked = 0;
        for (int i = 0; i < kChannelCount; ++i)
            checked += window->channelButton(i)->isChecked();
        EXPECT_EQ(checked, 1);
        EXPECT_TRUE(window->channelButton(c.channel)->isChecked());
        EXPECT_EQ(window->state().selectedChannel, c.channel);
    }
}

TEST_F(SelectionTest, shiftJustPressedChartsTheGroupOnce) {
    pressShift();
    window->channelButton(9)->click();
    EXPECT_EQ(chart().seriesCount, 4);
    EXPECT_EQ(chart().legendTexts[0], "Raw SP1");
    EXPECT_EQ(chart().legendTexts[3], "Raw SP4");
    EXPECT_EQ(window->chartView()->plot()->plottableCount(), 4);
    // Shift still held from the previous selection: the single-channel chart.
    window->channelButton(10)->click();
    EXPECT_EQ(chart().seriesCount, 1);
    EXPECT_EQ(chart().legendTexts[0], "Raw SP3");
    releaseShift();
}

TEST_F(SelectionTest, rightButtonAndChannelsWithoutAGroup) {
    QTest::mousePress(window->centralWidget(), Qt::RightButton);
    window->channelButton(77)->click();
    QTest::mouseRelease(window->centralWidget(), Qt::RightButton);
    EXPECT_EQ(chart().seriesCount, 4);
    EXPECT_EQ(chart().rowCount, 2);
    EXPECT_EQ(chart().legendTexts[1], "Temperature 2");

    const int drawings = chart().drawings;
    pressShift();
    window->channelButton(5)->click(); // in no group: caption and browser change, the chart stays
    releaseShift();
    EXPECT_EQ(chart().drawings, drawings);
    EXPECT_EQ(window->chartBox()->title(), "Cmd dispatched");
    EXPECT_EQ(window->recordCounter()->text(), "#1 / 3");
}

TEST_F(SelectionTest, barsBoxSwitchesBarsAndLinesAndReplacesAGroup) {
    pressShift();
    window->channelButton(22)->click();
    releaseShift();
    EXPECT_EQ(chart().seriesCount, 3);
    window->barsBox()->click(); // now unticked: a line chart of the selected channel
    EXPECT_EQ(chart().seriesCount, 1);
    EXPECT_EQ(chart().chartType, ChartType::Line);
    EXPECT_EQ(chart().series1PenWidth, 30.0f);
    EXPECT_NE(qobject_cast<QCPGraph*>(window->chartView()->plot()->plottable(0)), nullptr);
    window->barsBox()->click();
    EXPECT_EQ(chart().chartType, ChartType::Bar);
}

TEST_F(SelectionTest, chartShowsTheRecordAtThePositionAndTheTooltipNamesTheRow) {
    window->recordScrollBar()->setValue(3);
    window->showRecord(3);
    window->channelButton(1)->click();
    EXPECT_EQ(window->valueBox(0)->text(), "3"); // the record the counter names
    ChartView* view = window->chartView();
    QCustomPlot* plot = view->plot();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    const QPoint onRow2(static_cast<int>(plot->xAxis->coordToPixel(2)),
                        static_cast<int>(plot->yAxis->coordToPixel(1)));
    // The full reception time: the row labels give only the time of day.
    EXPECT_EQ(view->toolTipAt(onRow2), "#2  2022-02-05 12:34:57.000 UTC\nCurrent State: 3");
    EXPECT_TRUE(view->toolTipAt(QPoint(0, 0)).isEmpty());
}

TEST_F(SelectionTest, chartCursorMarksTheCounterRecordAndMovesWithTheKeys) {
    ChartView* view = window->chartView();
    QCustomPlot* plot = view->plot();
    const auto expectCursorAt = [&](int row, const char* step) {
        EXPECT_EQ(view->cursorRow(), row) << step;
        plot->replot(QCustomPlot::rpImmediateRefresh);
        const int x = static_cast<int>(std::lround(plot->xAxis->coordToPixel(row)));
        EXPECT_NEAR(view->cursorRect().center().x(), x, 1) << step;
        EXPECT_GT(view->cursorRect().width(), 1) << step;
        EXPECT_EQ(view->cursorRect().height(), view->dataRect().height()) << step;
    };
    expectCursorAt(1, "after the load");
    window->recordScrollBar()->setValue(2);
    expectCursorAt(2, "scroll bar");
    QTest::keyClick(window->recordScrollBar(), Qt::Key_Right);
    expectCursorAt(3, "Right");
    QTest::keyClick(window->recordScrollBar(), Qt::Key_Home);
    expectCursorAt(1, "Home");
    QTest::keyClick(window->recordScrollBar(), Qt::Key_End);
    expectCursorAt(3, "End");
    // A group chart and another channel keep it on the counter's record.
    pressShift();
    window->channelButton(9)->click();
    releaseShift();
    ASSERT_EQ(chart().seriesCount, 4);
    expectCursorAt(3, "group");
    window->channelButton(45)->click(); // a type-2 channel: two records
    EXPECT_EQ(window->recordCounter()->text(), "#2 / 2");
    expectCursorAt(2, "type-2 channel");
}

TEST_F(SelectionTest, readoutGivesTheFullReceptionTimeAndTheUnitOfEveryValue) {
    window->channelButton(87)->click(); // "Conf Batt Heat Low", -5 C in every type-2 frame
    ChartView* view = window->chartView();
    QCustomPlot* plot = view->plot();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    const QPoint onRow2(static_cast<int>(plot->xAxis->coordToPixel(2)),
                        view->dataRect().center().y());
    EXPECT_EQ(view->toolTipAt(onRow2), "#2  2022-02-05 12:34:58.000 UTC\nConf Batt Heat Low: -5 C");
    // The labels give the time of day; the axis gives the date.
    EXPECT_EQ(chart().rowLabels[1], "12:34:58");
    EXPECT_EQ(plot->xAxis->label(), "2022-02-05 UTC");
}
