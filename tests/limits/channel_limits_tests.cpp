#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "limits/channel_limits.h"
#include "tests/temp_dir.h"

using namespace tq3;

namespace {

constexpr int kTemperature1 = 76;
constexpr int kCurrentSystem = 50;

// The cases vary only critical and safe; the other two fields are held at 4000 and 3000.
BatteryThresholds thresholds(double critical, double safe) {
    return {critical, safe, 4000, 3000};
}

// Parses text that must give no warnings. gtest evaluates the streamed message only when the
// expectation fails, so front() is read only when warnings is non-empty.
ChannelLimits parsed(std::string_view text) {
    std::vector<LimitsWarning> warnings;
    auto limits = ChannelLimits::parse(text, warnings);
    EXPECT_TRUE(warnings.empty()) << warnings.front().line << ": " << warnings.front().text;
    return limits;
}

} // namespace

TEST(BatteryThresholds, comeFromTheType1Channels) {
    // Zero-filled, so only the four indexed channels carry values; the expectations show which
    // index feeds which field, e.g. index 40 becomes critical and 37 becomes epsCritical.
    std::array<double, kChannelCount> values{};
    values[37] = 3100; // EPS Vbatt critical
    values[39] = 3500; // Battery Safe Volt
    values[40] = 3300; // Battery Crit Volt
    values[41] = 3900; // Battery Norm Volt
    const auto t = batteryThresholdsOf(values);
    EXPECT_EQ(t.critical, 3300);
    EXPECT_EQ(t.safe, 3500);
    EXPECT_EQ(t.normal, 3900);
    EXPECT_EQ(t.epsCritical, 3100);
}

TEST(BuiltInBatteryRule, judgesAgainstTheThresholdsOfEachRecord) {
    const ChannelLimits limits;
    struct Case {
        double critical, safe, value;
        LimitLevel level;
        const char* description;
        double limit;
    };
    // Each bound is strict: 3300 against Crit 3300 is not red but, being below Safe 3500, yellow,
    // and 3500 itself is green. NaN thresholds make the value unlimited rather than green, with an
    // empty description and a NaN limit.
    const Case cases[] = {
        {3300, 3500, 3299, LimitLevel::red, "below Battery Crit Volt 3300 mV", 3300},
        {3300, 3500, 3300, LimitLevel::yellow, "below Battery Safe Volt 3500 mV", 3500},
        {3300, 3500, 3499, LimitLevel::yellow, "below Battery Safe Volt 3500 mV", 3500},
        {3300, 3500, 3500, LimitLevel::green, "", NAN},
        {3300, 3500, 4200, LimitLevel::green, "", NAN},
        // The satellite lowered its thresholds: the same value is no longer beyond them.
        {3000, 3200, 3299, LimitLevel::green, "", NAN},
        {3000, 3200, 3100, LimitLevel::yellow, "below Battery Safe Volt 3200 mV", 3200},
        // ... and raised them.
        {3600, 3800, 3500, LimitLevel::red, "below Battery Crit Volt 3600 mV", 3600},
        // Crit above Safe (odd, but sent): red wins.
        {3500, 3300, 3400, LimitLevel::red, "below Battery Crit Volt 3500 mV", 3500},
        // Before any type-1 record there is nothing to judge against.
        {NAN, NAN, 3100, LimitLevel::unlimited, "", NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.critical << "/" << c.safe << " value " << c.value);
        const auto verdict =
            limits.judge(kBatteryVoltageChannel, c.value, thresholds(c.critical, c.safe));
        EXPECT_EQ(verdict.level, c.level);
        // level() must give the same level as judge() in every case.
        EXPECT_EQ(limits.level(kBatteryVoltageChannel, c.value, thresholds(c.critical, c.safe)),
                  c.level);
        EXPECT_EQ(verdict.description, c.description);
        if (std::isnan(c.limit))
            EXPECT_TRUE(std::isnan(verdict.limit));
        else
            EXPECT_EQ(verdict.limit, c.limit);
    }
    // With no file, battery voltage is the only limited channel, and it takes its bounds from the
    // thresholds passed in.
    EXPECT_TRUE(limits.usesBatteryThresholds(kBatteryVoltageChannel));
    EXPECT_EQ(limits.limitedChannels(), std::vector<int>{kBatteryVoltageChannel});
    // band() turns thresholds 3300/3500 into low bounds only; both high bounds are NaN because the
    // built-in rule has no upper limit.
    const auto band = limits.band(kBatteryVoltageChannel, thresholds(3300, 3500));
    EXPECT_EQ(band.redLow, 3300);
    EXPECT_EQ(band.yellowLow, 3500);
    EXPECT_TRUE(std::isnan(band.yellowHigh));
    EXPECT_TRUE(std::isnan(band.redHigh));
}

TEST(ChannelLimitsFile, judgesEachLimitStrictlyBeyondIt) {
    const auto limits = parsed("# temperatures\n"
                               "[Temperature 1]\n"
                               "red_low = -20\n"
                               "yellow_low = -10\n"
                               "yellow_high = 45\n"
                               "red_high = 60.5\n");
    struct Case {
        double value;
        LimitLevel level;
        const char* description;
    };
    // -20 equals red_low and so is only yellow, 60.5 equals red_high and stays yellow, and 61 is
    // the first red; a NaN value is unlimited, not green.
    const Case cases[] = {
        {-21, LimitLevel::red, "below red low -20 C"},
        {-20, LimitLevel::yellow, "below yellow low -10 C"},
        {-10, LimitLevel::green, ""},
        {45, LimitLevel::green, ""},
        {46, LimitLevel::yellow, "above yellow high 45 C"},
        {60.5, LimitLevel::yellow, "above yellow high 45 C"},
        {61, LimitLevel::red, "above red high 60.5 C"},
        {NAN, LimitLevel::unlimited, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto verdict = limits.judge(kTemperature1, c.value, kNoBatteryThresholds);
        EXPECT_EQ(verdict.level, c.level);
        EXPECT_EQ(verdict.description, c.description);
    }
    // The file's channel is added next to the built-in battery channel rather than replacing it.
    EXPECT_EQ(limits.limitedChannels(), (std::vector<int>{kBatteryVoltageChannel, kTemperature1}));
    EXPECT_FALSE(limits.usesBatteryThresholds(kTemperature1));
    // A channel the file does not name is unlimited whatever its value.
    EXPECT_EQ(limits.judge(kCurrentSystem, 5000, kNoBatteryThresholds).level,
              LimitLevel::unlimited);
    // Indexes outside 0 to kChannelCount-1 count as not limited rather than failing.
    EXPECT_FALSE(limits.isLimited(-1));
    EXPECT_FALSE(limits.isLimited(kChannelCount));
}

TEST(ChannelLimitsFile, anEntryReplacesTheBuiltInBatteryRule) {
    // A lower-case section name still matches Battery Voltage, and spaces around = are optional;
    // with this entry the channel stops using the satellite's thresholds.
    const auto fixed = parsed("[battery voltage]\nred_low=3000\nyellow_low = 3200\n");
    EXPECT_FALSE(fixed.usesBatteryThresholds(kBatteryVoltageChannel));
    // The satellite says red below 3600, the file says only below 3000.
    const auto t = thresholds(3600, 3800);
    // 3500 lies above the file's 3000 and 3200 bounds, so it is green although the thresholds
    // passed in would make it red.
    EXPECT_EQ(fixed.judge(kBatteryVoltageChannel, 3500, t).level, LimitLevel::green);
    EXPECT_EQ(fixed.judge(kBatteryVoltageChannel, 3100, t).description, "below yellow low 3200 mV");
    EXPECT_EQ(fixed.judge(kBatteryVoltageChannel, 2999, t).description, "below red low 3000 mV");
    // Fixed bounds need no thresholds: even with kNoBatteryThresholds, 2999 is red.
    EXPECT_EQ(fixed.judge(kBatteryVoltageChannel, 2999, kNoBatteryThresholds).level,
              LimitLevel::red);

    // A section with no keys, here holding only a ; comment line, switches the built-in rule off
    // and leaves no limited channel at all.
    const auto off = parsed("[Battery Voltage]\n; no limits: the built-in rule is off\n");
    EXPECT_FALSE(off.isLimited(kBatteryVoltageChannel));
    EXPECT_TRUE(off.limitedChannels().empty());
    EXPECT_EQ(off.judge(kBatteryVoltageChannel, 1, t).level, LimitLevel::unlimited);
}

TEST(ChannelLimitsFile, badLinesAreNamedByNumberAndTheRestHolds) {
    struct Case {
        const char* name;
        const char* text;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"unknown channel", "[Temperature 1]\nred_high=60\n[Warp Drive]\nred_high=1\n", 3,
         "unknown channel \"Warp Drive\""},
        {"unknown key", "[Temperature 1]\nred_high=60\norange_high=50\n", 3,
         "unknown key \"orange_high\""},
        {"no number", "[Temperature 1]\nred_high=60\nyellow_high = hot\n", 3,
         "yellow_high \"hot\" is no number"},
        {"decimal comma", "[Temperature 1]\nred_high=60\nyellow_high = 4,5\n", 3,
         "yellow_high \"4,5\" is no number"},
        {"yellow outside red", "[Temperature 1]\nred_high=60\nyellow_high = 70\n", 3,
         "yellow_high 70 lies outside red_high 60"},
        {"yellow below red low", "[Temperature 1]\nred_high=60\nred_low=-20\nyellow_low=-30\n", 4,
         "yellow_low -30 lies outside red_low -20"},
        {"low above high", "[Temperature 1]\nred_high=60\nred_low = 70\n", 3,
         "red_low 70 lies above red_high 60"},
        {"no equals sign", "[Temperature 1]\nred_high=60\nred_low -20\n", 3,
         "\"red_low -20\" is no \"key = value\" line"},
        {"key before any section", "red_low=1\n[Temperature 1]\nred_high=60\n", 1,
         "before any [channel] line"},
        {"open section", "[Temperature 1]\nred_high=60\n[Temperature 2\n", 3,
         "has no closing \"]\""},
        {"key twice", "[Temperature 1]\nred_high=50\r\nred_high=60\r\n", 3, "red_high given twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LimitsWarning> warnings;
        const auto limits = ChannelLimits::parse(c.text, warnings);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].line, c.line);
        // Only a fragment of the message is required, so the wording around it may change.
        EXPECT_NE(warnings[0].text.find(c.says), std::string::npos) << warnings[0].text;
        // The good lines still hold, and the built-in rule stays.
        EXPECT_EQ(limits.judge(kTemperature1, 61, kNoBatteryThresholds).description,
                  "above red high 60 C");
        EXPECT_TRUE(limits.usesBatteryThresholds(kBatteryVoltageChannel));
    }
}

TEST(ChannelLimitsFile, aMissingFileIsTheBuiltInRuleAndAnUnreadableOneIsSaid) {
    test::TempDir dir;
    std::vector<LimitsWarning> warnings;
    // A file that does not exist raises no warning and leaves the built-in rule alone.
    const auto missing = ChannelLimits::readFile(dir.file("limits.ini"), warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(missing.limitedChannels(), std::vector<int>{kBatteryVoltageChannel});

    // 2 << 20 is 2097152 bytes, above the 1 MB cap; the folder's own path gives the unreadable
    // case.
    const std::string huge = dir.write("huge.ini", std::string(2 << 20, '#'));
    for (const auto& [path, says] : {std::pair{dir.path().string(), "could not be read"},
                                     std::pair{huge, "larger than 1 MB"}}) {
        SCOPED_TRACE(path);
        warnings.clear();
        const auto unreadable = ChannelLimits::readFile(path, warnings);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].line, 0);
        EXPECT_NE(warnings[0].text.find(says), std::string::npos);
        EXPECT_TRUE(unreadable.usesBatteryThresholds(kBatteryVoltageChannel));
    }

    warnings.clear();
    // The three bytes before the first section raise no warning, and red_high=600 takes effect, so
    // 601 is red.
    const auto read = ChannelLimits::readFile(
        dir.write("limits.ini", std::string("\xEF\xBB\xBF[Current System]\nred_high=600\n")),
        warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(read.judge(kCurrentSystem, 601, kNoBatteryThresholds).level, LimitLevel::red);
    EXPECT_EQ(limitsWarningText("limits.ini", {7, "unknown key \"x\""}),
              "limits.ini line 7: unknown key \"x\"");
    EXPECT_EQ(limitsWarningText("/x/limits.ini", {0, "could not be read: it is a folder"}),
              "/x/limits.ini could not be read: it is a folder");
}

TEST(ChannelLimitsFile, theShippedSampleReadsWithoutWarnings) {
    std::vector<LimitsWarning> warnings;
    const auto limits = ChannelLimits::readFile(TQ3_SAMPLE_LIMITS, warnings);
    EXPECT_TRUE(warnings.empty());
    // Every example is commented out: the sample changes nothing.
    EXPECT_EQ(limits.limitedChannels(), std::vector<int>{kBatteryVoltageChannel});
    // ... and each example, uncommented, is a valid entry.
    std::string text = test::TempDir::read(TQ3_SAMPLE_LIMITS);
    std::string uncommented;
    std::size_t start = 0;
    // Strips the leading "# " only from lines that open a section or give a red or yellow key, so
    // explanatory comments stay commented; a last line without a newline is still taken.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.starts_with("# [") || line.starts_with("# red") || line.starts_with("# yellow"))
            line = line.substr(2);
        uncommented += line + "\n";
        start = end + 1;
    }
    const auto examples = ChannelLimits::parse(uncommented, warnings);
    EXPECT_TRUE(warnings.empty());
    // The uncommented examples must parse without warnings and limit exactly these channels, in
    // this order.
    EXPECT_EQ(examples.limitedChannels(), (std::vector<int>{45, kCurrentSystem, kTemperature1}));
}
