#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "limits/limit_alarms.h"

using namespace tq3;

namespace {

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
    int second = 1;
    for (const auto& step : sequence) {
        SCOPED_TRACE(step.value);
        const std::size_t before = lines.size();
        alarms.onRecord(2, type2(step.value, "2026-12-13 22:00:0" + std::to_string(second++)),
                        lines);
        EXPECT_EQ(lines.size() - before, static_cast<std::size_t>(step.newLines));
    }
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
    alarms.onRecord(1, type1(3450, 3600), lines); // the satellite raised its thresholds
    EXPECT_TRUE(lines.empty());                   // a type-1 record has no battery voltage
    alarms.onRecord(2, type2(3400, "t2"), lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ALARM t2 Battery Voltage 3400 mV below Battery Crit Volt 3450 mV");

    // A new session forgets the red state and the thresholds.
    alarms.reset();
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
    TelemetryRecord hot = type2(3000, "t1"); // the built-in rule has no thresholds yet
    hot.values[76] = 61;
    alarms.onRecord(2, hot, lines);
    TelemetryRecord errors = type1(3300, 3500);
    errors.values[36] = 11;
    alarms.onRecord(1, errors, lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ALARM t1 Temperature 1 61 C above red high 60 C");
    EXPECT_EQ(lines[1], "ALARM 2026-12-13 22:00:00 I2C Errors 11 above red high 10");
}
