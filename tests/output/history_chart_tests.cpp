/*
 * Tests how stored telemetry becomes a history chart. It covers the category-axis rule by row
 * count, single-channel bar or line charts, four-series group charts with fixed colours and legend
 * names, and what an empty store leaves unchanged. It also covers channel groups, row labels and
 * the axis date title taken from the reception instant, and how reception times are shown with
 * their zone. A helper fills the stores by decoding test frames and then overwriting every stored
 * value, so each expected number is easy to trace.
 */
#include <gtest/gtest.h>

#include "output/history_chart.h"
#include "tests/test_bytes.h"

using namespace tq3;

namespace {
// A state whose type-1 store holds `records` records: channel c of record r is r * 10 + c.
TelemetryState stateWith(int type1Records, int type2Records = 0) {
    TelemetryState state;
    for (int r = 1; r <= type1Records; ++r) {
        // Builds "12:MM:00.000 UTC" with MM being r % 60, zero-padded. For example, r = 5 gives
        // "12:05:00.000 UTC". The minutes wrap after 60 records.
        state.currentRxTime = "2022-02-05 12:" + std::string(r % 60 < 10 ? "0" : "") +
                              std::to_string(r % 60) + ":00.000 UTC";
        // The instant is parsed from the same text, so each record gets a time for its row label
        // and for the date title.
        state.currentRxInstant = receivedTimeInstant(state.currentRxTime);
        decodeIntoStore(FrameBuffer(test::telemetryFrame(1)), state);
    }
    // Type-2 records take whatever currentRxTime and instant were last set.
    for (int r = 1; r <= type2Records; ++r)
        decodeIntoStore(FrameBuffer(test::telemetryFrame(2)), state);
    // Values are set after decoding: the decoder read empty frames.
    for (auto* store : {&state.type1Store, &state.type2Store})
        for (int r = 1; r <= store->count(); ++r)
            for (int c = 0; c < kChannelCount; ++c)
                const_cast<TelemetryRecord&>(store->record(r)).values[c] = r * 10 + c;
    return state;
}

// The channel names are built once for every test in the file.
const ChannelNames kNames = tableChannelNames();
} // namespace

// The expected steps match rows / 50 rounded half to even. For example, 125 gives 2.5, rounded to
// 2, and 175 gives 3.5, rounded to 4, which is why roundHalfToEven is checked at the end. Up to
// 100 rows the axis is automatic.
TEST(HistoryChart, axisRuleByRowCount) {
    struct Case {
        int rows;
        CategoryAxisScaling axis;
    };
    for (const Case c :
         {Case{1, {true, 1, 1}}, Case{100, {true, 1, 1}}, Case{101, {false, 2, 2}},
          Case{125, {false, 2, 2}}, Case{175, {false, 4, 4}}, Case{1000, {false, 20, 20}}}) {
        const TelemetryState state = stateWith(c.rows);
        HistoryChart chart;
        // The boolean picks a bar chart (true) or a line chart (false). The result is false when
        // the channel's store has no records.
        ASSERT_TRUE(drawChannelChart(chart, state, 3, true, kNames));
        EXPECT_EQ(chart.rowCount, c.rows);
        EXPECT_EQ(chart.categoryAxis.automatic, c.axis.automatic) << c.rows;
        // For an automatic axis only the flag is compared, not the two step values.
        if (!c.axis.automatic) {
            EXPECT_EQ(chart.categoryAxis, c.axis) << c.rows;
        }
    }
    EXPECT_EQ(roundHalfToEven(2.5), 2);
    EXPECT_EQ(roundHalfToEven(3.5), 4);
}

TEST(HistoryChart, singleChannelChartOfBarsOrLines) {
    // Three type-1 records and two type-2 records.
    const TelemetryState state = stateWith(3, 2);
    HistoryChart chart;
    ASSERT_TRUE(drawChannelChart(chart, state, 5, true, kNames));
    EXPECT_EQ(chart.chartType, ChartType::Bar);
    EXPECT_EQ(static_cast<int>(chart.chartType), 1); // the stored code
    EXPECT_EQ(chart.series1PenWidth, 1.0f);
    EXPECT_EQ(chart.seriesCount, 1);
    EXPECT_EQ(chart.legendLocation, LegendLocation::RightTop);
    EXPECT_EQ(static_cast<int>(chart.legendLocation), 5);
    EXPECT_EQ(chart.legendTexts[0], "Cmd dispatched");
    // value(row, series) counts rows from 1: row 1 of channel 5 is 10 + 5 = 15, and row 3 is 35.
    EXPECT_EQ(chart.value(1, 1), 15);
    EXPECT_EQ(chart.value(3, 1), 35);
    // rowLabels counts from 0, so index 1 is the second record, received at 12:02:00.
    EXPECT_EQ(chart.rowLabels[1], "12:02:00");

    // Channel 60 reads from the type-2 store, so only its two records become rows.
    ASSERT_TRUE(drawChannelChart(chart, state, 60, false, kNames)); // a type-2 channel
    EXPECT_EQ(chart.chartType, ChartType::Line);
    EXPECT_EQ(static_cast<int>(chart.chartType), 3);
    EXPECT_EQ(chart.series1PenWidth, 30.0f);
    EXPECT_EQ(chart.rowCount, 2);
    // Record 2, channel 60: 20 + 60 = 80.
    EXPECT_EQ(chart.value(2, 1), 80);
}

TEST(HistoryChart, groupChartColoursNamesAndCarryOver) {
    TelemetryState state = stateWith(4);
    state.selectedChannel = 9;
    HistoryChart chart;
    // A line chart is drawn first so the group chart can be seen keeping that chart type and pen
    // width.
    ASSERT_TRUE(drawChannelChart(chart, state, 0, false, kNames)); // a line chart first
    // channelGroup returns an optional; channel 9 belongs to the group 8 to 11.
    const std::vector<int> group = *channelGroup(9);
    drawGroupChart(chart, state, group, kNames);
    EXPECT_EQ(chart.seriesCount, 4);
    EXPECT_EQ(chart.chartType, ChartType::Line); // carried over
    EXPECT_EQ(chart.series1PenWidth, 30.0f);
    EXPECT_EQ((std::vector<std::string>(chart.legendTexts.begin(), chart.legendTexts.end())),
              (std::vector<std::string>{"Raw SP1", "Raw SP2", "Raw SP3", "Raw SP4"}));
    EXPECT_EQ(chart.seriesColours[0], (SeriesColour{70, 130, 180}));
    EXPECT_EQ(chart.seriesColours[1], (SeriesColour{34, 139, 34}));
    EXPECT_EQ(chart.seriesColours[2], (SeriesColour{176, 48, 96}));
    EXPECT_EQ(chart.seriesColours[3], (SeriesColour{76, 148, 46}));
    // Series 1 is channel 8, so row 2 holds 20 + 8 = 28; series 4 is channel 11, so it holds 31.
    EXPECT_EQ(chart.value(2, 1), 28);
    EXPECT_EQ(chart.value(2, 4), 31);

    // A marker colour shows that drawing a single-channel chart afterwards does not overwrite the
    // series colours.
    chart.seriesColours[0] = {1, 2, 3};
    ASSERT_TRUE(drawChannelChart(chart, state, 1, true, kNames));
    EXPECT_EQ(chart.seriesColours[0], (SeriesColour{1, 2, 3})); // the single chart sets none
}

TEST(HistoryChart, emptyStores) {
    TelemetryState state = stateWith(3);
    HistoryChart chart;
    ASSERT_TRUE(drawChannelChart(chart, state, 2, true, kNames));
    const HistoryChart before = chart;
    // Channel 50 is a type-2 channel and no type-2 record exists, so the call returns false and
    // leaves rows, chart type and drawings as they were.
    EXPECT_FALSE(drawChannelChart(chart, state, 50, false, kNames));
    EXPECT_EQ(chart.rowCount, before.rowCount);
    EXPECT_EQ(chart.chartType, before.chartType);
    EXPECT_EQ(chart.drawings, before.drawings);

    state.selectedChannel = 77;
    // With an empty type-2 store the group chart still sets four series with their legends and
    // colours, but no rows.
    drawGroupChart(chart, state, *channelGroup(77), kNames);
    EXPECT_EQ(chart.rowCount, 0);
    EXPECT_EQ(chart.seriesCount, 4);
    EXPECT_EQ(chart.legendTexts[3], "Temperature 4");
    EXPECT_EQ(chart.seriesColours[3], (SeriesColour{76, 148, 46}));
}

TEST(HistoryChart, groupsAndRowLabels) {
    struct Case {
        int index;
        std::optional<std::vector<int>> group;
    };
    // The cases show that a channel inside a group gets the whole group, and that channels 0, 5
    // and 80 belong to no group.
    for (const Case& c :
         {Case{8, std::vector<int>{8, 9, 10, 11}}, Case{24, std::vector<int>{22, 23, 24}},
          Case{43, std::vector<int>{42, 43, 44}}, Case{48, std::vector<int>{46, 47, 48}},
          Case{79, std::vector<int>{76, 77, 78, 79}}, Case{5, std::nullopt}, Case{80, std::nullopt},
          Case{0, std::nullopt}})
        EXPECT_EQ(channelGroup(c.index), c.group) << c.index;
}

namespace {
// A record as the readers leave it: the time text, and its instant where it names one.
TelemetryRecord heardAt(std::string rxTime) {
    TelemetryRecord record;
    // The instant is parsed before the move, since the moved-from string no longer holds the text.
    record.rxInstant = receivedTimeInstant(rxTime);
    record.rxTime = std::move(rxTime);
    return record;
}
} // namespace

TEST(HistoryChart, rowLabelsAreTheTimeOfDayOfTheReceptionInstant) {
    EXPECT_EQ(rowLabel(heardAt("2022-02-05 12:34:56.045 UTC")), "12:34:56");
    EXPECT_EQ(rowLabel(heardAt("2022-02-05 12:34:56")), "12:34:56");
    // The fraction is dropped rather than rounded, and a time before 1970 still gives its time of
    // day.
    EXPECT_EQ(rowLabel(heardAt("1969-12-31 23:59:59.999")), "23:59:59");
    // Texts too short to name a full time have no instant, so the label is empty.
    EXPECT_EQ(rowLabel(heardAt("2022-02-05 12:3")), "");
    EXPECT_EQ(rowLabel(heardAt("2022-02-05")), "");
    TelemetryRecord fetched; // a text in another form, its instant known
    fetched.rxTime = "05.02.2022 12:34:56";
    fetched.rxInstant = receivedTimeInstant("2022-02-05 12:34:56");
    // The label comes from the instant, not from the text, which here is in another form.
    EXPECT_EQ(rowLabel(fetched), "12:34:56");
}

TEST(HistoryChart, theAxisTitleGivesTheDatesOfTheFirstAndLastReception) {
    struct Case {
        std::vector<const char*> times;
        const char* title;
    };
    // Cases: both times on one day, even out of order, give one date. Different days give a range
    // joined by an en dash. A record with no time in the middle is passed over. When the first
    // record has no time, the title is empty.
    for (const Case& c : {
             Case{{"2022-02-05 23:59:59", "2022-02-05 12:00:00 UTC"}, "2022-02-05 UTC"},
             Case{{"2022-02-05 23:59:59", "2022-02-06 00:00:00.001"},
                  "2022-02-05 \u2013 2022-02-06 UTC"},
             Case{{"2022-02-05 23:59:59", "no time", "2022-02-07 00:00:00"},
                  "2022-02-05 \u2013 2022-02-07 UTC"},
             Case{{"no time", "2022-02-05 23:59:59"}, ""},
         }) {
        TelemetryState state;
        for (const char* time : c.times) {
            state.currentRxTime = time;
            state.currentRxInstant = receivedTimeInstant(time);
            decodeIntoStore(FrameBuffer(test::telemetryFrame(1)), state);
        }
        HistoryChart chart;
        // Channel 3 is used only to draw the type-1 store; the title does not depend on the
        // channel.
        ASSERT_TRUE(drawChannelChart(chart, state, 3, true, kNames));
        EXPECT_EQ(chart.dateTitle, c.title) << c.times.front();
    }
}

TEST(HistoryChart, receptionTimesReadAlikeWithTheirZone) {
    struct Case {
        const char* rxTime;
        const char* shown;
    };
    // The cases show that " UTC" is added only to a "date time" text without a zone, with or
    // without a fraction. A named zone, a 'T' separator, a malformed time, a bare time and an
    // empty text are shown as they are.
    for (const Case c : {
             Case{"2022-02-05 12:34:56.090 UTC", "2022-02-05 12:34:56.090 UTC"}, // a capture file
             Case{"2026-12-13 15:05:55.250", "2026-12-13 15:05:55.250 UTC"},     // a live arrival
             Case{"2022-02-05 14:13:56", "2022-02-05 14:13:56 UTC"},             // a SatNOGS line
             Case{"2022-02-05 14:13:56 CET", "2022-02-05 14:13:56 CET"},
             Case{"2022-02-05T14:13:56", "2022-02-05T14:13:56"},
             Case{"2022-02-05 14:13:5x", "2022-02-05 14:13:5x"},
             Case{"12:34:56", "12:34:56"},
             Case{"", ""},
         })
        EXPECT_EQ(shownReceptionTime(heardAt(c.rxTime)), c.shown) << c.rxTime;
}
