// The history window offscreen over a synthesized mission: picker, gaps, zoom, envelope, time
// labels, following new frames, readout and exports.
#include <gtest/gtest.h>
#include <limits>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>
#include <qcustomplot.h>
#include <sqlite3.h>

#include "decoding/date_time.h"
#include "mission_history/mission_history_plot.h"
#include "mission_history/mission_history_window.h"
#include "tests/limit_frames.h"
#include "tests/mission_history/mission.h"
#include "tests/mission_history/series_checks.h"
#include "tests/mission_history/temp_archive.h"
#include "tests/temp_dir.h"
#include "window/main_window.h"

namespace tq3 {
namespace {

using test::kDayMs;
// One hour in milliseconds; the time-label test builds its evening range from it, 20 hours into
// the fourth day after the mission start.
constexpr std::int64_t kHourMs = 3600 * 1000;
// Channel numbers as setChannels, the picker lists and the mission's expected() take them; the
// picker test shows kRawSp1 charted on a no-unit axis, kBatteryVoltage and kVboost1 on one shared
// mV axis and kCurrentIn1 on an mA axis.
constexpr int kRawSp1 = 8;
constexpr int kBatteryVoltage = 45;
constexpr int kVboost1 = 42;
constexpr int kCurrentIn1 = 46;
// The first of the four channels 76 to 79 that the last group button charts; the limit tests reach
// the other three by adding 1 to 3.
constexpr int kTemperature1 = 76;

// Fixture that opens a window over a freshly synthesized mission in a temporary archive before
// every test; a test that needs another plan, another rowsHeld or other limits changes those
// fields and calls open() again.
class MissionHistoryWindowTest : public ::testing::Test {
protected:
    // Uses the default plan; the pass counts the tests expect come from its days and passesPerDay,
    // and their instants from frameInstant over the same plan.
    void SetUp() override { open(plan); }
    // The ASSERTs inside return from this helper only, so when the archive cannot be made or
    // filled the window stays null and the test fails on its first use of it.
    void open(const test::MissionPlan& missionPlan) {
        // Destroys the previous window before the store it reads from is replaced below.
        window.reset();
        plan = missionPlan;
        mission = test::makeMission(plan);
        store = std::make_unique<test::TempArchive>();
        ASSERT_TRUE(store->archive);
        ASSERT_EQ(store->archive->add(mission.frames).error, "");
        // A second connection to the same file: tests write through it while the window reads
        // through its own from store->open(), so added frames reach the window only when it
        // notices the change in the archive.
        archive = store->archive.get();
        MissionHistoryOptions options;
        // A 50 ms pollMs keeps the waits short in the tests that add frames and then wait for the
        // window to show them.
        options.pollMs = 50;
        // limits and rowsHeld are taken from the fixture on each open(), so a test must set them
        // before it calls open().
        options.limits = limits;
        options.rowsHeld = rowsHeld;
        // Stands in for the save dialog: each proposed file name is appended to proposedNames in
        // order and savePath is answered; an empty savePath is how exportsDecodeBack makes the
        // dialog read as cancelled.
        options.askSavePath = [this](QWidget*, const QString& proposed, const QString&) {
            proposedNames << proposed;
            return savePath;
        };
        // The window gets its own connection from store->open() plus the file's location.
        window = std::make_unique<MissionHistoryWindow>(store->open(), store->location, options);
        // The size the pixel and layout checks assume; tests that need other widths resize
        // afterwards and process events before measuring.
        window->resize(1100, 650);
        window->show();
        // Coordinate mapping and pixel checks need the window laid out and shown on screen, so the
        // fixture waits for that before any test runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The QCustomPlot inside the window's chart wrapper, which the tests query for graphs, axes,
    // layers and the legend.
    QCustomPlot* plot() const { return window->plot()->plot(); }
    // What the chart's graph k holds now.
    std::pair<std::vector<double>, std::vector<double>> drawn(int k = 0) const {
        std::vector<double> keys, values;
        // QCustomPlot keeps a graph's data sorted by key, so keys come out in time order and can
        // be compared with the mission's records directly.
        for (const auto& point : *plot()->graph(k)->data()) {
            keys.push_back(point.key);
            values.push_back(point.value);
        }
        return {keys, values};
    }
    // The records the mission says lie within the plot's current range for that channel: the
    // reference the drawn points and the exports are compared against.
    test::Records shownRecords(int channel) const {
        const TimeRange r = window->plot()->range();
        return mission.expected(channel, r.fromMs, r.toMs);
    }
    // Numbers a pass by rounding the time since the mission start to whole thirds of a day, so
    // with three passes a day every frame of one pass gets the same number; for example an instant
    // 1.02 days in gives round(3.06) = 3.
    std::int64_t passOf(double instantMs) const {
        return std::llround((instantMs - static_cast<double>(plan.startMs)) / (kDayMs / 3.0));
    }
    // Uses graph k's own value axis, since channels of different units sit in different panes with
    // their own axes, while the time axis is common to all.
    QPoint pixelOf(double instantMs, double value, int k = 0) const {
        return {static_cast<int>(std::lround(plot()->xAxis->coordToPixel(instantMs))),
                static_cast<int>(std::lround(plot()->graph(k)->valueAxis()->coordToPixel(value)))};
    }
    // Moves the pointer to at over the chart (from elsewhere, so the move is always seen).
    void hover(QPoint at) {
        // A first move 40 px away makes the second one a real change, so the chart receives a move
        // event even when the pointer already stood at the target.
        QTest::mouseMove(plot(), at + QPoint(40, 40));
        QTest::mouseMove(plot(), at);
        // Lets the readout and the marked point update before the caller reads them.
        QApplication::processEvents();
    }
    // One wheel event of 120 units per step, the size of one notch in Qt; the zoom test sends
    // steps of 1 and expects each to narrow the range around the pointer.
    void wheel(QPoint at, int steps) {
        QWheelEvent event(at, plot()->mapToGlobal(at), {}, {0, 120 * steps}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers at once, so the new range can be read right after the call.
        QApplication::sendEvent(plot(), &event);
    }
    // Sends press, a move halfway, a move to the end and the release straight to the chart, so the
    // pan sees intermediate movement as a real drag would.
    void drag(QPoint from, QPoint to) {
        const auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, plot()->mapToGlobal(at), Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(plot(), &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        // After the release no button is held any more, hence NoButton as the buttons state.
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    // Adds a frame to a pass in the middle of the month whose battery voltage reads 65535 mV;
    // its instant.
    std::int64_t addSpike() {
        // Written through the fixture's second connection, so the window learns of the spike only
        // by following the archive; the callers check followArchive() afterwards.
        ArchiveFrame spike;
        spike.ax25 = synth::type2Frame(999999, 999999);
        // Both bytes of the little-endian battery voltage set to 0xFF give 65535 mV, the value the
        // spike tests point at and expect in the readout.
        spike.ax25[27] = 0xFF;
        spike.ax25[28] = 0xFF;
        // Day 17, pass index 1, frame 20 of the plan, moved on by 7 s so it does not share that
        // frame's instant.
        const std::int64_t spikeMs = test::frameInstant(plan, 17, 1, 20) + 7000;
        spike.rxText = numericTimestampText(static_cast<std::uint64_t>(spikeMs));
        spike.instantMs = spikeMs;
        // The span over one frame adds it alone; an error string other than empty fails the test
        // but the instant is still returned.
        EXPECT_EQ(archive->add({&spike, 1}).error, "");
        return spikeMs;
    }

    // The plan of the last open(); tests derive pass counts, pass boundaries and instants from it.
    test::MissionPlan plan;
    std::int64_t rowsHeld = kHistoryRowsHeld; // a channel with more is drawn from buckets
    test::Mission mission;
    std::unique_ptr<test::TempArchive> store;
    Archive* archive = nullptr; // another connection than the window's: a second writer
    std::unique_ptr<MissionHistoryWindow> window;
    QString savePath;
    QStringList proposedNames; // by the save dialogs, in order
    ChannelLimits limits;      // the window's, from the next open()
};

// Limits as a limits file gives them.
ChannelLimits limitsOf(std::string_view text) {
    // Any warning from the parser fails the calling test without stopping it, so a mistyped limits
    // text shows up as a failed expectation next to the checks that depend on it.
    std::vector<LimitsWarning> warnings;
    ChannelLimits limits = ChannelLimits::parse(text, warnings);
    EXPECT_TRUE(warnings.empty());
    return limits;
}

TEST_F(MissionHistoryWindowTest, pickerOffersChannelsByTabGroupsAndOneAxisPerUnit) {
    // The picker has two tabs; channelList takes a frame type, 1 or 2, and the two lists together
    // must hold every channel once.
    ASSERT_EQ(window->channelTabs()->count(), 2);
    EXPECT_EQ(window->channelTabs()->tabText(0), "Payload 1");
    EXPECT_EQ(window->channelList(1)->count() + window->channelList(2)->count(), kChannelCount);
    QStringList captions;
    for (QPushButton* button : window->groupButtons())
        captions << button->text();
    EXPECT_EQ(captions, QStringList({u"Raw SP1–4"_qs, u"Magfield X–Z"_qs, u"Vboost 1–3"_qs,
                                     u"Current In 1–3"_qs, u"Temperature 1–4"_qs}));

    // The last group button is Temperature 1–4: clicking it replaces the empty selection with
    // channels 76 to 79 in order.
    QTest::mouseClick(window->groupButtons().back(), Qt::LeftButton);
    EXPECT_EQ(window->channels(), (std::vector<int>{76, 77, 78, 79}));

    // Ticking channels in the lists adds them; units decide the axes.
    const auto tick = [this](int channel) {
        // Each channel sits in the list of its frame type, with its number stored under
        // Qt::UserRole; checking its item is how a user adds it to the chart.
        QListWidget* list = window->channelList(channelFrameType(channel));
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toInt() == channel)
                list->item(row)->setCheckState(Qt::Checked);
    };
    struct Step {
        int channel;
        std::vector<QString> axisLabels; // of every charted channel, in order
    };
    // Each step ticks one more channel and lists the axis labels of every charted channel; battery
    // voltage and Vboost 1 both read mV, so the last checks expect them on one axis.
    const Step steps[] = {
        {kBatteryVoltage, {"C", "C", "C", "C", "mV"}},
        {kVboost1, {"C", "C", "C", "C", "mV", "mV"}},
        {kCurrentIn1, {"C", "C", "C", "C", "mV", "mV", "mA"}},
        {kRawSp1, {"C", "C", "C", "C", "mV", "mV", "mA", "no unit"}},
    };
    for (const Step& step : steps) {
        tick(step.channel);
        // A ticked channel is appended after those already charted, never inserted before them.
        EXPECT_EQ(window->channels().back(), step.channel);
        std::vector<QString> labels;
        for (std::size_t k = 0; k < window->histories().size(); ++k)
            labels.push_back(window->plot()->valueAxis(k)->label());
        EXPECT_EQ(labels, step.axisLabels);
        int legendItems = 0; // the legend's grid wraps: some cells of its last line are empty
        for (int i = 0; i < plot()->legend->itemCount(); ++i)
            legendItems += plot()->legend->item(i) != nullptr;
        EXPECT_EQ(legendItems, static_cast<int>(step.axisLabels.size()));
    }
    // Index 0 is Temperature 1 in C and index 4 the battery voltage in mV, so their axes differ;
    // indices 4 and 5 share the mV axis.
    EXPECT_NE(window->plot()->valueAxis(0), window->plot()->valueAxis(4));
    EXPECT_EQ(window->plot()->valueAxis(4), window->plot()->valueAxis(5));
}

// For each preset both series must break into one run of line per pass; expectOneRunPerPass
// compares the drawn points with the records of the range, using passOf to tell which pass a point
// belongs to.
TEST_F(MissionHistoryWindowTest, gapsBetweenPassesBreakTheLine) {
    window->setChannels({kBatteryVoltage, kRawSp1});
    for (RangePreset preset : {RangePreset::All, RangePreset::Week, RangePreset::Day}) {
        window->showPreset(preset);
        for (int k = 0; k < 2; ++k) {
            const auto [keys, values] = drawn(k);
            test::expectOneRunPerPass(keys, values,
                                      shownRecords(k == 0 ? kBatteryVoltage : kRawSp1),
                                      [this](double t) { return passOf(t); });
        }
    }
}

TEST_F(MissionHistoryWindowTest, zoomToOnePassShowsEveryRecord) {
    window->setChannels({kRawSp1});
    // Clicking the Last pass button must draw every record of the newest pass, exactly the records
    // the mission puts in the resulting range.
    QTest::mouseClick(window->presetButton(RangePreset::LastPass), Qt::LeftButton);
    {
        const auto [keys, values] = drawn();
        test::Records points;
        for (std::size_t i = 0; i < keys.size(); ++i)
            points.emplace_back(keys[i], values[i]);
        EXPECT_EQ(points, shownRecords(kRawSp1));
        EXPECT_EQ(points.size(), 24u); // 40 frames a pass, three in five of type 1
    }

    // From the whole mission, the wheel over a pass in the middle zooms in on it.
    window->showPreset(RangePreset::All);
    // The middle of the second pass of day 14: pass index 1, frame 20 of its 40.
    const std::int64_t passMiddle = test::frameInstant(plan, 14, 1, 20);
    const int y = plot()->axisRect()->center().y();
    // Wheels one notch at a time at the pass's pixel, recomputed each turn since the axis changes,
    // until the span is 20 minutes or less; the cap of 60 turns ends the loop if the wheel never
    // narrows it enough, and the ASSERTs below then fail.
    for (int i = 0; i < 60 && window->plot()->range().span() > 20 * 60 * 1000; ++i)
        wheel({static_cast<int>(plot()->xAxis->coordToPixel(static_cast<double>(passMiddle))), y},
              1);
    const TimeRange zoomed = window->plot()->range();
    ASSERT_LE(zoomed.span(), 20 * 60 * 1000);
    ASSERT_TRUE(zoomed.contains(passMiddle));
    const auto [keys, values] = drawn();
    test::Records points;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (zoomed.contains(std::llround(keys[i]))) points.emplace_back(keys[i], values[i]);
    EXPECT_EQ(points, shownRecords(kRawSp1));
    // At this span the first visible series is marked as drawing every record rather than an
    // envelope.
    EXPECT_TRUE(window->plot()->visible()[0].everyRecord);

    // Dragging pans the time axis by what the pointer moved; the span stays.
    const int x = plot()->axisRect()->center().x();
    drag({x, y}, {x - 200, y});
    const TimeRange panned = window->plot()->range();
    // Milliseconds per pixel of the axis rect; for example a 20-minute span over 1000 px gives
    // 1200 ms per pixel, so a 200 px drag to the left should move the start 240 s later, within
    // two pixels' worth.
    const double msPerPixel = static_cast<double>(zoomed.span()) / plot()->axisRect()->width();
    EXPECT_NEAR(static_cast<double>(panned.fromMs - zoomed.fromMs), 200 * msPerPixel,
                2 * msPerPixel);
    EXPECT_NEAR(static_cast<double>(panned.span()), static_cast<double>(zoomed.span()), 2.0);

    // A double-click shows the whole mission again.
    QTest::mouseDClick(plot(), Qt::LeftButton, {}, {x, y});
    EXPECT_EQ(window->plot()->range(), *presetRange(RangePreset::All, window->histories()));
}

TEST_F(MissionHistoryWindowTest, envelopeContainsEveryValue) {
    window->setChannels({kRawSp1, kBatteryVoltage});
    // Two widths give different pixel counts, and so a different number of envelope columns for
    // the same records.
    for (const int width : {900, 1400}) {
        window->resize(width, 650);
        QApplication::processEvents();
        window->showPreset(RangePreset::All);
        // At the whole-mission range the series are drawn as envelopes, which the checks below
        // need.
        ASSERT_FALSE(window->plot()->visible()[0].everyRecord);
        for (int k = 0; k < 2; ++k) {
            const auto [keys, values] = drawn(k);
            // The helper checks the drawn envelope against the range's records and returns how
            // many columns it found; there may be no more columns than the axis rect is pixels
            // wide.
            const std::size_t columns = test::expectEnvelopeHolds(
                keys, values, shownRecords(k == 0 ? kRawSp1 : kBatteryVoltage));
            EXPECT_LE(columns, static_cast<std::size_t>(plot()->axisRect()->width()));
        }
    }
}

TEST_F(MissionHistoryWindowTest, timeLabelsNeverOverlap) {
    window->setChannels({kBatteryVoltage});
    // 20 hours into the fourth day after the start; the two last ranges run 9 hours and 40 seconds
    // from it, the first across midnight, the second at the finest label spacing.
    const std::int64_t evening = plan.startMs + 3 * kDayMs + 20 * kHourMs;
    const std::vector<std::optional<TimeRange>> ranges = {
        presetRange(RangePreset::All, window->histories()),
        presetRange(RangePreset::Week, window->histories()),
        presetRange(RangePreset::Day, window->histories()),
        presetRange(RangePreset::LastPass, window->histories()),
        TimeRange{evening, evening + 9 * kHourMs}, // across midnight
        TimeRange{evening, evening + 40 * 1000},
    };
    // Every width is tried with every range, since the label spacing depends on both pixels and
    // span.
    for (const int width : {700, 1100, 1900})
        for (const auto& range : ranges) {
            window->resize(width, 650);
            QApplication::processEvents();
            // The range is set after the resize and its events, so the ticks are those of the
            // final width.
            window->plot()->setRange(*range);
            SCOPED_TRACE(::testing::Message() << width << " px, " << range->span() << " ms");
            const QVector<double> ticks = plot()->xAxis->tickVector();
            const QVector<QString> labels = plot()->xAxis->tickVectorLabels();
            ASSERT_GE(ticks.size(), 3);
            const QFontMetrics metrics(plot()->xAxis->tickLabelFont());
            double previousRight = -1e9;
            bool dated = false;
            for (qsizetype i = 0; i < ticks.size(); ++i) {
                // Each label is centred on its tick's pixel; its left edge, tick minus half its
                // width, must stand more than 2 px right of the previous label's right edge.
                const double x = plot()->xAxis->coordToPixel(ticks[i]);
                const double half =
                    metrics.boundingRect(QRect(), Qt::TextDontClip | Qt::AlignHCenter, labels[i])
                        .width() /
                    2.0;
                EXPECT_GT(x - half, previousRight + 2) << labels[i].toStdString();
                previousRight = x + half;
                // At least one label of each view must carry the mission's year and month, so the
                // date is readable at any zoom.
                dated = dated || labels[i].contains("2026-03");
            }
            EXPECT_TRUE(dated) << "no label gives the date";
        }
}

TEST_F(MissionHistoryWindowTest, newFramesAppearWithoutReopening) {
    test::MissionPlan shortPlan;
    shortPlan.days = 10;
    // A 10-day mission keeps this test short and leaves the days after it free for the frames
    // added below.
    open(shortPlan);
    window->setChannels({kBatteryVoltage});
    const std::int64_t newestBefore = window->histories()[0].samples.back().instantMs;

    // Two more days arrive while the window is open, as a live station would add them.
    test::MissionPlan later = shortPlan;
    // The two added days start where the first ten end, with their own firstIndex so the added
    // frames differ from the first ones.
    later.startMs += 10 * kDayMs;
    later.days = 2;
    later.firstIndex = 100000;
    const test::Mission more = test::makeMission(later);
    // Added through the second connection while the window is open; the window has to notice them
    // itself.
    archive->add(more.frames);
    const std::int64_t newest = more.instants.back();
    // Waits up to 5 s for records more than a day past the old newest one to reach the window's
    // history.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->histories()[0].samples.back().instantMs > newestBefore + kDayMs; },
        5000));
    // The shown range follows to the newest record without any preset being clicked.
    EXPECT_TRUE(window->plot()->range().contains(newest));
    const auto [keys, values] = drawn();
    const double newDays = static_cast<double>(newestBefore + kDayMs);
    const auto after = std::ranges::count_if(keys, [&](double k) { return k > newDays; });
    EXPECT_GT(after, 0) << "the new days are not drawn";
    EXPECT_FALSE(window->followArchive()); // nothing new since

    // The last pass goes on: "Last pass" keeps showing all of it.
    QTest::mouseClick(window->presetButton(RangePreset::LastPass), Qt::LeftButton);
    const std::int64_t passStart = test::frameInstant(later, 1, 2, 1); // its first type-2 frame
    ASSERT_TRUE(window->plot()->range().contains(passStart));
    test::MissionPlan goingOn;
    // The continuing pass begins one frame spacing after the newest record, so it continues the
    // last pass rather than starting a new one.
    goingOn.startMs = newest + goingOn.frameSpacingMs;
    goingOn.days = 1;
    goingOn.passesPerDay = 1;
    goingOn.framesPerPass = 10;
    goingOn.firstIndex = 200000;
    const test::Mission rest = test::makeMission(goingOn);
    archive->add(rest.frames);
    // followArchive() is true here because new frames came in; afterwards the Last pass view must
    // still begin at the pass's start and now also reach its new end.
    ASSERT_TRUE(window->followArchive());
    EXPECT_TRUE(window->plot()->range().contains(passStart));
    EXPECT_TRUE(window->plot()->range().contains(rest.instants.back()));
}

TEST_F(MissionHistoryWindowTest, readoutGivesTimeValueAndReceptions) {
    window->setChannels({kBatteryVoltage});
    // A second station hears one frame of the last pass again.
    const std::size_t heardTwice = mission.frames.size() - 1; // a type-2 frame
    ASSERT_EQ(mission.frames[heardTwice].ax25.size(), 164u);
    ArchiveFrame again = mission.frames[heardTwice];
    // The same frame from another source: it adds a second reception to the record, which the
    // readout counts, not a second record.
    again.source = "otherstation:8100";
    archive->add({&again, 1});
    ASSERT_TRUE(window->followArchive());
    // Last pass is clicked after following the archive, so the range is that of the newest pass
    // including the repeated frame.
    QTest::mouseClick(window->presetButton(RangePreset::LastPass), Qt::LeftButton);

    const double instant = static_cast<double>(mission.instants[heardTwice]);
    const double value = test::channelValue(mission.frames[heardTwice], kBatteryVoltage);
    // 3 px right of the point: the readout still names this record, the nearest one.
    QTest::mouseMove(plot(), pixelOf(instant, value) + QPoint(3, 0));
    EXPECT_EQ(
        window->readout()->text(),
        QString("%1  Battery Voltage: %2 mV  (2 receptions)")
            .arg(QString::fromStdString(numericTimestampText(static_cast<std::uint64_t>(instant))))
            .arg(value));
    // An instant three frames earlier at the same value height; that record was heard once.
    const double earlier = static_cast<double>(mission.instants[heardTwice - 3]);
    QTest::mouseMove(plot(), pixelOf(earlier, value));
    EXPECT_TRUE(window->readout()->text().endsWith("(1 reception)"))
        << window->readout()->text().toStdString();
    // Beyond the last record nothing is read out.
    QTest::mouseMove(plot(), {plot()->axisRect()->right() - 2, plot()->axisRect()->center().y()});
    EXPECT_EQ(window->readout()->text(), "");
}

TEST_F(MissionHistoryWindowTest, readoutNamesAndMarksThePointThenClears) {
    window->setChannels({kBatteryVoltage, kRawSp1});
    QTest::mouseClick(window->presetButton(RangePreset::LastPass), Qt::LeftButton);
    // Four frames from the end is a type-2 frame of the last pass, one of those carrying the
    // battery voltage.
    const std::size_t index = mission.frames.size() - 4; // a type-2 frame of the last pass
    ASSERT_EQ(mission.frames[index].ax25.size(), 164u);
    const double instant = static_cast<double>(mission.instants[index]);
    const double value = test::channelValue(mission.frames[index], kBatteryVoltage);
    const QString named =
        QString("%1  Battery Voltage: %2 mV  (1 reception)")
            .arg(QString::fromStdString(numericTimestampText(static_cast<std::uint64_t>(instant))))
            .arg(value);
    // The instant of the marked record, looked up through its history and record index, or
    // kNoInstant when nothing is marked.
    const auto marked = [this] {
        const auto& point = window->plot()->marked();
        return point ? window->histories()[point->history].samples[point->record].instantMs
                     : kNoInstant;
    };
    // One action that must clear both the readout and the marked point, named for the trace when
    // it does not.
    struct Clearing {
        const char* what;
        std::function<void()> act;
    };
    const Clearing clearings[] = {
        {"pointer leaves",
         [this] {
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(plot(), &leave);
         }},
        {"channels change",
         [this] {
             window->setChannels({kBatteryVoltage, kVboost1});
         }},
        {"channel unticked",
         [this] {
             QListWidget* list = window->channelList(1);
             for (int row = 0; row < list->count(); ++row)
                 if (list->item(row)->data(Qt::UserRole).toInt() == kRawSp1)
                     list->item(row)->setCheckState(Qt::Unchecked);
         }},
        {"preset", [this] { window->showPreset(RangePreset::LastPass); }},
        {"group button", [this] { QTest::mouseClick(window->groupButtons()[0], Qt::LeftButton); }},
    };
    // Every case starts from the same two channels, the Last pass range and a hover over the same
    // record, so each action is checked from a marked point.
    for (const Clearing& clearing : clearings) {
        SCOPED_TRACE(clearing.what);
        window->setChannels({kBatteryVoltage, kRawSp1});
        window->showPreset(RangePreset::LastPass);
        // 2 px right and 2 px up of the record: close enough for it to be picked.
        hover(pixelOf(instant, value) + QPoint(2, -2));
        EXPECT_EQ(window->readout()->text(), named);
        EXPECT_EQ(marked(), mission.instants[index]);
        clearing.act();
        EXPECT_EQ(window->readout()->text(), "");
        EXPECT_FALSE(window->plot()->marked());
    }
}

TEST_F(MissionHistoryWindowTest, readoutOfAZoomedOutSpikeGivesItsColumnsExtremes) {
    const std::int64_t spikeMs = addSpike();
    ASSERT_TRUE(window->followArchive());
    window->setChannels({kBatteryVoltage});
    window->showPreset(RangePreset::All);
    // Zoomed out to the whole mission the spike shares an envelope column with other records.
    ASSERT_FALSE(window->plot()->visible()[0].everyRecord);

    // Pointing near the spike's pixel at 65535 mV, 1 px right and 3 px down.
    QTest::mouseMove(plot(), pixelOf(static_cast<double>(spikeMs), 65535) + QPoint(1, 3));
    // Two lines: first the record pointed at, then a summary of the column it shares.
    const QStringList lines = window->readout()->text().split('\n');
    ASSERT_EQ(lines.size(), 2) << window->readout()->text().toStdString();
    EXPECT_EQ(lines[0], QString("%1  Battery Voltage: 65535 mV  (1 reception)")
                            .arg(QString::fromStdString(
                                numericTimestampText(static_cast<std::uint64_t>(spikeMs)))));
    // The pass around the spike shares its column: its lowest value is one of the pass.
    const auto pass = mission.expected(kBatteryVoltage, test::frameInstant(plan, 17, 1, 0),
                                       test::frameInstant(plan, 17, 1, 39));
    const double lowest = std::ranges::min(pass, {}, [](const auto& r) { return r.second; }).second;
    EXPECT_TRUE(lines[1].contains(QString("lowest %1 mV, highest 65535 mV").arg(lowest)))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QString("%1 records 2026-03-18 ").arg(pass.size() + 1)))
        << lines[1].toStdString();
    const auto& point = window->plot()->marked();
    ASSERT_TRUE(point);
    // The marked record is the spike itself, not another record of its column.
    EXPECT_EQ(window->histories()[0].samples[point->record].instantMs, spikeMs);
}

// A channel too long to hold is drawn from the archive's buckets; what the window says of it is
// what it says of the rows: totals, the readout of a column and its record, a zoom into a pass,
// the presets and the export.
TEST_F(MissionHistoryWindowTest, aLongChannelFromBucketsShowsWhatItsRowsShow) {
    // 100 rows held against 30 days × 3 passes × 16 type-2 frames = 1440 battery records, so the
    // window must draw this channel from buckets; open() is needed to pass the new rowsHeld on.
    rowsHeld = 100; // the channel has 30 * 3 * 16 records, and a spike
    open(plan);
    const std::int64_t spikeMs = addSpike();
    ASSERT_TRUE(window->followArchive());
    window->setChannels({kBatteryVoltage});
    ChannelHistory rows;
    std::string error;
    // The reference read of the whole channel straight from the archive, asserted to hold every
    // row rather than a summary.
    ASSERT_TRUE(loadChannelHistory(*archive, kBatteryVoltage, rows, error)) << error;
    ASSERT_FALSE(rows.summarised);
    const ChannelHistory& shown = window->histories()[0];
    ASSERT_TRUE(shown.summarised);
    // The status line counts the channel's real rows, not the number of buckets charted.
    EXPECT_TRUE(window->statusLine()->text().startsWith(
        QString("%1 records charted, %1 in view").arg(rows.samples.size())))
        << window->statusLine()->text().toStdString();

    struct Preset {
        RangePreset preset;
        bool everyRecord;
    };
    // Each preset must give the range computed from the rows; only Last pass is narrow enough to
    // draw every record, and then exactly as many as the mission has there.
    for (const Preset p : {Preset{RangePreset::All, false}, Preset{RangePreset::LastPass, true},
                           Preset{RangePreset::Week, false}}) {
        SCOPED_TRACE(static_cast<int>(p.preset));
        window->showPreset(p.preset);
        EXPECT_EQ(window->plot()->range(), presetRange(p.preset, std::span(&rows, 1)));
        EXPECT_EQ(window->plot()->visible()[0].everyRecord, p.everyRecord);
        if (p.everyRecord) {
            EXPECT_EQ(drawn().first.size(), shownRecords(kBatteryVoltage).size());
        }
    }

    window->showPreset(RangePreset::All);
    // The spike must stay visible through the buckets: its column's readout names it and reports
    // its 65535 mV as the highest.
    hover(pixelOf(static_cast<double>(spikeMs), 65535) + QPoint(1, 3));
    const QStringList lines = window->readout()->text().split('\n');
    ASSERT_EQ(lines.size(), 2) << window->readout()->text().toStdString();
    EXPECT_EQ(lines[0], QString("%1  Battery Voltage: 65535 mV  (1 reception)")
                            .arg(QString::fromStdString(
                                numericTimestampText(static_cast<std::uint64_t>(spikeMs)))));
    EXPECT_TRUE(lines[1].contains("highest 65535 mV")) << lines[1].toStdString();
    ASSERT_TRUE(window->plot()->marked());
    EXPECT_EQ(window->plot()->marked()->sample.instantMs, spikeMs);

    // The export holds every record of the range, read from the rows.
    test::TempDir dir;
    const QString path = QString::fromStdString(dir.file("long.csv"));
    // An empty string from exportCsv means the file was written.
    ASSERT_EQ(window->exportCsv(path), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must equal the CSV text built from the full rows for the view's range, not from the
    // buckets.
    EXPECT_EQ(file.readAll().toStdString(),
              visibleCsvText(std::span(&rows, 1), window->plot()->range()));
    const std::vector<int> channels{kBatteryVoltage};
    // The proposed name comes from the channels and the time range of the rows' data within the
    // view.
    EXPECT_EQ(window->proposedExportName("csv"),
              QString::fromStdString(exportBaseName(
                  channels, dataRange(std::span(&rows, 1), window->plot()->range()))) +
                  ".csv");
}

TEST_F(MissionHistoryWindowTest, hoveringNeverChangesTheLayout) {
    window->setChannels({76, 77, 78, 79, kBatteryVoltage});
    window->showPreset(RangePreset::All);
    QApplication::processEvents();
    const QRect chart = window->plot()->geometry();
    const QRect readout = window->readout()->geometry();
    // The fifth series, battery voltage, has a pane of its own beside the four temperatures.
    const auto& series = window->plot()->visible()[4];
    ASSERT_FALSE(series.columns.empty());
    // The middle envelope column; highIndex is the index of its highest record in the history's
    // samples.
    const EnvelopeColumn& column = series.columns[series.columns.size() / 2];
    const double high = window->histories()[4].samples[column.highIndex].value;
    // Three hovers and leaves in a row, since a layout change might only show after repeated
    // readouts.
    for (int i = 0; i < 3; ++i) {
        hover(pixelOf(column.centre, high, 4));
        ASSERT_NE(window->readout()->text(), "");
        EXPECT_EQ(window->plot()->geometry(), chart);
        EXPECT_EQ(window->readout()->geometry(), readout);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(plot(), &leave);
        QApplication::processEvents();
        EXPECT_EQ(window->plot()->geometry(), chart);
    }
}

TEST_F(MissionHistoryWindowTest, emptyViewSaysWhatToDoAndNarrowWindowsKeepEveryButton) {
    EXPECT_TRUE(window->channels().empty());
    // With no channels the chart shows a hint telling where to choose them.
    EXPECT_TRUE(window->plot()->emptyHint()->visible());
    EXPECT_TRUE(window->plot()->emptyHint()->text().contains("Choose channels on the left"));
    for (const int width : {760, 1100}) {
        window->resize(width, 560);
        QApplication::processEvents();
        SCOPED_TRACE(width);
        EXPECT_EQ(window->width(), width);
        // The empty chart takes the room a chart would.
        EXPECT_GT(plot()->axisRect()->height(), window->height() / 2);
        // 260 px are taken off the width before the two-thirds check; for example at 760 px the
        // axis rect must be wider than 333 px.
        EXPECT_GT(plot()->axisRect()->width(), (width - 260) * 2 / 3);
        // Each button must be at least as wide as its size hint and lie entirely within the
        // window, at both widths.
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_GE(button->width(), button->sizeHint().width());
            const QRect inWindow(button->mapTo(window.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(window->rect().contains(inWindow));
        }
    }
    window->setChannels({kBatteryVoltage});
    // The hint is hidden once a channel is charted.
    EXPECT_FALSE(window->plot()->emptyHint()->visible());
}

TEST_F(MissionHistoryWindowTest, onePanePerUnitOnOneTimeAxisAndOneStyle) {
    window->setChannels({76, 77, 78, 79});
    // Four channels of one unit share a single pane.
    EXPECT_EQ(window->plot()->paneCount(), 1u);
    window->setChannels({76, 77, 78, 79, kBatteryVoltage, kCurrentIn1, kRawSp1});
    // Adding mV, mA and a unitless channel gives four panes, one per unit.
    ASSERT_EQ(window->plot()->paneCount(), 4u);
    window->showPreset(RangePreset::Week);
    // Panes share the time: the same range, the same pixel for an instant.
    const TimeRange shown = window->plot()->range();
    // Each graph's time axis must have exactly the shown range and map an instant to the same
    // pixel as the main x axis, within half a pixel.
    for (std::size_t k = 0; k < window->histories().size(); ++k) {
        const QCPAxis* time = plot()->graph(static_cast<int>(k))->keyAxis();
        EXPECT_DOUBLE_EQ(time->range().lower, static_cast<double>(shown.fromMs));
        EXPECT_DOUBLE_EQ(time->range().upper, static_cast<double>(shown.toMs));
        EXPECT_NEAR(time->coordToPixel(static_cast<double>(shown.fromMs + kDayMs)),
                    plot()->xAxis->coordToPixel(static_cast<double>(shown.fromMs + kDayMs)), 0.5);
    }
    // A drag in the top pane moves all of them.
    const QRect top = plot()->graph(0)->keyAxis()->axisRect()->rect();
    drag(top.center(), top.center() + QPoint(-100, 0));
    const TimeRange panned = window->plot()->range();
    EXPECT_NE(panned, shown);
    // After the drag the main x axis reports the new start, within a millisecond.
    EXPECT_NEAR(plot()->xAxis->range().lower, static_cast<double>(panned.fromMs), 1);

    // Zoomed out every series is a see-through band with its mean line, no markers; zoomed in
    // every series shows its records with the same markers.
    for (RangePreset preset : {RangePreset::All, RangePreset::LastPass}) {
        window->showPreset(preset);
        const bool zoomedIn = preset == RangePreset::LastPass;
        // Zoomed out: no markers, a see-through pen and a filled mean line; zoomed in: disc
        // markers, an opaque pen and an empty mean line, for every series alike.
        for (std::size_t k = 0; k < window->histories().size(); ++k) {
            SCOPED_TRACE(k);
            QCPGraph* graph = plot()->graph(static_cast<int>(k));
            EXPECT_EQ(window->plot()->visible()[k].everyRecord, zoomedIn);
            EXPECT_EQ(graph->scatterStyle().shape(),
                      zoomedIn ? QCPScatterStyle::ssDisc : QCPScatterStyle::ssNone);
            EXPECT_EQ(graph->pen().color().alpha() < 255, !zoomedIn);
            EXPECT_EQ(window->plot()->meanLine(k)->data()->isEmpty(), zoomedIn);
        }
    }
}

TEST_F(MissionHistoryWindowTest, groupButtonsSayWhetherTheyReplaceOrAdd) {
    window->setChannels({kBatteryVoltage});
    QPushButton* temperatures = window->groupButtons().back();
    // The tooltip says a plain click replaces the charted channels and names the four it charts.
    EXPECT_TRUE(temperatures->toolTip().startsWith(
        "Replaces the charted channels with Temperature 1, Temperature 2, Temperature 3, "
        "Temperature 4."));
    EXPECT_TRUE(temperatures->toolTip().contains("Ctrl+click adds them"));
    // Ctrl+click appends the four temperatures after the battery voltage already charted.
    QTest::mouseClick(temperatures, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(window->channels(), (std::vector<int>{kBatteryVoltage, 76, 77, 78, 79}));
    // A plain click on the first button replaces all five with Raw SP1–4, channels 8 to 11.
    QTest::mouseClick(window->groupButtons().front(), Qt::LeftButton);
    EXPECT_EQ(window->channels(), (std::vector<int>{8, 9, 10, 11}));
}

TEST_F(MissionHistoryWindowTest, anArchiveThatCannotBeReadIsSaid) {
    window->setChannels({kRawSp1});
    // Another program breaks the archive: the type-2 values are gone.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store->location.c_str(), &db), SQLITE_OK);
    // Drops the type-2 view and table through a separate SQLite connection while the window holds
    // its own.
    EXPECT_EQ(sqlite3_exec(db, "DROP VIEW IF EXISTS type2_frames; DROP TABLE type2", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Asking for the channels again makes the window reload them; the battery voltage, a type-2
    // value, can no longer be read.
    window->setChannels({kRawSp1, kBatteryVoltage});
    EXPECT_TRUE(window->statusLine()->text().startsWith("The archive could not be read: "))
        << window->statusLine()->text().toStdString();
    EXPECT_TRUE(window->histories()[1].samples.empty());
    // The status line reports the failure, while Raw SP1, a type-1 value read earlier, stays
    // charted and drawn.
    EXPECT_FALSE(window->histories()[0].samples.empty()); // what could be read stays charted
    EXPECT_FALSE(window->plot()->visible()[0].keys.empty());
}

TEST_F(MissionHistoryWindowTest, exportsDecodeBack) {
    test::TempDir dir;
    window->setChannels({kRawSp1, kBatteryVoltage});
    window->showPreset(RangePreset::Day);

    // CSV through the button, read back line by line.
    savePath = QString::fromStdString(dir.file("day.csv"));
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text().startsWith("Export CSV")) QTest::mouseClick(b, Qt::LeftButton);
    const std::string csv = test::TempDir::read(savePath.toStdString());
    // Reads the file back as two channel columns of (time, value) pairs plus its header and line
    // count.
    const test::CsvReadBack back = test::readCsvBack(csv, 2);
    EXPECT_EQ(back.header, "time;Raw SP1;Battery Voltage [mV];");
    EXPECT_EQ(back.columns[0], shownRecords(kRawSp1));
    EXPECT_EQ(back.columns[1], shownRecords(kBatteryVoltage));
    // The two channels are never in one frame: a line each.
    EXPECT_EQ(back.lines, back.columns[0].size() + back.columns[1].size());
    EXPECT_GT(back.lines, 10u);
    EXPECT_TRUE(window->statusLine()->text().endsWith("day.csv written"));
    // The dialog proposed the channels and the time range of the records written as the
    // name, not the view's padded range.
    TimeRange data{std::numeric_limits<std::int64_t>::max(), 0};
    for (const auto& column : back.columns)
        for (const auto& record : column)
            data = {std::min(data.fromMs, static_cast<std::int64_t>(record.first)),
                    std::max(data.toMs, static_cast<std::int64_t>(record.first))};
    const QString name = QString::fromStdString(exportBaseName(window->channels(), data));
    EXPECT_TRUE(name.startsWith("Raw-SP1_Battery-Voltage_2026-03-")) << name.toStdString();
    // The view's range is padded beyond the data, so a name built from it must differ from the
    // proposed one.
    EXPECT_NE(name.toStdString(), exportBaseName(window->channels(), window->plot()->range()));
    EXPECT_EQ(proposedNames, QStringList{name + ".csv"});
    // An empty savePath makes the next dialog count as cancelled; its proposed name is still
    // recorded.
    savePath.clear(); // cancelled
    QTest::mouseClick(window->exportButton(true), Qt::LeftButton);
    EXPECT_EQ(proposedNames, QStringList({name + ".csv", name + ".png"}));

    // PNG: a title row, then the chart as drawn on screen.
    const QString png = QString::fromStdString(dir.file("day.png"));
    ASSERT_EQ(window->exportImage(png), "");
    // Converted to RGB32 so pixels compare with the screen rendering converted the same way.
    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), window->plot()->width());
    // Whatever the image has beyond the chart's height is the title row.
    const int titleHeight = image.height() - window->plot()->height();
    EXPECT_GE(titleHeight, QFontMetrics(plot()->font()).height());
    int inked = 0; // dark pixels of the title's text
    // Counts dark pixels in the title row; more than 200 means text is drawn there.
    for (int y = 0; y < titleHeight; ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 100;
    EXPECT_GT(inked, 200);
    // The chart rendered again at its on-screen size; every pixel below the title must match it.
    const QImage screen = plot()
                              ->toPixmap(plot()->width(), plot()->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage chart = image.copy(0, titleHeight, image.width(), image.height() - titleHeight);
    int differing = 0, firstRow = -1;
    for (int y = 0; y < chart.height(); ++y)
        for (int x = 0; x < chart.width(); ++x)
            if (chart.pixel(x, y) != screen.pixel(x, y)) {
                ++differing;
                if (firstRow < 0) firstRow = y;
            }
    EXPECT_EQ(differing, 0) << "from row " << firstRow;

    // PDF: one page of the chart's size.
    const QString pdf = QString::fromStdString(dir.file("day.pdf"));
    ASSERT_EQ(window->exportImage(pdf), "");
    const std::string bytes = test::TempDir::read(pdf.toStdString());
    // A PDF header, a page object and the end marker are looked for in the file's bytes.
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    EXPECT_NE(bytes.find("/Type /Page\n"), std::string::npos);
    EXPECT_NE(bytes.rfind("%%EOF"), std::string::npos);

    // A write that cannot happen is said, and leaves nothing behind.
    const std::string blocker = dir.write("file", std::string("x"));
    for (const QString& bad : {QString::fromStdString(blocker + "/day.csv"),
                               QString::fromStdString(dir.file("day.bmp"))}) {
        const QString error =
            bad.endsWith(".csv") ? window->exportCsv(bad) : window->exportImage(bad);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(window->statusLine()->text().contains("could not be written"));
        EXPECT_FALSE(QFile::exists(bad));
    }
}

} // namespace
} // namespace tq3

namespace tq3 {
namespace {

// Finds the main window's History menu entry by its text; nullptr when the menu bar has none.
QAction* historyEntry(MainWindow& main) {
    for (QAction* action : main.menuBar()->actions())
        if (action->text() == "&History") return action;
    return nullptr;
}

// Answers every open dialog with the same files.
class FixedChooser : public FileChooser {
public:
    explicit FixedChooser(QStringList paths) : m_paths(std::move(paths)) {}
    // Every dialog is answered as chosen, with the paths given at construction.
    FileChoice chooseFiles(QWidget*, const QString&) override {
        return {FileChoice::Outcome::Chosen, m_paths};
    }

private:
    QStringList m_paths;
};

// A main window whose conf.ini names the archive.
struct ConfiguredMain {
    // Writes a conf.ini naming the archive into a temporary directory, then builds the main window
    // with that directory as its application directory and the fixed chooser.
    explicit ConfiguredMain(const std::string& archive, const QStringList& inputs = {}) {
        dir.write("conf.ini", "ARCHIVE=" + archive + "\r\n");
        WindowOptions options;
        options.applicationDirectory = QString::fromStdString(dir.path().string());
        options.chooser = std::make_shared<FixedChooser>(inputs);
        main = std::make_unique<MainWindow>(options);
    }
    // Triggers the History entry, then looks among the main window's children for a history
    // window; nullptr when none was opened.
    MissionHistoryWindow* openHistory() {
        historyEntry(*main)->trigger();
        for (QWidget* w : main->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<MissionHistoryWindow*>(w)) return found;
        return nullptr;
    }
    test::TempDir dir;
    std::unique_ptr<MainWindow> main;
};

TEST(MissionHistoryMenu, opensTheArchiveOfTheMainWindow) {
    test::TempArchive store;
    test::MissionPlan plan;
    plan.days = 2;
    ASSERT_EQ(store.archive->add(test::makeMission(plan).frames).error, "");
    ConfiguredMain configured(store.location);
    ASSERT_EQ(configured.main->archiveLocation().toStdString(), store.location);
    MissionHistoryWindow* history = configured.openHistory();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_TRUE(history->isWindow());
    history->setChannels({kBatteryVoltage});
    // Two days of three passes, 16 battery records each.
    EXPECT_EQ(history->histories()[0].samples.size(), 2u * 3 * 16); // 16 of 40 frames are type 2
}

TEST(MissionHistoryMenu, framesTheMainWindowReadsAppearInTheOpenHistory) {
    test::TempArchive store;
    const std::string capture =
        store.dir.write("pass.kss", synth::kissCapture(50, test::kMissionStartMs));
    ConfiguredMain configured(store.location, {QString::fromStdString(capture)});
    MissionHistoryWindow* history = configured.openHistory();
    ASSERT_NE(history, nullptr);
    history->setChannels({kBatteryVoltage});
    // The archive starts empty, so nothing is charted before the capture is read.
    EXPECT_TRUE(history->histories()[0].samples.empty());

    configured.main->openKissFiles(); // 50 telemetry frames, 20 of type 2
    // The history window is expected to show the frames the main window archives, without being
    // reopened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->histories()[0].samples.empty(); }, 5000));
    EXPECT_EQ(history->histories()[0].samples.size(), 20u);
    EXPECT_EQ(history->plot()->visible()[0].recordCount, 20);
}

TEST(MissionHistoryMenu, anArchiveThatCannotBeOpenedIsSaid) {
    test::TempDir dir;
    const std::string blocker = dir.write("file", std::string("x"));
    struct Case {
        std::string archive;
        QString message;
    };
    // An archive setting of NO and a path under a regular file must each give one message box with
    // its message.
    const Case cases[] = {
        {"NO", "The mission archive could not be opened: no archive is configured"},
        {blocker + "/archive.sqlite", "The mission archive could not be opened: "},
    };
    for (const Case& c : cases) {
        ConfiguredMain configured(c.archive);
        // No history window opens, and exactly one message box is left as a child of the main
        // window.
        EXPECT_EQ(configured.openHistory(), nullptr);
        const auto boxes = configured.main->findChildren<QMessageBox*>();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0]->text().startsWith(c.message)) << boxes[0]->text().toStdString();
    }
}

TEST_F(MissionHistoryWindowTest, choosingAPassInTheListShowsItWholeAndItsBoundariesAreDrawn) {
    window->setChannels({kBatteryVoltage});
    const std::size_t count = static_cast<std::size_t>(plan.days * plan.passesPerDay);
    // The pass list is filled only once the passes have been read, so the test waits for all of
    // them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->passes().size() == count; }, 10000));
    QListWidget* list = window->passList();
    ASSERT_EQ(list->count(), static_cast<int>(count));
    // The list is newest first: its fifth row is pass count - 5, the second of day days - 2.
    const int row = 4;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
    // The list is newest first while passes() runs oldest first, so row r is pass count - 1 - r.
    const Pass& pass = window->passes()[count - 1 - row];
    EXPECT_EQ(pass.startMs, test::frameInstant(plan, plan.days - 2, 1, 0));
    EXPECT_EQ(pass.endMs, test::frameInstant(plan, plan.days - 2, 1, plan.framesPerPass - 1));
    EXPECT_TRUE(list->item(row)->text().startsWith(
        QString::fromStdString(millisecondTimeText(pass.startMs).substr(0, 19))));
    const TimeRange shown = window->plot()->range();
    EXPECT_LE(shown.fromMs, pass.startMs);
    EXPECT_GE(shown.toMs, pass.endMs);
    // The shown range may pad the pass but stays under two minutes longer than it.
    EXPECT_LT(shown.span(), pass.durationMs() + 2 * 60'000); // the pass, not its neighbours
    const auto [keys, values] = drawn();
    const test::Records records = mission.expected(kBatteryVoltage, pass.startMs, pass.endMs);
    ASSERT_EQ(keys.size(), records.size());
    EXPECT_EQ(keys.front(), records.front().first);
    EXPECT_EQ(keys.back(), records.back().first);
    // Its boundaries: the shading steps up at its start and down at its end.
    const auto shading = window->plot()->passShading(0)->data();
    const auto start = shading->findBegin(static_cast<double>(pass.startMs), false);
    ASSERT_NE(start, shading->constEnd());
    EXPECT_EQ(start->key, static_cast<double>(pass.startMs));
    EXPECT_EQ(start->value, 1);
    EXPECT_EQ((start + 1)->key, static_cast<double>(pass.endMs));
    EXPECT_EQ((start + 1)->value, 0);
    EXPECT_TRUE(window->plot()->passShading(0)->visible());
    // Over the whole mission the passes stand too close: their edges would wash the records.
    window->plot()->setRange({mission.instants.front(), mission.instants.back()});
    EXPECT_FALSE(window->plot()->passShading(0)->visible());
}

// The start of a pass as its list line begins: "2026-03-01 02:00:00".
QString passStartText(std::int64_t startMs) {
    // The first 19 characters of the time text, date and time of day without what follows.
    return QString::fromStdString(millisecondTimeText(startMs).substr(0, 19));
}

TEST(MissionHistoryPasses, theListSaysItIsComputingThenFillsWithoutAnyChannelCharted) {
    test::TempArchive store;
    test::MissionPlan plan;
    plan.days = 5;
    ASSERT_EQ(store.archive->add(test::makeMission(plan).frames).error, "");
    // Constructed but not shown: the reading of the passes has been requested but not taken.
    MissionHistoryWindow window(store.open(), store.location);
    // A reading is only taken on this thread, which has not looked for one yet.
    EXPECT_TRUE(window.readingPasses());
    ASSERT_EQ(window.passList()->count(), 1);
    EXPECT_EQ(window.passList()->item(0)->text(), "Computing passes…");
    EXPECT_FALSE(window.passList()->item(0)->flags() & Qt::ItemIsSelectable);

    // Showing the window lets the event loop run and the reading be taken.
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.readingPasses(); }, 10000));
    EXPECT_TRUE(window.channels().empty());
    ASSERT_EQ(window.passList()->count(), plan.days * plan.passesPerDay);
    EXPECT_TRUE(window.passList()->item(0)->text().startsWith(
        passStartText(test::frameInstant(plan, plan.days - 1, 2, 0))));
    EXPECT_TRUE(window.passList()->item(14)->text().startsWith(passStartText(plan.startMs)));
    EXPECT_EQ(window.passList()->item(0)->toolTip(), "Heard by mission.kss");
    EXPECT_EQ(window.statusLine()->text(), "Choose channels on the left to chart their history.");
}

TEST_F(MissionHistoryWindowTest, aPassAddedToTheArchiveAppearsAndTheChosenPassStaysChosen) {
    const std::size_t count = static_cast<std::size_t>(plan.days * plan.passesPerDay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->passes().size() == count; }, 10000));
    QListWidget* list = window->passList();
    // Scrolled down to older passes, one of them chosen.
    const int topRow = 10, row = 12;
    // Scrolls so that topRow is the first visible row, which the check below the new pass relies
    // on.
    list->scrollToItem(list->item(topRow), QAbstractItemView::PositionAtTop);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
    ASSERT_EQ(list->currentRow(), row);
    ASSERT_EQ(list->itemAt(0, 0), list->item(topRow));
    const std::int64_t chosenStart = window->passes()[count - 1 - row].startMs;

    // A day after the last pass, a station on the air hears the next one.
    test::MissionPlan later = plan;
    // The added pass falls a day after the last pass of the mission and is heard by a live
    // station's source.
    later.startMs += plan.days * kDayMs;
    later.days = 1;
    later.passesPerDay = 1;
    later.firstIndex = 500000;
    test::Mission next = test::makeMission(later);
    for (ArchiveFrame& frame : next.frames)
        frame.source = "localhost:8001";
    ASSERT_EQ(archive->add(next.frames).error, "");
    // Only the pass count and the list are awaited; no channel is charted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->passes().size() == count + 1; }, 10000));
    EXPECT_TRUE(window->channels().empty());
    ASSERT_EQ(list->count(), static_cast<int>(count + 1));
    EXPECT_TRUE(list->item(0)->text().startsWith(passStartText(later.startMs)));
    EXPECT_EQ(list->item(0)->toolTip(), "Heard by localhost:8001");
    // The pass chosen before is still the one chosen, a row further down, and the list shows
    // what it showed.
    EXPECT_EQ(list->currentRow(), row + 1);
    EXPECT_EQ(window->passes()[count - 1 - row].startMs, chosenStart);
    // The view is kept on the same passes, so the top visible row moves down by the one added
    // above it.
    EXPECT_EQ(list->itemAt(0, 0), list->item(topRow + 1));
}

TEST_F(MissionHistoryWindowTest, passesThatCannotBeReadAreSaid) {
    const std::size_t count = static_cast<std::size_t>(plan.days * plan.passesPerDay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->passes().size() == count; }, 10000));
    // Another program breaks the archive: who heard which frame is gone; the change is marked
    // as a writer marks it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store->location.c_str(), &db), SQLITE_OK);
    // Drops the reception table and raises change_mark, the way a writer marks a change, so the
    // window reads the passes again.
    EXPECT_EQ(sqlite3_exec(db,
                           "DROP TABLE reception;"
                           "UPDATE archive_info SET change_mark = change_mark + 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    QListWidget* list = window->passList();
    // Waits for the list to hold a single row reporting the failure instead of the passes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return list->count() == 1 && list->item(0)->text() == "The passes could not be read";
        },
        10000));
    EXPECT_TRUE(window->passes().empty());
    // The row's tooltip carries the error, which names the missing table.
    EXPECT_TRUE(list->item(0)->toolTip().contains("reception"))
        << list->item(0)->toolTip().toStdString();
    EXPECT_TRUE(window->statusLine()->text().startsWith("The passes could not be read: "))
        << window->statusLine()->text().toStdString();
}

TEST(MissionHistoryPasses, closingWhileThePassesAreReadIsSafe) {
    // 80,000 frames: the reading is still under way when the window goes.
    test::TempArchive store;
    test::MissionPlan plan;
    // 400 days × 5 passes × 40 frames give the 80,000 frames.
    plan.days = 400;
    plan.passesPerDay = 5;
    ASSERT_EQ(store.archive->add(test::makeMission(plan).frames).error, "");
    QWidget parent;
    // Three openings and closings, each while the passes are still being read.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Opened as the menu opens it, closed by the user at once.
        MissionHistoryWindow* window =
            openMissionHistoryWindow(&parent, QString::fromStdString(store.location));
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->readingPasses());
        const QPointer<MissionHistoryWindow> watched(window);
        window->close();
        // Delivers pending deferred deletes; the guarded pointer turning null shows close() led to
        // the window being destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull());
    }
    // Destroyed outright once it has been drawn and taken its events, reading or not.
    {
        // A window on the stack, shown and exposed, is destroyed at the end of the block whether
        // its reading has ended or not.
        MissionHistoryWindow window(store.open(), store.location);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // What a closed window's reader would have handed over reaches nothing.
    QApplication::processEvents();
}

TEST_F(MissionHistoryWindowTest,
       batteryLimitsStepWithTheThresholdsAndTheReadoutNamesARecordBeyond) {
    // After the mission, new thresholds, then a red and a yellow battery voltage.
    const std::int64_t changed = mission.instants.back() + 1000;
    synth::Bytes thresholds = synth::type1Frame(7777777, 7777777);
    // Writes a millivolt value as two little-endian bytes at the given offset.
    const auto put = [](synth::Bytes& frame, std::size_t at, int millivolts) {
        frame[at] = static_cast<std::uint8_t>(millivolts & 0xFF); // little-endian mV
        frame[at + 1] = static_cast<std::uint8_t>(millivolts >> 8);
    };
    put(thresholds, 148, 7400); // Battery Crit Volt
    put(thresholds, 146, 7600); // Battery Safe Volt
    // The red frame reads 7300 mV, below the new 7400; the yellow one 7500 mV, below 7600 but
    // above 7400.
    synth::Bytes red = synth::type2Frame(7777778, 7777778), yellow = synth::type2Frame(7777779, 7);
    put(red, 27, 7300); // Battery Voltage
    put(yellow, 27, 7500);
    // Three late frames a second apart, thresholds first, all from one source.
    const std::vector<ArchiveFrame> late{
        {thresholds, millisecondTimeText(changed), "late.kss", changed},
        {red, millisecondTimeText(changed + 1000), "late.kss", changed + 1000},
        {yellow, millisecondTimeText(changed + 2000), "late.kss", changed + 2000}};
    ASSERT_EQ(archive->add(late).error, "");
    window->setChannels({kBatteryVoltage});
    // The thresholds are read with the passes: the late frames close the last pass.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !window->passes().empty() && window->passes().back().endMs == changed + 2000;
        },
        10000));
    const auto& lines = window->plot()->limitGraphs(0);
    ASSERT_EQ(lines.size(), 2u); // red and yellow, both low
    const auto redLine = lines[0]->data();
    // On the red line the first point at or after the change is its step to 7400 mV.
    const auto step = redLine->findBegin(static_cast<double>(changed), false);
    ASSERT_NE(step, redLine->constEnd());
    EXPECT_EQ(step->key, static_cast<double>(changed));
    EXPECT_EQ(step->value, 7400);
    EXPECT_EQ((step - 1)->value, 0); // the generator's frames carry 0 mV
    // The yellow line steps to 7600 mV at the same instant.
    EXPECT_EQ(lines[1]->data()->findBegin(static_cast<double>(changed), false)->value, 7600);

    const ChannelHistory& history = window->histories().front();
    const std::size_t last = history.samples.size() - 1;
    // 7300 mV is below the critical 7400: red; 7500 mV only below the safe 7600: yellow.
    EXPECT_EQ(window->plot()->recordNote(0, history.samples[last - 1]),
              "RED: below Battery Crit Volt 7400 mV");
    EXPECT_EQ(window->plot()->recordNote(0, history.samples[last]),
              "YELLOW: below Battery Safe Volt 7600 mV");
    // A record as low before the change was judged by the thresholds of its time.
    std::size_t before = last - 2;
    while (before > 0 && history.samples[before].value >= 7400)
        --before;
    ASSERT_LT(history.samples[before].value, 7400);
    EXPECT_EQ(window->plot()->recordNote(0, history.samples[before]), "");
}

TEST_F(MissionHistoryWindowTest, limitLinesInASharedPaneCarryTheirChannelsName) {
    limits = limitsOf("[Temperature 1]\nyellow_high = 20\nred_high = 30\n"
                      "[Temperature 2]\nred_low = 4\nred_high = 30\n");
    open(plan);
    // The four temperatures share a pane, so each limit line's label must say whose it is.
    window->setChannels({kTemperature1, kTemperature1 + 1, kTemperature1 + 2, kTemperature1 + 3});
    window->plot()->plot()->replot();
    window->plot()->setRange(window->plot()->range()); // the labels placed in the laid-out panes
    const auto texts = [&](std::size_t k) {
        QStringList out;
        for (QCPItemText* label : window->plot()->limitLabels(k))
            out << label->text();
        return out;
    };
    EXPECT_EQ(texts(0), QStringList({"Temperature 1 yellow high", "Temperature 1 red high"}));
    EXPECT_EQ(texts(1), QStringList({"Temperature 2 red low", "Temperature 2 red high"}));
    // Temperature 3 has no limits of its own, so no labels.
    EXPECT_TRUE(texts(2).isEmpty()); // no limits of its own
    // Each name stands at its line's height at the right edge; the two at 30 C one above the
    // other, never over each other.
    const auto& t1 = window->plot()->limitLabels(0);
    const auto& t2 = window->plot()->limitLabels(1);
    for (QCPItemText* label : {t1[0], t1[1], t2[0], t2[1]})
        EXPECT_TRUE(label->visible()) << label->text().toStdString();
    // A label stands at its line's value: 20 C yellow for Temperature 1, 4 C red low for
    // Temperature 2.
    EXPECT_EQ(t1[0]->position->value(), 20);
    EXPECT_EQ(t2[0]->position->value(), 4);
    const auto box = [](QCPItemText* label) {
        return QRectF(label->topLeft->pixelPosition(), label->bottomRight->pixelPosition());
    };
    // The two red highs at 30 C must not overlap; at least one of them still stands exactly at 30.
    EXPECT_FALSE(box(t1[1]).intersects(box(t2[1])));
    EXPECT_TRUE(t1[1]->position->value() == 30 || t2[1]->position->value() == 30);
    // The red line lies over the dotted grid, in whole pixels.
    for (QCPGraph* line : window->plot()->limitGraphs(0)) {
        // Limit lines lie above the grid layer and are drawn without antialiasing.
        EXPECT_GT(line->layer()->index(), plot()->layer("grid")->index());
        EXPECT_FALSE(line->antialiased());
    }

    // In a pane of its own the lines are the channel's: no names.
    window->setChannels({kTemperature1, kBatteryVoltage});
    EXPECT_EQ(window->plot()->limitGraphs(0).size(), 2u);
    EXPECT_TRUE(window->plot()->limitLabels(0).empty());
}

TEST_F(MissionHistoryWindowTest, pointsBeyondALimitTakeItsColourAndLastPassKeepsItInView) {
    limits = limitsOf("[Temperature 1]\nyellow_high = 25\nred_high = 30\n");
    open(plan);
    // A day after the mission a pass of 40, 27 and 20 C; a day later one entirely at 40 C.
    const std::int64_t first = mission.instants.back() + kDayMs;
    const std::int64_t second = first + kDayMs;
    const double celsius[] = {40, 27, 20};
    std::vector<ArchiveFrame> late;
    // Twelve frames 15 s apart; cycling three values gives four frames of each.
    for (int i = 0; i < 12; ++i) {
        const std::int64_t at = first + i * 15'000;
        late.push_back({test::batteryFrame(7600, static_cast<int>(celsius[i % 3]), 900000 + i),
                        millisecondTimeText(at), "late.kss", at});
    }
    for (int i = 0; i < 12; ++i) {
        const std::int64_t at = second + i * 15'000;
        late.push_back(
            {test::batteryFrame(7600, 40, 910000 + i), millisecondTimeText(at), "late.kss", at});
    }
    ASSERT_EQ(archive->add(late).error, "");
    window->setChannels({kTemperature1});
    const auto& lines = window->plot()->limitGraphs(0);
    ASSERT_EQ(lines.size(), 2u); // yellow high, red high

    // A range from a minute before the first late pass to its twelfth frame's slot, so only that
    // pass is in view.
    window->plot()->setRange({first - 60'000, first + 12 * 15'000});
    struct Case {
        LimitLevel level;
        double value;
        QColor colour; // of the limit's line
    };
    // Values beyond red take the red line's colour (lines[1]), those beyond yellow only take the
    // yellow one's (lines[0]); 20 C is beyond neither.
    const Case cases[] = {{LimitLevel::red, 40, lines[1]->pen().color()},
                          {LimitLevel::yellow, 27, lines[0]->pen().color()}};
    for (const Case& c : cases) {
        QCPGraph* marks = window->plot()->beyondLimitGraph(0, c.level);
        std::vector<double> keys;
        for (const auto& point : *marks->data()) {
            keys.push_back(point.key);
            EXPECT_EQ(point.value, c.value);
        }
        std::vector<double> expected;
        // The instants whose value matches the case, in order: four for 40 C and four for 27 C.
        for (int i = 0; i < 12; ++i)
            if (celsius[i % 3] == c.value)
                expected.push_back(static_cast<double>(first + i * 15'000));
        EXPECT_EQ(keys, expected) << c.value;
        EXPECT_EQ(marks->scatterStyle().shape(), QCPScatterStyle::ssDisc); // filled with its pen
        EXPECT_EQ(marks->scatterStyle().pen().color(), c.colour) << c.value;
    }

    // The last pass is all beyond the red limit: the axis still shows the limit.
    window->showPreset(RangePreset::LastPass);
    // The last pass is the second late pass, at least half a day after the first.
    ASSERT_GE(window->plot()->range().fromMs, first + kDayMs / 2);
    const QCPRange shown = window->plot()->valueAxis(0)->range();
    EXPECT_TRUE(shown.contains(40));
    // The value axis covers the data at 40 C and also the red limit at 30 C.
    EXPECT_TRUE(shown.contains(30)) << shown.lower << " " << shown.upper;
    // All twelve records of that pass are marked red.
    EXPECT_EQ(window->plot()->beyondLimitGraph(0, LimitLevel::red)->data()->size(), 12);
}

TEST_F(MissionHistoryWindowTest, aChosenPassIsNoLongerHighlightedOnceAPresetShowsAnotherRange) {
    window->setChannels({kBatteryVoltage});
    const std::size_t count = static_cast<std::size_t>(plan.days * plan.passesPerDay);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->passes().size() == count; }, 10000));
    QListWidget* list = window->passList();
    const int row = 3;
    const auto choose = [&] {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    };
    // The range the window shows for the chosen pass, computed with passRange.
    const TimeRange passShown = passRange(window->passes()[count - 1 - row]);
    for (const RangePreset preset :
         {RangePreset::All, RangePreset::LastPass, RangePreset::Day, RangePreset::Week}) {
        // Each preset is tried from a freshly chosen pass; afterwards the range differs and the
        // list has neither a current row nor a selection.
        choose();
        ASSERT_EQ(list->currentRow(), row);
        ASSERT_EQ(window->plot()->range(), passShown);
        QTest::mouseClick(window->presetButton(preset), Qt::LeftButton);
        EXPECT_NE(window->plot()->range(), passShown);
        EXPECT_EQ(list->currentRow(), -1) << static_cast<int>(preset);
        EXPECT_TRUE(list->selectedItems().isEmpty()) << static_cast<int>(preset);
    }
    // Chosen again, the same pass is shown again.
    choose();
    // Choosing the same row again shows the pass again after the selection was cleared.
    EXPECT_EQ(window->plot()->range(), passShown);
}

TEST(MissionHistoryMenu, aMissingArchiveIsSaidAndNeverCreated) {
    test::TempDir dir;
    QWidget parent;
    // A file in a directory that does not exist.
    const std::string typo = dir.file("typo/archve.sqlite");
    EXPECT_EQ(openMissionHistoryWindow(&parent, QString::fromStdString(typo), {}), nullptr);
    const auto boxes = parent.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    // The message box names the path given.
    EXPECT_TRUE(boxes[0]->text().contains(QString::fromStdString(typo)))
        << boxes[0]->text().toStdString();
    // The missing directory must not have been created by the attempt.
    EXPECT_FALSE(std::filesystem::exists(dir.file("typo")));
}

} // namespace
} // namespace tq3
