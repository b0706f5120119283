/*
 * Tests LimitAlarms, which is fed records one at a time with their frame type. A type-1 record
 * supplies the battery thresholds that judge the type-2 records after it, and each record is also
 * judged against any limits file passed to the constructor. onRecord appends an ALARM line only
 * when a channel enters red, while onRecordTransitions reports each change of level with the limit
 * crossed and whether it came from the satellite or the file. reset() forgets the thresholds and
 * the levels.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "limits/limit_alarms.h"

using namespace tq3;

namespace {

// Alarms on a channel of a type-1 record print this fixed rxTime, as the I2C Errors line shows.
TelemetryRecord type1(double critical, double safe) {
    TelemetryRecord record;
    record.values[kBatteryCritVoltChannel] = critical;
    record.values[kBatterySafeVoltChannel] = safe;
    record.rxTime = "2026-12-13 22:00:00";
    return record;
}

TelemetryRecord type2(double batteryVoltage, std::string rxTime) {
    TelemetryRecord record;
    record.values[kBatteryVoltageChannel] = batteryVoltage;
    record.rxTime = std::move(rxTime);
    return record;
}

} // namespace

TEST(LimitAlarms, oneLinePerEntryIntoRed) {
    LimitAlarms alarms;
    std::vector<std::string> lines;
    // No thresholds yet: nothing to judge.
    alarms.onRecord(2, type2(3000, "2026-12-13 22:00:00"), lines);
    EXPECT_TRUE(lines.empty());

    alarms.onRecord(1, type1(3300, 3500), lines);
    const struct {
        double value;
        int newLines;
    } sequence[] = {
        {3200, 1}, // enters red
        {3100, 0}, // stays red
        {3250, 0}, // stays red
        {3400, 0}, // yellow: leaves red
        {3299, 1}, // enters red again
        {3600, 0}, // green
        {3600, 0},
    };
    // Each step gets its own second, so the two alarm lines show they came from the 3200 record at
    // :01 and the 3299 record at :05.
    int second = 1;
    for (const auto& step : sequence) {
        SCOPED_TRACE(step.value);
        const std::size_t before = lines.size();
        alarms.onRecord(2, type2(step.value, "2026-12-13 22:00:0" + std::to_string(second++)),
                        lines);
        // A line appears only on entering red; staying red or going from red to yellow adds none,
        // and anyRed() follows the latest level.
        EXPECT_EQ(lines.size() - before, static_cast<std::size_t>(step.newLines));
        EXPECT_EQ(alarms.anyRed(), step.value < 3300);
    }
    EXPECT_FALSE(alarms.anyRed()); // green at the end
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "ALARM 2026-12-13 22:00:01 Battery Voltage 3200 mV below Battery Crit Volt 3300 mV");
    EXPECT_EQ(lines[1],
              "ALARM 2026-12-13 22:00:05 Battery Voltage 3299 mV below Battery Crit Volt 3300 mV");
}

TEST(LimitAlarms, newThresholdsJudgeTheRecordsAfterThem) {
    LimitAlarms alarms;
    std::vector<std::string> lines;
    alarms.onRecord(1, type1(3300, 3500), lines);
    alarms.onRecord(2, type2(3400, "t1"), lines); // yellow
    EXPECT_TRUE(lines.empty());
    // The raised Crit 3450 makes the same 3400 red for the next type-2 record, which adds a line;
    // the type-1 record itself adds none.
    alarms.onRecord(1, type1(3450, 3600), lines); // the satellite raised its thresholds
    EXPECT_TRUE(lines.empty());                   // a type-1 record has no battery voltage
    alarms.onRecord(2, type2(3400, "t2"), lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ALARM t2 Battery Voltage 3400 mV below Battery Crit Volt 3450 mV");

    // A new session forgets the red state and the thresholds.
    alarms.reset();
    // After reset there are no thresholds, so 3400 adds nothing until a type-1 record arrives
    // again.
    alarms.onRecord(2, type2(3400, "t3"), lines);
    EXPECT_EQ(lines.size(), 1u);
    alarms.onRecord(1, type1(3450, 3600), lines);
    alarms.onRecord(2, type2(3400, "t4"), lines);
    EXPECT_EQ(lines.size(), 2u);
}

TEST(LimitAlarms, fileLimitsAlarmOnTheirOwnChannels) {
    std::vector<LimitsWarning> warnings;
    LimitAlarms alarms(ChannelLimits::parse("[Temperature 1]\nred_high=60\n"
                                            "[I2C Errors]\nred_high=10\n",
                                            warnings));
    ASSERT_TRUE(warnings.empty());
    std::vector<std::string> lines;
    // Its battery value adds no line because no type-1 record has been seen yet, leaving exactly
    // one line for each file channel.
    TelemetryRecord hot = type2(3000, "t1"); // the built-in rule has no thresholds yet
    hot.values[76] = 61;
    alarms.onRecord(2, hot, lines);
    TelemetryRecord errors = type1(3300, 3500);
    errors.values[36] = 11;
    // File limits are checked on type-1 records too, here on index 36, which the expected line
    // names I2C Errors and prints with no unit.
    alarms.onRecord(1, errors, lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ALARM t1 Temperature 1 61 C above red high 60 C");
    EXPECT_EQ(lines[1], "ALARM 2026-12-13 22:00:00 I2C Errors 11 above red high 10");
}

namespace {

struct Step {
    int frameType;
    double value; // Battery Voltage of a type-2 record, or the critical threshold of a type-1
    const char* expected; // the transitions, "level limit origin" joined by ", "
};

// Writes each transition as "level limit origin", with "-" for a NaN limit and green written as
// ok.
std::string transitionsText(const std::vector<LimitTransition>& transitions) {
    std::string text;
    for (const LimitTransition& t : transitions) {
        if (!text.empty()) text += ", ";
        text += t.level == LimitLevel::red      ? "red"
                : t.level == LimitLevel::yellow ? "yellow"
                                                : "ok";
        text += ' ' + (std::isnan(t.limit) ? std::string("-") : std::to_string(int(t.limit)));
        text += t.fromSatellite ? " satellite" : " limits.ini";
    }
    return text;
}

void runSteps(LimitAlarms& alarms, int channel, const std::vector<Step>& steps) {
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        TelemetryRecord record;
        if (step.frameType == 1) {
            // Safe is always critical plus 200, so a critical of 3650 gives the yellow bound 3850
            // seen in the expectations.
            record = type1(step.value, step.value + 200);
        } else {
            // Battery voltage starts as kNoLimit so that a file channel under test holds the only
            // value; for the battery channel it is then overwritten.
            record = type2(kNoLimit, "t");
            record.values[channel] = step.value;
        }
        std::vector<LimitTransition> transitions;
        alarms.onRecordTransitions(step.frameType, record, transitions);
        EXPECT_EQ(transitionsText(transitions), step.expected);
    }
}

} // namespace

TEST(LimitAlarms, batteryTransitionsOncePerChangeOfState) {
    LimitAlarms alarms;
    runSteps(alarms, kBatteryVoltageChannel,
             {
                 {2, 3000, ""}, // no thresholds yet: not judged
                 {2, 3400, ""}, // still none
                 {1, 3300, ""}, // crit 3300, safe 3500 arrive
                 {2, 3400, "yellow 3500 satellite"},
                 {2, 3200, "red 3300 satellite"},
                 {2, 3100, ""},               // stays red
                 {2, 3600, "ok - satellite"}, // straight back within limits
                 {2, 3700, ""},
                 {1, 3650, ""}, // raised thresholds judge the records after them
                 {2, 3700, "yellow 3850 satellite"},
                 {2, 3600, "red 3650 satellite"},
                 {2, 3800, "yellow 3850 satellite"}, // red back to yellow is a change too
                 {2, 4000, "ok - satellite"},
             });
}

TEST(LimitAlarms, limitsFileTransitionsNameTheLimitCrossed) {
    std::vector<LimitsWarning> warnings;
    LimitAlarms alarms(ChannelLimits::parse(
        "[Temperature 1]\nred_low=-20\nyellow_low=-10\nyellow_high=45\nred_high=60\n", warnings));
    ASSERT_TRUE(warnings.empty());
    // After the kNoLimit step the level is still red, so -30 reports nothing and 0 reports the
    // return to ok.
    runSteps(alarms, 76,
             {
                 {2, 20, ""}, // within limits from the start: nothing to say
                 {2, 50, "yellow 45 limits.ini"},
                 {2, 61, "red 60 limits.ini"},
                 {2, 70, ""},
                 {2, 20, "ok - limits.ini"},
                 {2, -15, "yellow -10 limits.ini"},
                 {2, -25, "red -20 limits.ini"},
                 {2, kNoLimit, ""}, // no value: the state stays
                 {2, -30, ""},
                 {2, 0, "ok - limits.ini"},
             });
}

TEST(LimitAlarms, transitionsAndAlarmLinesAgree) {
    LimitAlarms alarms;
    std::vector<std::string> lines;
    alarms.onRecord(1, type1(3300, 3500), lines);
    alarms.onRecord(2, type2(3400, "t1"), lines);
    alarms.onRecord(2, type2(3200, "t2"), lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ALARM t2 Battery Voltage 3200 mV below Battery Crit Volt 3300 mV");
    // The transition's own line reads the same.
    LimitAlarms again;
    std::vector<LimitTransition> transitions;
    again.onRecordTransitions(1, type1(3300, 3500), transitions);
    again.onRecordTransitions(2, type2(3200, "t2"), transitions);
    ASSERT_EQ(transitions.size(), 1u);
    // alarmLine must render the transition exactly as onRecord wrote it, and with no earlier
    // judged record the previous level counts as green.
    EXPECT_EQ(alarmLine("t2", transitions[0]), lines[0]);
    EXPECT_EQ(transitions[0].previous, LimitLevel::green);
}
