// Element sets as files give them, the faults a reader must name, and the sets SGP4 refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orbit/sgp4.h"

using namespace tq3;

namespace {

// The satellite's sample set (samples/tq3.tle), lines with valid checksums.
const std::string kLine1 = "1 99999U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9995";
const std::string kLine2 = "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265019";
constexpr std::int64_t kEpochMs = 1797164266666; // 2026-12-13 12:17:46.666 UTC
// Ages and offsets in the age-warning test are counted in whole days of these milliseconds.
constexpr std::int64_t kDayMs = 86'400'000;

} // namespace

TEST(ElementSets, twoAndThreeLineFormsAreReadWithTheirEpochs) {
    struct Case {
        std::string text;
        const char* name;
        int noradId;
        int epochYear;
        std::int64_t epochMs;
    };
    // The year cases change only the epoch field, with the checksum adjusted to match. For
    // example, 26347 becomes 56347, which adds 3 to the digit sum, so the checksum goes from 5 to
    // 8.
    for (const Case& c : {
             Case{"TQ-3\r\n" + kLine1 + "\r\n" + kLine2 + "\r\n", "TQ-3", 99999, 2026, kEpochMs},
             Case{"0 TQ-3  \n" + kLine1 + "\n" + kLine2, "TQ-3", 99999, 2026, kEpochMs},
             // Two-digit years: 57 to 99 are 19xx, the others 20xx.
             Case{"1 99999U 22010A   56347.51234567  .00001234  00000-0  61234-4 0  9998\n" +
                      kLine2,
                  "", 99999, 2056, 2743849066666},
             Case{"1 99999U 22010A   57001.01234567  .00001234  00000-0  61234-4 0  9991\n" +
                      kLine2,
                  "", 99999, 1957, -410226133334},
             // Catalogue numbers from 100000 on lead with a letter.
             Case{"\n1 A0042U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9996\n"
                  "2 A0042  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265010\n\n",
                  "", 100042, 2026, kEpochMs},
         }) {
        // Any failure inside this iteration then reports the text that caused it.
        SCOPED_TRACE(c.text);
        const ElementSetFile file = readTwoLineElements(c.text);
        // The message is built only when the assertion fails, and at that point problems is not
        // empty, so front() has an element to read.
        ASSERT_TRUE(file.problems.empty()) << file.problems.front().message;
        ASSERT_EQ(file.sets.size(), 1u);
        const TwoLineElements& set = file.sets.front();
        EXPECT_EQ(set.name, c.name);
        EXPECT_EQ(set.noradId, c.noradId);
        EXPECT_EQ(set.epochYear, c.epochYear);
        EXPECT_EQ(set.epochMs, c.epochMs);
        EXPECT_EQ(set.line2.size(), 69u);
    }
    const TwoLineElements set = readTwoLineElements(kLine1 + "\n" + kLine2).sets.at(0);
    // The exponent fields carry an implied leading decimal point. "00000-0" reads as 0 and
    // "61234-4" as 0.61234e-4.
    EXPECT_DOUBLE_EQ(set.epochDays, 347.51234567);
    EXPECT_DOUBLE_EQ(set.meanMotionDot, 0.00001234);
    EXPECT_DOUBLE_EQ(set.meanMotionDdot, 0.0);
    EXPECT_DOUBLE_EQ(set.bstar, 0.61234e-4);
    EXPECT_DOUBLE_EQ(set.inclinationDeg, 97.489);
    EXPECT_DOUBLE_EQ(set.raanDeg, 123.4567);
    EXPECT_DOUBLE_EQ(set.eccentricity, 0.0012345);
    EXPECT_DOUBLE_EQ(set.argumentOfPerigeeDeg, 87.6543);
    EXPECT_DOUBLE_EQ(set.meanAnomalyDeg, 272.6123);
    EXPECT_DOUBLE_EQ(set.meanMotion, 15.13712345);
    // Only columns 64-68 form the revolution number; the trailing 9 is the checksum and is not
    // part of it.
    EXPECT_EQ(set.revolution, 26501);
    // This matches 1440 minutes divided by 15.13712345 revolutions a day, which is about 95.13.
    EXPECT_NEAR(set.periodMinutes(), 95.13, 0.01);
}

TEST(ElementSets, faultyLinesAreNamedByNumberAndTheOtherSetsStillRead) {
    // A complete, valid named set follows each fault. setsRead therefore shows whether the reader
    // resumes after the faulty lines. Line numbers count from 1 over the whole text, and a number
    // in parentheses names the earlier line the fault refers to.
    const std::string next = "TQ-3\n" + kLine1 + "\n" + kLine2 + "\n";
    struct Case {
        std::string text;
        int line;
        const char* message;
        std::size_t setsRead;
    };
    for (const Case& c : {
             Case{kLine1.substr(0, 68) + "4\n" + kLine2 + "\n" + next, 1,
                  "line 1: checksum 4, expected 5", 1},
             Case{"TQ-3\n" + kLine1 + "\n", 2,
                  "line 2: line 2 of an element set missing after its line 1 (line 2)", 0},
             Case{kLine1 + "\n" + next, 2,
                  "line 2: line 2 of an element set missing after its line 1 (line 1)", 1},
             Case{kLine1 +
                      "\n2 99998  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265018\n" +
                      next,
                  2, "line 2: satellite 99998, but line 1 (line 1) is of satellite 99999", 1},
             Case{next + kLine1 + "\n" + kLine2.substr(0, 68) + "\n", 5,
                  "line 5: 68 columns, line 2 of an element set has 69", 1},
             Case{kLine1 +
                      "\n2 99999  97.4x90 123.4567 0012345  87.6543 272.6123 15.13712345265011\n",
                  2, "line 2: columns 9-16 (inclination) unreadable", 0},
             // One blank too many before the node, one too few after it: the same digits.
             Case{kLine1 +
                      "\n2 99999  97.4890  123.4567 0012345 87.6543 272.6123 15.13712345265019\n",
                  2, "line 2: column 26 is not blank: the fields are out of their columns", 0},
             Case{kLine2 + "\n" + next, 1, "line 1: line 2 of an element set without its line 1",
                  1},
             Case{kLine1 + "\n" + kLine2 + "\n\nTQ-4\n", 4,
                  "line 4: the title 'TQ-4' is followed by no element set", 1},
             // An answer that is no element set file: its text shown short and harmless.
             Case{
                 "<html>\x1b[31m<body>Service unavailable, please try again in a few "
                 "minutes</body>\n",
                 1,
                 "line 1: the title '<html>?[31m<body>Service unavailable, plea...' is followed by "
                 "no element set",
                 0},
             Case{"TQ-3\nTQ-4\n" + kLine1 + "\n" + kLine2 + "\n", 2,
                  "line 2: line 1 of an element set missing after the title 'TQ-3' (line 1)", 1},
         }) {
        SCOPED_TRACE(c.text);
        const ElementSetFile file = readTwoLineElements(c.text);
        // Exactly one problem is expected per case: the fault is reported once, and the valid set
        // that follows adds none.
        ASSERT_EQ(file.problems.size(), 1u);
        EXPECT_EQ(file.problems.front().line, c.line);
        EXPECT_EQ(file.problems.front().message, c.message);
        EXPECT_EQ(file.sets.size(), c.setsRead);
    }
}

TEST(ElementSets, theSatelliteIsChosenByNumberAndItsNewestSetServes) {
    const std::string older =
        "1 99999U 22010A   26340.51234567  .00001234  00000-0  61234-4 0  9998";
    const std::string other =
        "1 A0042U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9996\n"
        "2 A0042  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265010";
    // The set of satellite 99999 appears twice. The newer copy, day 347.51, comes first; the older
    // copy, day 340.51, comes later. The older one's checksum moves from 5 to 8 because the 7
    // became 0. The choice must therefore go by epoch, not by position in the file.
    const ElementSetFile file =
        readTwoLineElements(kLine1 + "\n" + kLine2 + "\n" + other + "\n" + older + "\n" + kLine2);
    ASSERT_EQ(file.sets.size(), 3u) << (file.problems.empty() ? "" : file.problems[0].message);
    ASSERT_NE(elementSetOf(file, 99999), nullptr);
    EXPECT_EQ(elementSetOf(file, 99999)->epochMs, kEpochMs);
    // Pointer identity shows that the result points into file.sets and that the sets keep file
    // order: the lettered set is the second.
    EXPECT_EQ(elementSetOf(file, 100042), &file.sets[1]);
    EXPECT_EQ(elementSetOf(file, 12345), nullptr);
}

TEST(ElementSets, anOldSetIsWarnedAboutEitherSideOfItsEpoch) {
    // The named set's warnings use its title, while the unnamed one falls back to "satellite" and
    // its number.
    const TwoLineElements named = readTwoLineElements("TQ-3\n" + kLine1 + "\n" + kLine2).sets.at(0);
    const TwoLineElements unnamed = readTwoLineElements(kLine1 + "\n" + kLine2).sets.at(0);
    struct Case {
        const TwoLineElements& set;
        std::int64_t nowMs;
        const char* warning;
    };
    // Thirteen days on either side of the epoch stays silent, while 15 days or more warns. The
    // date given is the epoch's UTC day. A set newer than the asked time is called "ahead" rather
    // than "old".
    for (const Case& c : {
             Case{named, kEpochMs + 13 * kDayMs, ""},
             Case{named, kEpochMs - 13 * kDayMs, ""},
             Case{named, kEpochMs + 24 * kDayMs,
                  "element set of TQ-3 from 2026-12-13 is 24 days old: tq3-cli tle update"},
             Case{unnamed, kEpochMs + 15 * kDayMs,
                  "element set of satellite 99999 from 2026-12-13 is 15 days old: tq3-cli tle "
                  "update"},
             Case{named, kEpochMs - 40 * kDayMs,
                  "element set of TQ-3 from 2026-12-13 is 40 days ahead of the time asked: tq3-cli "
                  "tle update"},
         }) {
        SCOPED_TRACE(c.nowMs);
        EXPECT_EQ(elementSetAgeWarning(c.set, c.nowMs), c.warning);
    }
}

TEST(Sgp4Model, setsItCannotPropagateAreRefusedWithTheReason) {
    struct Case {
        std::string text;
        const char* reason;
    };
    // The first set gives 1440 / 1.20231981 ≈ 1197.7 minutes, over the 225-minute limit. In the
    // second, mean motion 15.137 becomes 17.937: those digits rise by 2 and 8, a sum of 10, so the
    // checksum stays 9. A period of 1440 / 17.937 ≈ 80.3 minutes is found below the surface at the
    // epoch itself.
    for (const Case& c : {
             // A verification set of a 20-hour orbit.
             Case{
                 "1 04632U 70093B   04031.91070959 -.00000084  00000-0  10000-3 0  9955\n"
                 "2 04632  11.4628 273.1101 1450506 207.6000 143.9350  1.20231981 44145",
                 "satellite 4632: a period of 1197.7 minutes is a deep-space orbit (225 minutes or "
                 "more)"},
             // A mean motion that puts the orbit inside the earth.
             Case{kLine1 +
                      "\n2 99999  97.4890 123.4567 0012345  87.6543 272.6123 17.93712345265019",
                  "satellite 99999: below the earth's surface 0.000 minutes from epoch"},
         }) {
        SCOPED_TRACE(c.text);
        const ElementSetFile file = readTwoLineElements(c.text);
        ASSERT_EQ(file.sets.size(), 1u) << (file.problems.empty() ? "" : file.problems[0].message);
        std::string error;
        // create reports refusal as an empty optional and fills error. The check below looks only
        // for a substring, so other text around the reason is allowed.
        EXPECT_FALSE(Sgp4::create(file.sets[0], error).has_value());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(Sgp4Model, anInstantCountsFromTheEpochAndADecayedOrbitIsSaid) {
    // The sample's orbit under drag strong enough to bring it down within a month.
    const TwoLineElements set =
        readTwoLineElements(
            "1 99999U 22010A   26347.51234567  .00001234  00000-0  50000-1 0  9991\n" + kLine2)
            .sets.at(0);
    std::string error;
    // B* is raised from 0.61234e-4 to 0.5e-1, with the checksum moving from 5 to 1 for the changed
    // digits.
    const std::optional<Sgp4> orbit = Sgp4::create(set, error);
    ASSERT_TRUE(orbit.has_value()) << error;
    TemeState atEpoch{};
    TemeState atInstant{};
    // at takes minutes since the epoch, while atInstant takes a Unix time in milliseconds. Both
    // must give nearly the same state here.
    ASSERT_TRUE(orbit->at(0.0, atEpoch, error)) << error;
    ASSERT_TRUE(orbit->atInstant(kEpochMs, atInstant, error)) << error;
    // The instant lies 0.112 ms after the epoch: under a metre on at 7.5 km/s.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(atInstant.position[i], atEpoch.position[i], 0.001);
    // The reference model brings it down between day 28 and 29: a state before, a fault after.
    TemeState later{};
    // 28 days is 40320 minutes, still before the decay.
    EXPECT_TRUE(orbit->at(28.0 * 1440.0, later, error)) << error;
    // Past the decay, at returns false and explains why through error instead of returning a
    // state.
    EXPECT_FALSE(orbit->at(29.0 * 1440.0, later, error));
    EXPECT_NE(error.find("the orbit has decayed"), std::string::npos) << error;
}
