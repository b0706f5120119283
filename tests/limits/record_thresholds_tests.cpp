#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "limits/record_thresholds.h"

using namespace tq3;

namespace {

// Appends a record as decodeIntoStore would: the next sequence, the reception time given.
TelemetryRecord& add(TelemetryState& state, int frameType, std::string rxTime) {
    TelemetryRecord& record = (frameType == 1 ? state.type1Store : state.type2Store).append();
    record = TelemetryRecord{};
    record.rxTime = std::move(rxTime);
    record.sequence = ++state.decodedRecords;
    return record;
}

void addType1(TelemetryState& state, std::string rxTime, double critical) {
    add(state, 1, std::move(rxTime)).values[kBatteryCritVoltChannel] = critical;
}

double criticalFor(const RecordThresholds& thresholds, int n) {
    return thresholds.forType2(n).critical;
}

} // namespace

TEST(RecordThresholds, theNewestType1RecordAtOrBeforeEachType2Record) {
    TelemetryState state;
    add(state, 2, "2022-02-05 10:00:00.000 UTC"); // before any type-1 record
    addType1(state, "2022-02-05 10:00:01.000 UTC", 3300);
    add(state, 2, "2022-02-05 10:00:01.000 UTC"); // same instant, received after it
    add(state, 2, "2022-02-05 10:00:02.500 UTC");
    addType1(state, "2022-02-05 10:00:03 UTC", 3400);
    add(state, 2, "2022-02-05 10:00:03.001 UTC");
    const RecordThresholds thresholds(state);
    EXPECT_TRUE(std::isnan(criticalFor(thresholds, 1)));
    EXPECT_EQ(criticalFor(thresholds, 2), 3300);
    EXPECT_EQ(criticalFor(thresholds, 3), 3300);
    EXPECT_EQ(criticalFor(thresholds, 4), 3400);
    EXPECT_TRUE(std::isnan(criticalFor(thresholds, 5))); // no such record
}

TEST(RecordThresholds, anExportListingTheNewestFirstIsJudgedByTime) {
    TelemetryState state; // decoded newest first, as SatNOGS exports list frames
    add(state, 2, "2022-02-05 12:00:05");
    addType1(state, "2022-02-05 12:00:04", 3500);
    add(state, 2, "2022-02-05 11:00:05");
    addType1(state, "2022-02-05 11:00:04", 3300);
    add(state, 2, "2022-02-05 10:00:00");
    const RecordThresholds thresholds(state);
    EXPECT_EQ(criticalFor(thresholds, 1), 3500);
    EXPECT_EQ(criticalFor(thresholds, 2), 3300);
    EXPECT_TRUE(std::isnan(criticalFor(thresholds, 3)));
}

TEST(RecordThresholds, withoutTimesTheOrderOfDecodingDecides) {
    TelemetryState state;
    add(state, 2, "");
    addType1(state, "", 3300);
    add(state, 2, "");
    addType1(state, "no time", 3400);
    addType1(state, "", 3450);
    add(state, 2, "");
    const RecordThresholds thresholds(state);
    EXPECT_TRUE(std::isnan(criticalFor(thresholds, 1)));
    EXPECT_EQ(criticalFor(thresholds, 2), 3300);
    EXPECT_EQ(criticalFor(thresholds, 3), 3450);
}

TEST(RecordThresholds, receptionOrderKeyIsTheLeadingDateTime) {
    EXPECT_EQ(receptionOrderKey("2022-02-05 12:34:56.045 UTC"), "2022-02-05 12:34:56.045");
    EXPECT_EQ(receptionOrderKey("2022-02-05 12:34:56"), "2022-02-05 12:34:56");
    EXPECT_EQ(receptionOrderKey(".045 UTC"), "");
    EXPECT_EQ(receptionOrderKey("2022-02-05T12:34:56"), "");
    EXPECT_EQ(receptionOrderKey(""), "");
}
