// The next-pass line: when the satellite comes over the station and how high it rises, from the
// station's place in conf.ini and the satellite's element set where an update keeps it.
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "decoding/date_time.h"
#include "orbit/pass_prediction.h"
#include "orbit/two_line_elements.h"
#include "tests/scoped_environment.h"
#include "tests/window/window_fixture.h"
#include "window/bottom_line.h"
#include "window/next_pass.h"

namespace tq3 {
namespace {

// One minute in milliseconds. Adding it to the first pass's aosMs puts the clock inside that pass,
// so the line must report the pass as under way.
constexpr std::int64_t kMinuteMs = 60'000;

// 2026-12-14 hh:mm:ss UTC in ms.
std::int64_t at(int hour, int minute, int second = 0) {
    // Hours, minutes and seconds are folded into seconds in int arithmetic, at most 86,399, before
    // the 1000LL widens the product to 64 bits. For example, at(12, 41, 10) is (761 * 60 + 10) *
    // 1000 = 45,670,000 ms after the day's start.
    return 1797206400000 + ((hour * 60 + minute) * 60 + second) * 1000LL;
}

TEST(NextPassText, saysWhenTheNextPassComesHowHighAndWhenAPassUnderWayEnds) {
    // The first two times of each pass bound it. The cases below show that a pass counts as under
    // way from its first time, inclusive, up to its second time, exclusive. The elevations 44.6
    // and 12.4 appear rounded to 45° and 12°.
    const std::vector<PredictedPass> passes{
        {at(12, 41, 10), at(12, 51, 40), at(12, 46, 0), 44.6, 10, 200},
        {at(14, 20, 5), at(14, 30, 0), at(14, 25, 0), 12.4, 300, 80},
    };
    // Each now sits at an edge. At 12:18:00 the pass is 23 min 10 s off and shows "in 23 min", so
    // part minutes drop. At exactly 12:51:40 the first pass is over and the second is 1 h 28 min
    // 25 s ahead. At 14:19:30 it is under a minute off, so "<1 min". After the last end nothing is
    // left, which is reported against the 24 h horizon.
    const struct {
        std::int64_t now;
        const char* text;
    } cases[] = {
        {at(12, 18, 0), "next pass 12:41 UTC, in 23 min, max 45°"},
        {at(12, 41, 10), "pass now, LOS 12:51 UTC, max 45°"},
        {at(12, 51, 39), "pass now, LOS 12:51 UTC, max 45°"},
        {at(12, 51, 40), "next pass 14:20 UTC, in 1 h 28 min, max 12°"},
        {at(14, 19, 30), "next pass 14:20 UTC, in <1 min, max 12°"},
        {at(14, 30, 0), "no pass in the next 24 h"},
    };
    // Streaming the time text names the failing case in the output.
    for (const auto& c : cases)
        EXPECT_EQ(nextPassText(passes, c.now).toStdString(), c.text) << millisecondTimeText(c.now);
}

// TQ-3's element set of 2026-12-13 12:17 UTC (epoch day 347.51234567).
constexpr const char* kElementSet =
    "TQ-3\n"
    "1 99999U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9995\n"
    "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265019\n";
// This must stay in step with kStationConf. predicted() uses this place directly while the window
// reads it from conf.ini, so the two texts agree only while both give the same latitude, longitude
// and altitude.
const GroundStation kStation{48.2, 16.37, 200};
constexpr const char* kStationConf = "NORAD_ID=99999\r\nLATITUDE=48.2\r\nLONGITUDE=16.37\r\n"
                                     "ALTITUDE=200\r\n";

// Points the XDG data and config variables into a per-test temporary folder. Element sets written
// under tq3/tle are therefore seen by the window and never touch the user's folders.
class NextPassWindow : public test::WindowTest {
protected:
    void SetUp() override {
        environment.set("XDG_DATA_HOME", data.path().string());
        environment.set("XDG_CONFIG_HOME", data.file("config"));
    }
    // The set is stored as tq3/tle/<id>.tle, with the id matching NORAD_ID in kStationConf.
    // Without an argument, kElementSet is written.
    void writeElementSet(const std::string& text = kElementSet) {
        std::filesystem::create_directories(data.path() / "tq3" / "tle");
        data.write("tq3/tle/99999.tle", text);
    }
    std::int64_t now() const { return clock->now().time_since_epoch().count(); }
    // The passes of the next day as the test predicts them itself.
    std::vector<PredictedPass> predicted() const {
        const ElementSetFile file = readTwoLineElements(kElementSet);
        std::string error;
        const auto orbit = Sgp4::create(file.sets.at(0), error);
        EXPECT_TRUE(orbit) << error;
        std::vector<PredictedPass> passes;
        // A failure here only marks the test as failed; whatever passes were filled are still
        // returned. Callers therefore assert non-emptiness themselves.
        EXPECT_TRUE(
            predictPasses(*orbit, kStation, now(), now() + kNextPassHorizonMs, 0.0, passes, error))
            << error;
        return passes;
    }
    QLabel* line() const { return window->nextPass().label(); }

    test::TempDir data;
    // Declared after data, so it is destroyed first: the variables are restored before the
    // temporary folder goes.
    test::ScopedEnvironment environment;
};

TEST_F(NextPassWindow, showsTheNextPassOverTheStationThenThePassUnderWay) {
    writeElementSet();
    // The clock is set before makeWindow, so the line built with the window is computed at this
    // time.
    clock->text = "2026-12-13 15:05:55.250";
    makeWindow(kStationConf);
    const std::vector<PredictedPass> passes = predicted();
    ASSERT_FALSE(passes.empty());
    EXPECT_TRUE(line()->isVisibleTo(window.get()));
    EXPECT_EQ(line()->text(), nextPassText(passes, now()));
    EXPECT_TRUE(line()->text().startsWith("next pass ")) << line()->text().toStdString();
    // Readable at the window's own size: the whole line shows beside a status line that keeps
    // most of its room.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The label is at least as wide as its text, the status line keeps 250 px or more, and the
    // label ends at or left of the record counter's left edge in window coordinates.
    EXPECT_GE(line()->width(), line()->fontMetrics().horizontalAdvance(line()->text()));
    EXPECT_GE(window->statusLine()->width(), 250);
    EXPECT_LE(line()->geometry().right(),
              window->recordCounter()->mapTo(window.get(), QPoint()).x());

    // A minute into the first pass.
    clock->text = millisecondTimeText(passes.front().aosMs + kMinuteMs).substr(0, 23);
    // The refresh is called directly; the test does not wait for any timer.
    window->nextPass().refresh();
    // substr(11, 5) takes hh:mm from the time text, and lround gives the rounded elevation the
    // line shows.
    EXPECT_EQ(line()->text().toStdString(),
              "pass now, LOS " + millisecondTimeText(passes.front().losMs).substr(11, 5) +
                  " UTC, max " + std::to_string(std::lround(passes.front().maxElevationDeg)) + "°");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(NextPassWindow, withoutPlaceOrElementSetTheLineSaysLittleAndNoBoxOpens) {
    // Without NORAD_ID, or without the station's place, the line is hidden. Without a file, the
    // line names the id and the update command. With the clock 30 days after the set's epoch, the
    // line shows a text ending in the set's age.
    const struct {
        const char* conf;
        bool elementSet;
        const char* clock;
        const char* text; // empty: the line is hidden
    } cases[] = {
        {"NORAD_ID=99999\r\n", true, "2026-12-13 15:05:55.250", ""},
        {"LATITUDE=48.2\r\nLONGITUDE=16.37\r\n", true, "2026-12-13 15:05:55.250", ""},
        {kStationConf, false, "2026-12-13 15:05:55.250",
         "no element set for 99999: tq3-cli tle update"},
        {kStationConf, true, "2027-01-12 15:05:55.250", " (set 30 days old)"},
    };
    for (const auto& c : cases) {
        // Each case starts without the tq3 folder, so an element set written for an earlier case
        // cannot be seen.
        std::filesystem::remove_all(data.path() / "tq3");
        if (c.elementSet) writeElementSet();
        clock->text = c.clock;
        messages.clear();
        makeWindow(std::string(c.conf));
        const std::string text = line()->text().toStdString();
        // The expected text's first character picks the check: empty means hidden, a leading space
        // means the text is only a suffix, and anything else must match exactly.
        if (*c.text == '\0') {
            EXPECT_FALSE(line()->isVisibleTo(window.get())) << c.conf;
            EXPECT_EQ(text, "");
        } else if (*c.text == ' ') {
            // A stale set still predicts, and says how old it is.
            EXPECT_TRUE(text.starts_with("next pass ") || text.starts_with("pass now"));
            EXPECT_TRUE(text.ends_with(c.text)) << text;
            EXPECT_NE(line()->toolTip().indexOf("30 days old: tq3-cli tle update"), -1)
                << line()->toolTip().toStdString();
        } else {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_TRUE(messages.isEmpty()) << c.conf;
        // The window is reset, so the next makeWindow builds a fresh one that reads that case's
        // conf.
        window.reset();
    }
}

// The set appears only after the window is built. Writing it and calling refresh alone changes the
// line, so the file is read again at refresh.
TEST_F(NextPassWindow, anUpdatedElementSetIsReadAtTheNextRefresh) {
    clock->text = "2026-12-13 15:05:55.250";
    makeWindow(kStationConf);
    EXPECT_EQ(line()->text(), "no element set for 99999: tq3-cli tle update");
    writeElementSet();
    window->nextPass().refresh();
    EXPECT_EQ(line()->text(), nextPassText(predicted(), now()));
}

} // namespace
} // namespace tq3
