// Predicted passes in the history: shaded from AOS to LOS behind the records, and in the pass
// list beside the heard ones, the missed ones marked.
#include <QListWidget>
#include <QTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "decoding/date_time.h"
#include "mission_history/mission_history_plot.h"
#include "mission_history/mission_history_window.h"
#include "mission_history/pass_forecast.h"
#include "monitoring/pass_comparison.h"
#include "orbit/two_line_elements.h"
#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"
#include "tests/mission_history/temp_archive.h"

namespace tq3 {
namespace {

// Instants in these tests are milliseconds, so these scale minutes and hours into that unit.
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;

// Builds a prediction whose culmination instant lies halfway between AOS and LOS; the two trailing
// fields are fixed at 0 and 180, and the checks in this file read only AOS, LOS and
// maxElevationDeg.
PredictedPass predictedPass(std::int64_t aosMs, std::int64_t losMs, double maxDeg) {
    return {aosMs, losMs, (aosMs + losMs) / 2, maxDeg, 0, 180};
}
// A heard pass of three type-1 frames from the single source "live", which is what the captions "3
// frames, 1 source" below expect.
Pass heardPass(std::int64_t startMs, std::int64_t endMs) {
    Pass pass;
    pass.startMs = startMs;
    pass.endMs = endMs;
    pass.type1Frames = 3;
    pass.sources = {"live"};
    return pass;
}

// passRows gives its rows oldest first here: a heard pass with no prediction, a heard pass joined
// to the prediction it overlaps, then a prediction that ended unheard; the prediction before the
// first heard pass and the one still under way give no row.
TEST(PassRows, heardPassesTakeTheirPredictionsAndUnheardOnesThatEndedAreMissed) {
    const std::int64_t t = 1797206400000; // 2026-12-14 00:00 UTC
    const std::vector<PredictedPass> predicted{
        predictedPass(t + 1 * kHourMs, t + 1 * kHourMs + 9 * kMinuteMs, 5.2),   // before listening
        predictedPass(t + 3 * kHourMs, t + 3 * kHourMs + 10 * kMinuteMs, 44.6), // heard
        predictedPass(t + 5 * kHourMs, t + 5 * kHourMs + 8 * kMinuteMs, 33.7),  // missed
        predictedPass(t + 7 * kHourMs, t + 7 * kHourMs + 10 * kMinuteMs, 71.0), // under way
    };
    // The first heard pass at t+2 h comes after the t+1 h prediction has ended, so that prediction
    // counts as before listening, not as missed.
    const std::vector<Pass> heard{
        heardPass(t + 2 * kHourMs, t + 2 * kHourMs + 5 * kMinuteMs), // none predicted
        heardPass(t + 3 * kHourMs + kMinuteMs, t + 3 * kHourMs + 8 * kMinuteMs),
    };
    // Two minutes into the prediction that starts at t+7 h, so its LOS is still ahead and it
    // cannot be missed yet.
    const std::int64_t now = t + 7 * kHourMs + 2 * kMinuteMs;
    const std::vector<PassRow> rows = passRows(heard, predicted, now);
    // Per row: the index into heard, the predicted maximum elevation when a prediction is
    // attached, and the caption; captions round the elevation (44.6 to 45, 33.7 to 34), and a
    // missed row says "missed" where a heard one gives frames and sources.
    const struct {
        std::optional<std::size_t> heard;
        std::optional<double> maxDeg;
        const char* caption;
    } expected[] = {
        {0, std::nullopt, "2026-12-14 02:00:00-02:05:00\n3 frames, 1 source"},
        {1, 44.6, "2026-12-14 03:01:00-03:08:00\n3 frames, 1 source, max 45°"},
        {std::nullopt, 33.7, "2026-12-14 05:00:00-05:08:00\nmissed, max 34°"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].heard, expected[i].heard) << i;
        EXPECT_EQ(rows[i].predicted.has_value(), expected[i].maxDeg.has_value()) << i;
        if (rows[i].predicted) {
            EXPECT_EQ(rows[i].predicted->maxElevationDeg, *expected[i].maxDeg);
        }
        // The caption needs the heard list because a row holds only an index into it.
        EXPECT_EQ(passRowCaption(rows[i], heard), expected[i].caption) << i;
    }
    // Nothing heard yet: nothing was listening, nothing is missed.
    EXPECT_TRUE(passRows({}, predicted, now).empty());
}

// TQ-3's element set of 2026-12-13 12:17 UTC.
constexpr const char* kElementSet =
    "TQ-3\n"
    "1 99999U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9995\n"
    "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265019\n";

TEST(PredictedPassHistory, missedPassesAreListedAndEveryPredictedPassIsShaded) {
    test::TempArchive store;
    // The element set goes into a file because ForecastPlace names the file the window reads, with
    // the number 99999 that the set carries.
    const std::string elementSet = store.dir.write("99999.tle", std::string(kElementSet));
    ForecastPlace place{elementSet, 99999, {48.2, 16.37, 200}};
    // The passes of the day after the epoch, as the test predicts them itself.
    const TwoLineElements elements = readTwoLineElements(kElementSet).sets.at(0);
    std::string error;
    const auto orbit = Sgp4::create(elements, error);
    ASSERT_TRUE(orbit) << error;
    std::vector<PredictedPass> day;
    // Propagated over the 24 hours from the epoch, with 0 degrees as the lowest elevation; three
    // passes give one before listening, one heard and one missed.
    ASSERT_TRUE(predictPasses(*orbit, place.station, elements.epochMs,
                              elements.epochMs + 24 * kHourMs, 0.0, day, error))
        << error;
    ASSERT_GE(day.size(), 3u);
    // The second pass heard, frames a quarter minute apart inside it; the third missed.
    std::vector<ArchiveFrame> frames;
    // Records run every 15 s from 30 s after AOS to 30 s before LOS, so all of them lie strictly
    // inside day[1] and form a single heard pass.
    for (std::int64_t ms = day[1].aosMs + 30'000; ms < day[1].losMs - 30'000; ms += 15'000) {
        ArchiveFrame& frame = frames.emplace_back();
        // Both generator arguments follow the running count, so no two frames are alike.
        frame.ax25 = synth::type1Frame(static_cast<std::uint32_t>(frames.size()),
                                       static_cast<int>(frames.size()));
        frame.rxText = numericTimestampText(static_cast<std::uint64_t>(ms));
        frame.source = "live";
        frame.instantMs = ms;
    }
    ASSERT_EQ(store.archive->add(frames).error, "");

    MissionHistoryOptions options;
    options.forecast = place;
    // One minute after the LOS of day[2], so that pass has ended without a reception and is listed
    // as missed.
    const std::int64_t now = day[2].losMs + kMinuteMs;
    options.nowMs = [now] { return now; };
    // The window gets its own connection from store.open(); passes are read and predicted in the
    // background, so qWaitFor polls for up to 10 s until both have finished.
    MissionHistoryWindow window(store.open(), store.location, std::move(options));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window.readingPasses() && !window.predictingPasses(); }, 10000));

    // The window predicts the same passes over a longer stretch: the same to well under a second.
    const auto predictedByWindow = [&window](const PredictedPass& pass) {
        // A prediction of the window counts as the test's own when both AOS and LOS lie within 500
        // ms; when none does, the EXPECT fails and the test's own pass is returned so the checks
        // below still run.
        const auto at = std::ranges::find_if(window.predictedPasses(), [&pass](const auto& p) {
            return std::abs(p.aosMs - pass.aosMs) < 500 && std::abs(p.losMs - pass.losMs) < 500;
        });
        EXPECT_NE(at, window.predictedPasses().end());
        return at == window.predictedPasses().end() ? pass : *at;
    };
    const PredictedPass heard = predictedByWindow(day[1]);
    const PredictedPass missed = predictedByWindow(day[2]);
    QListWidget* list = window.passList();
    // Only two rows: day[0] and every earlier prediction come before the first heard record, so
    // none of them is missed.
    ASSERT_EQ(list->count(), 2);
    const auto maxText = [](const PredictedPass& pass) {
        return QString("max %1°").arg(std::lround(pass.maxElevationDeg));
    };
    // Newest first: the missed pass, then the heard one with its predicted height.
    EXPECT_TRUE(list->item(0)->text().startsWith(
        QString::fromStdString(millisecondTimeText(missed.aosMs).substr(0, 19))));
    EXPECT_TRUE(list->item(0)->text().endsWith("\nmissed, " + maxText(missed)))
        << list->item(0)->text().toStdString();
    EXPECT_TRUE(list->item(1)->text().endsWith(QString(" frames, 1 source, ") + maxText(heard)))
        << list->item(1)->text().toStdString();
    EXPECT_NE(list->item(0)->foreground().color(), list->item(1)->foreground().color());

    // Every predicted pass of the trusted stretch shaded from its AOS to its LOS.
    const auto shading = window.plot()->predictedShading(0)->data();
    for (const PredictedPass& pass : {heard, missed}) {
        const auto start = shading->findBegin(static_cast<double>(pass.aosMs), false);
        ASSERT_NE(start, shading->constEnd());
        EXPECT_EQ(start->key, static_cast<double>(pass.aosMs));
        EXPECT_EQ(start->value, 1);
        EXPECT_EQ((start + 1)->key, static_cast<double>(pass.losMs));
        EXPECT_EQ((start + 1)->value, 0);
    }
    // The predictions of the window reach back at least 13 days before the element epoch, further
    // than the day the test predicted itself.
    EXPECT_LE(window.predictedPasses().front().aosMs, elements.epochMs - 13 * 24 * kHourMs);

    // Choosing the missed pass shows its stretch, the band alone.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    const TimeRange shown = window.plot()->range();
    EXPECT_LE(shown.fromMs, missed.aosMs);
    EXPECT_GE(shown.toMs, missed.losMs);
    EXPECT_LT(shown.span(), missed.losMs - missed.aosMs + 3 * kMinuteMs);
    EXPECT_TRUE(window.plot()->predictedShading(0)->visible());
    // The heard pass chosen in turn: the list knows it by its row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    // Row 1 leads to passes().at(0): the range starts at or before that pass and ends before the
    // missed pass begins.
    EXPECT_LE(window.plot()->range().fromMs, window.passes().at(0).startMs);
    EXPECT_LT(window.plot()->range().toMs, missed.aosMs);
}

TEST(PredictedPassHistory, anElementSetThatCannotBeReadLeavesTheHeardPassesAndSaysWhy) {
    test::TempArchive store;
    std::vector<ArchiveFrame> frames(1);
    frames[0].ax25 = synth::type1Frame(1, 1);
    frames[0].rxText = numericTimestampText(1797206400000ULL);
    frames[0].source = "live";
    frames[0].instantMs = 1797206400000;
    ASSERT_EQ(store.archive->add(frames).error, "");
    MissionHistoryOptions options;
    // dir.file only names a path; absent.tle is never written, so the element set cannot be read.
    options.forecast = ForecastPlace{store.dir.file("absent.tle"), 99999, {48.2, 16.37, 200}};
    options.nowMs = [] { return 1797206400000 + kHourMs; };
    MissionHistoryWindow window(store.open(), store.location, std::move(options));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window.readingPasses() && !window.predictingPasses(); }, 10000));
    ASSERT_EQ(window.passList()->count(), 1);
    // A single reception makes a pass whose start and end are equal, counted as "1 frame" in the
    // singular; with no prediction the caption carries no maximum elevation.
    EXPECT_EQ(window.passList()->item(0)->text(),
              "2026-12-14 00:00:00-00:00:00\n1 frame, 1 source");
    // The status line keeps its own text and appends why there are no predicted passes.
    EXPECT_TRUE(window.statusLine()->text().endsWith(
        "; no predicted passes: no element set for 99999: tq3-cli tle update"))
        << window.statusLine()->text().toStdString();
}

} // namespace
} // namespace tq3
