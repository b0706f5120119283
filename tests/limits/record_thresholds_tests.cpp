#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "limits/record_thresholds.h"

using namespace tq3;

namespace {

// Appends a record as decodeIntoStore would: the next sequence, the reception time given and
// its instant as a capture's reader finds it.
TelemetryRecord& add(TelemetryState& state, int frameType, std::string rxTime) {
    TelemetryRecord& record = (frameType == 1 ? state.type1Store : state.type2Store).append();
    record = TelemetryRecord{};
    record.rxInstant = receivedTimeInstant(rxTime);
    record.rxTime = std::move(rxTime);
    record.sequence = ++state.decodedRecords;
    return record;
}

TelemetryRecord& addType1(TelemetryState& state, std::string rxTime, double critical) {
    TelemetryRecord& record = add(state, 1, std::move(rxTime));
    record.values[kBatteryCritVoltChannel] = critical;
    return record;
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

TEST(RecordThresholds, theInstantOrdersNotTheTimeText) {
    TelemetryState state; // a fetched page's texts and a live record's, of other forms
    addType1(state, "", 3300).rxInstant = receivedTimeInstant("2022-02-05 10:00:02");
    addType1(state, "2022-02-05 10:00:01 UTC", 3400); // received before the first
    add(state, 2, "05.02.2022 10:00:03").rxInstant = receivedTimeInstant("2022-02-05 10:00:03");
    const RecordThresholds thresholds(state);
    EXPECT_EQ(criticalFor(thresholds, 1), 3300);
}

TEST(RecordThresholds, followsTheStoreAsRecordsArriveAndLeave) {
    TelemetryState state(3); // a bounded store: the oldest record leaves when full
    addType1(state, "2022-02-05 10:00:01", 3300);
    RecordThresholds thresholds(state);
    TelemetryRecord probe;
    probe.rxInstant = receivedTimeInstant("2022-02-05 10:00:10");
    probe.sequence = 1000;
    EXPECT_EQ(thresholds.forRecord(probe).critical, 3300);
    addType1(state, "2022-02-05 10:00:02", 3400);
    addType1(state, "2022-02-05 10:00:03", 3500);
    thresholds.update();
    EXPECT_EQ(thresholds.forRecord(probe).critical, 3500);
    // One arrives out of time order; the oldest leaves the full store.
    addType1(state, "2022-02-05 10:00:20", 3600);
    addType1(state, "2022-02-05 10:00:00", 3000);
    thresholds.update();
    EXPECT_EQ(thresholds.forRecord(probe).critical, 3500);
    probe.rxInstant = receivedTimeInstant("2022-02-05 10:00:01.500");
    EXPECT_EQ(thresholds.forRecord(probe).critical, 3000); // the one at 10:00:01 has left
    probe.rxInstant = receivedTimeInstant("2022-02-05 10:00:30");
    EXPECT_EQ(thresholds.forRecord(probe).critical, 3600);
    // A reset and a new load are read afresh.
    resetStores(state);
    thresholds.update();
    EXPECT_TRUE(std::isnan(thresholds.forRecord(probe).critical));
    addType1(state, "2022-02-05 11:00:00", 3100);
    thresholds.update();
    probe.rxInstant = receivedTimeInstant("2022-02-05 11:00:01");
    EXPECT_EQ(thresholds.forRecord(probe).critical, 3100);
}
