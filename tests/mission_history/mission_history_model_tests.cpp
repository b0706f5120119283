// The history model over a synthesized mission: gaps, envelope, presets, time axis, export.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "decoding/date_time.h"
#include "mission_history/history_limits.h"
#include "mission_history/mission_history_model.h"
#include "mission_history/pass_reader.h"
#include "mission_history/time_axis.h"
#include "tests/mission_history/mission.h"
#include "tests/mission_history/series_checks.h"
#include "tests/mission_history/temp_archive.h"

namespace tq3 {
namespace {

using test::kDayMs;

// The whole mission fits in int arithmetic: an hour is 3,600,000 ms and a day 86,400,000 ms, both
// well below the int limit.
constexpr std::int64_t kHourMs = 3600 * 1000;
constexpr int kRawSp1 = 8;          // type 1
constexpr int kRawSp2 = 9;          // type 1
// Frames whose index leaves 1 or 4 on division by five are type 2. So each 40-frame pass holds 16
// battery records and 24 of each type-1 channel, and the 30 days of 3 passes give 1440 battery
// records.
constexpr int kBatteryVoltage = 45; // type 2, mV

// Each test gets its own fixture: the default plan of 30 days, three passes a day and 40 frames a
// pass (3600 frames), the mission synthesized from it, and an archive that SetUp fills with every
// frame before the test body runs.
class MissionHistoryModel : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp stops gtest from running the test body, so no test reads an
        // archive that is missing or holds only part of the mission. An empty error text means the
        // whole batch was added.
        ASSERT_TRUE(store.archive);
        ASSERT_EQ(archive.add(mission.frames).error, "");
    }
    // EXPECT rather than ASSERT, because an ASSERT cannot sit in a function returning a value. On
    // failure the loader's error is reported and the test goes on with whatever history was
    // filled.
    ChannelHistory load(int channel) {
        ChannelHistory history;
        std::string error;
        EXPECT_TRUE(loadChannelHistory(archive, channel, history, error)) << error;
        return history;
    }
    // Pass number of an instant near a pass (passes start 8 hours apart).
    std::int64_t passOf(double instantMs) const {
        // Passes start kDayMs / 3 = 28,800,000 ms apart. Day 2, pass 1, frame 39 lies 201,585,000
        // ms after startMs, and dividing gives 6.9995, which rounds to 7 = 2 × 3 + 1. A pass lasts
        // only 585,000 ms, far less than half the interval, so rounding always lands on the
        // record's own pass.
        return std::llround((instantMs - static_cast<double>(plan.startMs)) /
                            static_cast<double>(kDayMs / plan.passesPerDay));
    }
    // makeMission appends days, then passes, then frames in increasing time, so for its frames the
    // last instant is the latest: frame 39 of day 29's third pass.
    std::int64_t newest() const { return mission.instants.back(); }

    // Declaration order matters. mission is built from plan, and archive is bound to store's
    // archive in their initializers, so each member must follow what it reads.
    test::MissionPlan plan;
    test::Mission mission = test::makeMission(plan);
    test::TempArchive store;
    Archive& archive = *store.archive;
};

// Each case gives a channel, a range and a column count, and checks that every pass is drawn as
// its own run. The ranges are chosen to thin the records (the month, a narrow week) or to show
// them all (a day).
TEST_F(MissionHistoryModel, linesBreakExactlyBetweenPasses) {
    const std::int64_t first = plan.startMs;
    struct Case {
        int channel;
        TimeRange range;
        int columns;
        bool everyRecord;
    };
    // The day case runs from an hour before day 1 to the first instant of day 2. That instant is
    // frame index 240, a type-1 frame, so the battery channel holds only day 1's three passes, 48
    // records, few enough to be drawn one by one.
    const Case cases[] = {
        {kRawSp1, {first - kHourMs, newest() + kHourMs}, 1000, false}, // the month
        {kBatteryVoltage, {first - kHourMs, newest() + kHourMs}, 1000, false},
        {kRawSp1, {first + kDayMs, first + 8 * kDayMs}, 300, false}, // a week, narrow
        {kBatteryVoltage, {first + kDayMs - kHourMs, first + 2 * kDayMs}, 1000, true}, // a day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // visibleSeries turns a loaded history into what a chart of the given column count draws
        // over the range, either every record or a thinned envelope.
        const VisibleSeries series = visibleSeries(load(c.channel), c.range, c.columns);
        EXPECT_EQ(series.everyRecord, c.everyRecord);
        // The expected records and passOf are passed together, so the helper can group the drawn
        // keys by pass. The lambda captures this to reach the fixture's plan.
        test::expectOneRunPerPass(series.keys, series.values,
                                  mission.expected(c.channel, c.range.fromMs, c.range.toMs),
                                  [this](double t) { return passOf(t); });
    }
}

// For a type-1 and a type-2 channel, two ranges must show exactly the archived records: the
// LastPass preset, and a range from a minute before frame 0 to a minute after frame 39 of day 12's
// second pass.
TEST_F(MissionHistoryModel, onePassShowsEveryRecordAsAPoint) {
    for (const int channel : {kRawSp1, kBatteryVoltage}) {
        const ChannelHistory history = load(channel);
        // presetRange takes a span of histories, and {&history, 1} makes a one-element span. The
        // result is dereferenced directly, since a loaded history is expected to yield a range.
        const TimeRange passes[] = {
            *presetRange(RangePreset::LastPass, {&history, 1}),
            {test::frameInstant(plan, 12, 1, 0) - 60000,
             test::frameInstant(plan, 12, 1, 39) + 60000},
        };
        for (const TimeRange& range : passes) {
            const VisibleSeries series = visibleSeries(history, range, 600);
            ASSERT_TRUE(series.everyRecord);
            std::vector<std::pair<double, double>> drawn;
            for (std::size_t i = 0; i < series.keys.size(); ++i)
                drawn.emplace_back(series.keys[i], series.values[i]);
            const auto expected = mission.expected(channel, range.fromMs, range.toMs);
            // Exact equality: the keys are reception instants as double and the values are decoded
            // channel values, in time order, with nothing thinned and nothing added.
            EXPECT_EQ(drawn, expected);
            EXPECT_EQ(series.recordCount, static_cast<int>(expected.size()));
            // Requiring at least 16 records keeps a nearly empty range from passing trivially. A
            // pass holds 16 battery records and 24 Raw SP1 records.
            EXPECT_GE(expected.size(), 16u);
        }
    }
}

TEST_F(MissionHistoryModel, rangesWithoutRecordsShowOnlyLinesCrossingThem) {
    const ChannelHistory history = load(kBatteryVoltage); // frames 1 and 4 of every five
    // Day 5 begins at index 600, so frames 1 and 4 of its first pass are indices 601 and 604, both
    // type 2. They are consecutive battery records 45 s apart, with two type-1 frames between
    // them.
    const std::int64_t second = test::frameInstant(plan, 5, 0, 1);
    const std::int64_t third = test::frameInstant(plan, 5, 0, 4);
    struct Case {
        TimeRange range;
        std::vector<double> keys; // drawn, all outside the range
    };
    // The first three ranges hold no record and lie after the last record, before the first, or
    // between passes, so nothing is drawn. The last lies 5 to 10 s after one battery record and 35
    // s before the next, so only the segment joining those two records crosses it.
    const Case cases[] = {
        {{newest() + 60'000, newest() + 20 * 60'000}, {}},
        {{plan.startMs - kHourMs, plan.startMs - 60'000}, {}},
        {{newest() - 3 * kHourMs, newest() - 2 * kHourMs}, {}}, // between passes
        {{second + 5000, second + 10000},
         {static_cast<double>(second), static_cast<double>(third)}},
    };
    for (const Case& c : cases) {
        // recordCount counts only records inside the range, while keys may still hold neighbours
        // outside it that a crossing line needs.
        const VisibleSeries series = visibleSeries(history, c.range, 500);
        EXPECT_EQ(series.recordCount, 0);
        EXPECT_EQ(series.keys, c.keys);
    }
}

TEST_F(MissionHistoryModel, envelopeHoldsEveryRecordAndNothingElse) {
    // A lone spike in the middle of a pass must survive the month view.
    ArchiveFrame spike;
    // The same number is used for both arguments of type2Frame, far above any mission frame index
    // (at most 3599), so the spike is distinct from every mission frame.
    spike.ax25 = synth::type2Frame(999999, 999999);
    spike.ax25[27] = 0xFF; // battery voltage 65535 mV
    spike.ax25[28] = 0xFF;
    // Seven seconds after frame 20 of day 17's second pass, about halfway to frame 21, so the
    // spike sits alone between regular records instead of sharing an instant with one.
    const std::int64_t spikeMs = test::frameInstant(plan, 17, 1, 20) + 7000;
    spike.rxText = numericTimestampText(static_cast<std::uint64_t>(spikeMs));
    spike.instantMs = spikeMs;
    archive.add({&spike, 1});
    // The spike is added to the mission too, so expected() includes it for every range that covers
    // it.
    mission.frames.push_back(spike);
    mission.instants.push_back(spikeMs);

    const TimeRange month{plan.startMs - kHourMs, newest() + kHourMs};
    const TimeRange week{plan.startMs + 14 * kDayMs, plan.startMs + 21 * kDayMs};
    struct Case {
        int channel;
        TimeRange range;
        int columns;
    };
    // Column counts from 1000 down to 120 force ever coarser thinning of the battery channel. The
    // week case checks a second type-1 channel over a narrower range.
    const Case cases[] = {{kRawSp1, month, 1000},
                          {kBatteryVoltage, month, 700},
                          {kBatteryVoltage, month, 120},
                          {kRawSp2, week, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const VisibleSeries series = visibleSeries(load(c.channel), c.range, c.columns);
        ASSERT_FALSE(series.everyRecord);
        // The helper returns how many columns the drawn keys occupy. The envelope may use fewer
        // columns than requested but never more.
        const std::size_t columns = test::expectEnvelopeHolds(
            series.keys, series.values, mission.expected(c.channel, c.range.fromMs, c.range.toMs));
        EXPECT_LE(columns, static_cast<std::size_t>(c.columns));
        // Only the battery channel over the month covers the spike. Its maximum must equal the
        // spike's value at both 700 and 120 columns, so the lone record survives thinning.
        if (c.channel == kBatteryVoltage && c.range == month) {
            EXPECT_EQ(series.maxValue, 65535);
        }
    }
}

TEST_F(MissionHistoryModel, presetsShowTheirStretchOfTheMission) {
    const std::vector<ChannelHistory> histories{load(kRawSp1), load(kBatteryVoltage)};
    // The last pass is day 29's third, and its first frame must fall inside the LastPass range.
    const std::int64_t lastPassStart = test::frameInstant(plan, 29, 2, 0);
    struct Case {
        RangePreset preset;
        std::int64_t mustShowFrom; // the range reaches back to here
        std::int64_t mustNotShow;  // but not here
    };
    // Each must-not point lies just before the expected stretch. For LastPass it is the previous
    // pass's last frame; for Day it is two hours earlier than a day back; for Week it is one pass
    // interval (8 hours) earlier than seven days back; for All it is a day before the first pass.
    const Case cases[] = {
        {RangePreset::LastPass, lastPassStart, test::frameInstant(plan, 29, 1, 39)},
        {RangePreset::Day, newest() - kDayMs, newest() - kDayMs - 2 * kHourMs},
        {RangePreset::Week, newest() - 7 * kDayMs, newest() - 7 * kDayMs - 8 * kHourMs},
        {RangePreset::All, plan.startMs, plan.startMs - kDayMs},
    };
    for (const Case& c : cases) {
        const auto range = presetRange(c.preset, histories);
        ASSERT_TRUE(range);
        EXPECT_TRUE(range->contains(c.mustShowFrom)) << static_cast<int>(c.preset);
        EXPECT_TRUE(range->contains(newest())) << static_cast<int>(c.preset);
        EXPECT_FALSE(range->contains(c.mustNotShow)) << static_cast<int>(c.preset);
    }
    // Two histories with no samples give no range at all for All, since there is no record to
    // span.
    EXPECT_FALSE(presetRange(RangePreset::All, std::vector<ChannelHistory>(2)));
}

TEST(TimeAxis, tickLabelsNeverOverlap) {
    // Every character counts as 7 px, so a label line of n characters is 7n px wide and half of it
    // is 3.5n px, the figure used in the overlap check below.
    const LabelWidth sevenPixelsEach = [](std::string_view line) {
        return 7.0 * static_cast<double>(line.size());
    };
    // Starting 13 hours and 1234 ms past the mission's first midnight keeps the range start off
    // any round value, so the ticks must find their own grid.
    const std::int64_t start = test::kMissionStartMs + 13 * kHourMs + 1234;
    // Spans from ten seconds to about eight years, each drawn at three widths, cover label steps
    // from seconds to years.
    const std::int64_t spans[] = {10'000,     5 * 60'000,  2 * kHourMs,  20 * kHourMs,
                                  3 * kDayMs, 30 * kDayMs, 400 * kDayMs, 3000 * kDayMs};
    for (const std::int64_t span : spans)
        for (const double pixels : {180.0, 700.0, 1600.0}) {
            SCOPED_TRACE(::testing::Message() << span << " ms over " << pixels << " px");
            const TimeRange range{start, start + span};
            const auto ticks = timeTicks(range, pixels, sevenPixelsEach);
            // The wider axes must carry at least three ticks, and the narrowest at least one.
            EXPECT_GE(ticks.size(), pixels >= 700 ? 3u : 1u);
            double previousRight = -1e9;
            for (const TimeTick& tick : ticks) {
                ASSERT_TRUE(range.contains(tick.instantMs));
                std::size_t longest = 0;
                // Splits the label at '\n' and keeps its longest line. For "ab\ncde" (size 6), the
                // first find gives end 2 (length 2); from 3, find returns npos, which is clamped
                // to 6 (length 3); then from becomes 7 and the loop stops, with longest 3.
                for (std::size_t from = 0, end; from <= tick.label.size(); from = end + 1) {
                    end = std::min(tick.label.find('\n', from), tick.label.size());
                    longest = std::max(longest, end - from);
                }
                // Maps time linearly to pixels, so a tick halfway through the span sits at pixels
                // / 2.
                const double x = static_cast<double>(tick.instantMs - range.fromMs) * pixels /
                                 static_cast<double>(span);
                // A label is centred on its tick and covers x ± 3.5 × its longest line, so its
                // left edge must lie strictly right of the previous label's right edge. This also
                // requires ticks in increasing time. The -1e9 start lets the first tick pass.
                EXPECT_GT(x - 3.5 * static_cast<double>(longest), previousRight) << tick.label;
                previousRight = x + 3.5 * static_cast<double>(longest);
            }
        }
}

// At 800 px, each case lists labels that must appear. The first tick, and any tick where the day
// changes, adds a second line with the date; a two-minute span shows seconds; spans of a month or
// more show dates alone or months alone.
TEST(TimeAxis, labelsCarryTheDateWhereTheDayChanges) {
    const LabelWidth width = [](std::string_view line) {
        return 7.0 * static_cast<double>(line.size());
    };
    const std::int64_t evening = test::kMissionStartMs + 20 * kHourMs; // 2026-03-01 20:00
    struct Case {
        TimeRange range;
        std::vector<std::string> labels; // expected among the labels
    };
    const Case cases[] = {
        {{evening, evening + 10 * kHourMs}, {"20:00\n2026-03-01", "00:00\n2026-03-02", "02:00"}},
        {{evening + 5 * kHourMs, evening + 6 * kHourMs}, {"01:00\n2026-03-02", "01:10"}},
        {{evening, evening + 2 * 60'000}, {"20:00:00\n2026-03-01", "20:00:30"}},
        {{evening, evening + 30 * kDayMs}, {"2026-03-09", "2026-03-16"}},
        {{evening, evening + 700 * kDayMs}, {"2026-07", "2027-01"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        for (const TimeTick& tick : timeTicks(c.range, 800, width))
            labels.push_back(tick.label);
        for (const std::string& label : c.labels)
            EXPECT_NE(std::ranges::find(labels, label), labels.end())
                << label << " not in " << ::testing::PrintToString(labels);
    }
}

// Three channels are exported over one day. The two type-1 channels share every instant and the
// battery channel has its own, so there should be one line per distinct instant.
TEST_F(MissionHistoryModel, csvExportReadsBackAsTheVisibleRecords) {
    const std::vector<ChannelHistory> histories{load(kRawSp1), load(kBatteryVoltage),
                                                load(kRawSp2)};
    // The end is inclusive: day 4's first frame (index 480, type 1) lies exactly on toMs and is
    // exported.
    const TimeRange day{plan.startMs + 3 * kDayMs, plan.startMs + 4 * kDayMs};
    const std::string text = visibleCsvText(histories, day);

    const test::CsvReadBack back = test::readCsvBack(text, 3);
    EXPECT_EQ(back.header, "time;Raw SP1;Battery Voltage [mV];Raw SP2;"); // units in brackets
    // The header's length plus two skips the header and its CRLF line end. The next 28 characters
    // are the first line's time cell, the instant of day 3's first frame in UTC with milliseconds,
    // followed by its separator.
    EXPECT_EQ(text.substr(back.header.size() + 2, 28), "2026-03-04 02:00:00.000 UTC;");
    // The set merges the instants shared by the two type-1 channels, leaving one entry per
    // expected line.
    std::set<double> instants; // records of one instant share a line
    const int channels[] = {kRawSp1, kBatteryVoltage, kRawSp2};
    for (std::size_t k = 0; k < 3; ++k) {
        const test::Records expected = mission.expected(channels[k], day.fromMs, day.toMs);
        EXPECT_EQ(back.columns[k], expected) << channelInfo(channels[k]).name;
        for (const auto& record : expected)
            instants.insert(record.first);
    }
    EXPECT_EQ(back.lines, instants.size());
    // A day holds 3 passes of 40 frames, plus the boundary frame, which makes 121 instants, so
    // more than 100 lines are expected.
    EXPECT_GT(instants.size(), 100u);
}

TEST_F(MissionHistoryModel, recordsWithoutReceptionTimeAreCountedNotCharted) {
    // The frame gets neither rxText nor instantMs, so it carries no reception time.
    ArchiveFrame untimed;
    untimed.ax25 = synth::type2Frame(777777, 777777);
    archive.add({&untimed, 1});
    const ChannelHistory history = load(kBatteryVoltage);
    // The untimed frame is counted in withoutInstant but kept out of the samples, which still
    // number exactly the mission's battery records.
    EXPECT_EQ(history.withoutInstant, 1);
    EXPECT_EQ(history.samples.size(),
              mission.expected(kBatteryVoltage, plan.startMs, newest()).size());
}

// For F32LE channels the text must be the shortest that reads back as the same float, not the same
// double: 3.3f widened to double is not 3.3, yet must print as "3.3". Other channels must read
// back as the same double.
TEST(HistoryExport, csvNumbersAreTheShortestTextThatReadsBack) {
    const std::int64_t at = test::kMissionStartMs;
    struct Case {
        int channel;
        double value; // as decoded and stored
        std::string text;
    };
    // 16777217 is 2^24 + 1, the first integer a float cannot hold, so the 32-bit unsigned channel
    // must be printed with more than float precision.
    const Case cases[] = {
        {26, static_cast<double>(3.3f), "3.3"}, // Ref Voltage, single precision
        {26, static_cast<double>(-0.1f), "-0.1"},
        {26, static_cast<double>(3.30781364f), "3.3078136"},
        {25, static_cast<double>(1e-7f), "1e-07"},        // Scale Factor
        {22, static_cast<double>(0.25f) * 1e6, "250000"}, // Magfield X, scaled by a million
        {45, 6100, "6100"},                               // Battery Voltage, whole millivolts
        {1, 4294967295.0, "4294967295"},                  // Current State, 32 bits unsigned
        {1, 16777217.0, "16777217"},                      // beyond single precision's integers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = channelNumberText(c.channel, c.value);
        EXPECT_EQ(text, c.text);
        if (channelInfo(c.channel).reader == FieldReader::F32LE) {
            float back = 0;
            // from_chars parses directly into a float. A parse failure would leave back at 0 and
            // fail the comparison.
            std::from_chars(text.data(), text.data() + text.size(), back);
            EXPECT_EQ(back, static_cast<float>(c.value));
        } else {
            EXPECT_EQ(std::stod(text), c.value);
        }
        ChannelHistory history;
        history.channel = c.channel;
        history.samples.push_back({at, c.value, 1});
        const ChannelInfo& info = channelInfo(c.channel);
        // The column header is the channel name, with the unit in brackets only when the unit is
        // not empty.
        const std::string column =
            std::string(info.name) + (info.unit.empty() ? "" : " [" + std::string(info.unit) + "]");
        // A one-instant range is inclusive at both ends, so its single record is exported: a
        // header line, then the time and value, with every field ending in ';' and every line in
        // CRLF.
        EXPECT_EQ(visibleCsvText({&history, 1}, {at, at}),
                  "time;" + column + ";\r\n2026-03-01 00:00:00.000 UTC;" + c.text + ";\r\n");
    }
}

TEST(HistoryExport, namesAndTitlesGiveChannelsAndUtcRange) {
    const std::int64_t from = test::kMissionStartMs + 2 * kHourMs + 5 * 60'000; // 02:05
    struct Case {
        std::vector<int> channels;
        std::optional<TimeRange> range;
        std::string name, title;
    };
    // The file name turns spaces into hyphens, joins names with underscores, lists at most four
    // names and then "and-N-more", and gives both ends as date plus HHMM. The title lists every
    // channel, drops the end date when it is the start's, adds seconds when an end has them, and
    // names a one-instant range once. With no channels "history" and a bare title stand in; with
    // no range only the channels remain.
    const Case cases[] = {
        {{45},
         TimeRange{from, from + 30 * kDayMs},
         "Battery-Voltage_2026-03-01_0205_to_2026-03-31_0205_UTC",
         "TQ-3: Battery Voltage, 2026-03-01 02:05 to 2026-03-31 02:05 UTC"},
        {{76, 77},
         TimeRange{from, from + kHourMs},
         "Temperature-1_Temperature-2_2026-03-01_0205_to_2026-03-01_0305_UTC",
         "TQ-3: Temperature 1, Temperature 2, 2026-03-01 02:05 to 03:05 UTC"},
        {{76, 77, 78, 79, 45, 26},
         TimeRange{from, from + 5 * 60'000 + 7000},
         "Temperature-1_Temperature-2_Temperature-3_Temperature-4_and-2-more_2026-03-01_0205_"
         "to_2026-03-01_0210_UTC",
         "TQ-3: Temperature 1, Temperature 2, Temperature 3, Temperature 4, Battery Voltage, Ref "
         "Voltage, 2026-03-01 02:05:00 to 02:10:07 UTC"},
        {{},
         TimeRange{from, from + kDayMs},
         "history_2026-03-01_0205_to_2026-03-02_0205_UTC",
         "TQ-3, 2026-03-01 02:05 to 2026-03-02 02:05 UTC"},
        {{26},
         TimeRange{from + 7000, from + 7000}, // one record
         "Ref-Voltage_2026-03-01_0205_to_2026-03-01_0205_UTC",
         "TQ-3: Ref Voltage, 2026-03-01 02:05:07 UTC"},
        {{26}, std::nullopt, "Ref-Voltage", "TQ-3: Ref Voltage"}, // records of no known time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exportBaseName(c.channels, c.range), c.name);
        EXPECT_EQ(chartTitle(c.channels, c.range), c.title);
    }
}

// An export's name and title give the records it holds, not the margins of the view.
TEST(HistoryExport, dataRangeIsFromTheFirstRecordToTheLast) {
    // Battery records sit at 10, 20 and 400 s and temperature records at 5 and 30 s. The data
    // range runs from the earliest to the latest record of any channel inside the view.
    const std::int64_t at = test::kMissionStartMs;
    ChannelHistory battery, temperature;
    battery.channel = 45;
    temperature.channel = 76;
    for (const std::int64_t s : {10, 20, 400})
        battery.samples.push_back({at + s * 1000, 6100, 1});
    for (const std::int64_t s : {5, 30})
        temperature.samples.push_back({at + s * 1000, 20, 1});
    const std::vector<ChannelHistory> both{battery, temperature};
    struct Case {
        TimeRange view;
        std::optional<TimeRange> data;
    };
    // The second view (8 to 25 s) holds only the battery records at 10 and 20 s. The third holds
    // the single temperature record at 30 s, giving a zero-length range. The fourth holds none, so
    // there is no range.
    const Case cases[] = {
        {{at - 60'000, at + 600'000}, TimeRange{at + 5000, at + 400'000}},
        {{at + 8000, at + 25'000}, TimeRange{at + 10'000, at + 20'000}},
        {{at + 29'000, at + 31'000}, TimeRange{at + 30'000, at + 30'000}},
        {{at + 40'000, at + 50'000}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dataRange(both, c.view), c.data) << c.view.fromMs - at;
}

TEST_F(MissionHistoryModel, zoomedOutColumnsGiveTheirExtremesAndMean) {
    const ChannelHistory history = load(kBatteryVoltage);
    const TimeRange month{plan.startMs - kHourMs, newest() + kHourMs};
    const VisibleSeries series = visibleSeries(history, month, 700);
    ASSERT_FALSE(series.everyRecord);
    ASSERT_FALSE(series.columns.empty());
    int records = 0;
    for (const EnvelopeColumn& c : series.columns) {
        // recordsInRange gives the half-open index range of samples between a column's first and
        // last record, and its size must equal the column's count.
        const auto [first, last] = recordsInRange(history, {c.firstMs, c.lastMs});
        ASSERT_EQ(static_cast<int>(last - first), c.count);
        // The sentinels lie beyond any channel value, so the first record always replaces them.
        double low = 1e300, high = -1e300, sum = 0;
        for (std::size_t i = first; i < last; ++i) {
            low = std::min(low, history.samples[i].value);
            high = std::max(high, history.samples[i].value);
            sum += history.samples[i].value;
        }
        // Values are compared rather than indices, since an equal extreme may be stored at more
        // than one index.
        EXPECT_EQ(history.samples[c.lowIndex].value, low);
        EXPECT_EQ(history.samples[c.highIndex].value, high);
        // The mean may differ in its last bits depending on summation order, so the tolerance
        // scales with the size of the sum.
        EXPECT_NEAR(c.mean, sum / c.count, 1e-9 * std::abs(sum));
        records += c.count;
    }
    // The column counts must add up to the visible total, so across columns no record is dropped
    // or counted twice.
    EXPECT_EQ(records, series.recordCount);

    // A year of three passes a day in 1000 columns: a column is longer than the time between
    // passes, so the band runs on instead of falling apart into lone columns.
    test::MissionPlan yearPlan;
    // Only frame 0 of each pass is sampled below, so the year holds 365 × 3 = 1095 samples, valued
    // 5000, 5001 or 5002 by pass.
    yearPlan.days = 365;
    yearPlan.framesPerPass = 5;
    ChannelHistory year;
    year.channel = kBatteryVoltage;
    for (int d = 0; d < yearPlan.days; ++d)
        for (int p = 0; p < yearPlan.passesPerDay; ++p)
            year.samples.push_back({test::frameInstant(yearPlan, d, p, 0), 5000.0 + p, 1});
    // The span from the first to the last sample is 31,507,200,000 ms, so each of the 1000 columns
    // covers 31,507,200 ms. That is longer than the 28,800,000 ms between passes, so no column
    // falls between passes.
    const VisibleSeries yearSeries =
        visibleSeries(year, {year.samples.front().instantMs, year.samples.back().instantMs}, 1000);
    // count_if projects each column onto its breakBefore flag; any true flag would split the band.
    const auto breaks = std::ranges::count_if(yearSeries.columns, &EnvelopeColumn::breakBefore);
    EXPECT_EQ(breaks, 0);
}

// The series a chart draws from the archive's buckets is the one it draws from the rows: each
// column's extremes, mean, count, first and last record, and where the line breaks.
TEST_F(MissionHistoryModel, bucketsDrawTheSameSeriesAsTheRows) {
    const std::int64_t first = plan.startMs;
    struct Case {
        int channel;
        TimeRange range;
        int columns;
    };
    // The columns come out hours, days or minutes wide. The last case puts 8 columns across 14
    // hours that hold the first two passes, with empty stretches before and between them.
    const Case cases[] = {
        {kBatteryVoltage, {first - kHourMs, newest() + kHourMs}, 700}, // the mission: hours
        {kRawSp1, {first - kHourMs, newest() + kHourMs}, 40},          // days per column
        {kRawSp1, {first + 2 * kDayMs - 123'456, first + 5 * kDayMs + 77'777}, 150}, // minutes
        {kBatteryVoltage, {first - 5 * kHourMs, first + 9 * kHourMs}, 8}, // across a pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " columns " << c.columns
                                        << " from " << c.range.fromMs - first);
        const ChannelHistory rows = load(c.channel);
        std::vector<ChannelBucket> buckets;
        std::int64_t bucketMs = 0;
        std::string error;
        // Buckets are read for the range with c.columns * 32 as the count argument, and bucketMs
        // returns the width the archive chose.
        ASSERT_TRUE(archive.readChannelBuckets(c.channel, c.range.fromMs, c.range.toMs,
                                               c.columns * 32, buckets, bucketMs, error))
            << error;
        ASSERT_GT(bucketMs, 0);
        const VisibleSeries fromBuckets = bucketSeries(buckets, bucketMs, c.range, c.columns);
        // Passing bucketMs lays the rows on the buckets' grid, so the two series can be compared
        // column by column.
        const VisibleSeries fromRows = visibleSeries(rows, c.range, c.columns, bucketMs);
        ASSERT_FALSE(fromRows.everyRecord);
        EXPECT_EQ(fromBuckets.recordCount, fromRows.recordCount);
        EXPECT_EQ(fromBuckets.minValue, fromRows.minValue);
        EXPECT_EQ(fromBuckets.maxValue, fromRows.maxValue);
        ASSERT_EQ(fromBuckets.columns.size(), fromRows.columns.size());
        for (std::size_t k = 0; k < fromRows.columns.size(); ++k) {
            const EnvelopeColumn& b = fromBuckets.columns[k];
            const EnvelopeColumn& r = fromRows.columns[k];
            EXPECT_EQ(b.centre, r.centre) << k;
            EXPECT_EQ(b.firstMs, r.firstMs) << k;
            EXPECT_EQ(b.lastMs, r.lastMs) << k;
            EXPECT_EQ(b.count, r.count) << k;
            EXPECT_NEAR(b.mean, r.mean, 1e-9 * std::abs(r.mean)) << k;
            // Bucket columns hold their extremes as values and row columns hold them as indices
            // into the samples, so the row side is looked up.
            EXPECT_EQ(b.low, rows.samples[r.lowIndex].value) << k;
            EXPECT_EQ(b.high, rows.samples[r.highIndex].value) << k;
            EXPECT_EQ(b.breakBefore, r.breakBefore) << k;
            // The readout names the same column, and the same record in it.
            EXPECT_EQ(columnReadout(rows, b), columnReadout(rows, r)) << k;
            const auto [from, to] = recordsInRange(rows, {b.firstMs, b.lastMs});
            const std::span<const ChannelSample> inColumn(rows.samples.data() + from, to - from);
            // extremeRecord with true must return the record at the row column's highIndex, and
            // with false the one at its lowIndex, so ties resolve to the same instant.
            EXPECT_EQ(extremeRecord(inColumn, true)->instantMs,
                      rows.samples[r.highIndex].instantMs);
            EXPECT_EQ(extremeRecord(inColumn, false)->instantMs,
                      rows.samples[r.lowIndex].instantMs);
        }
        // The band's breaks stand where the rows put them.
        ASSERT_EQ(fromBuckets.keys.size(), fromRows.keys.size());
        // NaN values mark gaps in the drawn band, and both series must have them at the same
        // positions.
        for (std::size_t i = 0; i < fromRows.keys.size(); ++i)
            EXPECT_EQ(std::isnan(fromBuckets.values[i]), std::isnan(fromRows.values[i])) << i;
    }
}

// A channel longer than the rows a history holds is drawn from buckets over the mission and
// from its rows where a zoom holds few; presets, totals and the readout stay as from the rows.
TEST_F(MissionHistoryModel, aLongHistoryReadsRowsOnlyWhereTheyAreFew) {
    const ChannelHistory rows = load(kBatteryVoltage);
    ChannelHistory longOne;
    std::string error;
    constexpr std::int64_t kRowsHeld = 100; // the channel has 30 * 3 * 16 records
    ASSERT_TRUE(loadChannelHistory(archive, kBatteryVoltage, longOne, error, kRowsHeld)) << error;
    // With only 100 rows allowed, the 1440-record channel loads as a summary: it has no samples,
    // yet its total, span and presets match those from the rows.
    ASSERT_TRUE(longOne.summarised);
    EXPECT_TRUE(longOne.samples.empty());
    EXPECT_EQ(recordTotal(longOne), recordTotal(rows));
    EXPECT_EQ(recordSpan(longOne), recordSpan(rows));
    for (const RangePreset preset :
         {RangePreset::LastPass, RangePreset::Day, RangePreset::Week, RangePreset::All})
        EXPECT_EQ(presetRange(preset, std::span(&longOne, 1)),
                  presetRange(preset, std::span(&rows, 1)))
            << static_cast<int>(preset);

    struct Case {
        TimeRange range;
        int columns;
        bool rowsRead; // few records: the rows are read, drawn exactly as before
    };
    const std::int64_t first = plan.startMs;
    // Days 1 to 3 hold 6 passes of 16 records, 96 in all, which is within kRowsHeld, so the rows
    // are read. The whole mission (1440 records) and the week (7 × 48 = 336 records) exceed it.
    const Case cases[] = {
        {{first - kHourMs, newest() + kHourMs}, 500, false},
        {{first + kDayMs, first + 3 * kDayMs}, 500, true},     // 96 records
        {{first + 4 * kDayMs, first + 6 * kDayMs}, 10, false}, // as many, ten a column
        {{first - 60'000, first + 11 * 60'000}, 500, true},    // one pass: every record
        {{first + 5 * kDayMs, first + 12 * kDayMs}, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.fromMs - first);
        // fetchRange refills the same longOne for each range and column count, either from rows or
        // from buckets.
        ASSERT_TRUE(fetchRange(archive, longOne, c.range, c.columns, error, kRowsHeld)) << error;
        const VisibleSeries series = visibleSeries(longOne, c.range, c.columns);
        if (c.rowsRead) {
            const VisibleSeries expected = visibleSeries(rows, c.range, c.columns);
            EXPECT_EQ(series.everyRecord, expected.everyRecord);
            EXPECT_EQ(series.keys, expected.keys);
            ASSERT_EQ(series.values.size(), expected.values.size());
            // A NaN break never equals itself, so breaks are matched with isnan instead of
            // EXPECT_EQ.
            for (std::size_t i = 0; i < series.values.size(); ++i)
                if (!std::isnan(expected.values[i]))
                    EXPECT_EQ(series.values[i], expected.values[i]);
                else
                    EXPECT_TRUE(std::isnan(series.values[i]));
            continue;
        }
        // The rows on the grid of the buckets drawn, no wider than a column.
        ASSERT_GT(longOne.bucketMs, 0);
        // A bucket must be no wider than a column of the chart.
        EXPECT_LE(longOne.bucketMs, c.range.span() / c.columns);
        // The rows, laid on the same bucket grid, give the expected columns, and the summary's
        // readout must match theirs column by column.
        const VisibleSeries expected = visibleSeries(rows, c.range, c.columns, longOne.bucketMs);
        EXPECT_EQ(series.recordCount, expected.recordCount);
        ASSERT_EQ(series.columns.size(), expected.columns.size());
        for (std::size_t k = 0; k < series.columns.size(); ++k)
            EXPECT_EQ(columnReadout(longOne, series.columns[k]),
                      columnReadout(rows, expected.columns[k]));
    }

    // An export reads every record of its range from the rows.
    const TimeRange week{first + kDayMs, first + 8 * kDayMs};
    std::vector<ChannelHistory> exported;
    // rowsInRange fetches the actual rows for the week, so the CSV must equal one written from the
    // fully loaded history.
    ASSERT_TRUE(rowsInRange(archive, std::span(&longOne, 1), week, exported, error)) << error;
    EXPECT_EQ(visibleCsvText(exported, week), visibleCsvText(std::span(&rows, 1), week));
    std::optional<TimeRange> data;
    // The dataRange that reads from the archive must agree with the in-memory one over the same
    // rows.
    ASSERT_TRUE(dataRange(archive, std::span(&longOne, 1), week, data, error)) << error;
    EXPECT_EQ(data, dataRange(std::span(&rows, 1), week));
}

// Readings a PassReader hands over, waited for on the test's thread.
class Readings {
public:
    // The sink can be called from the reader's thread: the lock guards m_readings, and notify_all
    // wakes any answer() that is waiting. The lambda captures this, so a Readings must outlive its
    // PassReader, which each test ensures by declaring it first.
    std::function<void(PassReading)> sink() {
        return [this](PassReading reading) {
            const std::lock_guard lock(m_mutex);
            m_readings.push_back(std::move(reading));
            m_arrived.notify_all();
        };
    }
    // The reading answering generation (waiting for it), or none when it does not come.
    std::optional<PassReading> answer(std::uint64_t generation) {
        std::unique_lock lock(m_mutex);
        const auto found = [&] {
            return std::ranges::find(m_readings, generation, &PassReading::generation);
        };
        // wait_for with a predicate rechecks after every wake-up, including spurious ones, and
        // returns false only once 30 s pass without the wanted generation.
        if (!m_arrived.wait_for(lock, std::chrono::seconds(30),
                                [&] { return found() != m_readings.end(); }))
            return std::nullopt;
        // The reading is copied out while the lock is still held, so a concurrent push_back cannot
        // invalidate the iterator.
        return *found();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<PassReading> m_readings;
};

// A real archive whose reads of a channel let another program add a batch in between, once:
// the batch lands after the first channel was read and before the next.
class WriterBetweenReads : public Archive {
public:
    // All reads and other calls go to reader. writer is a second archive on the same store, used
    // once to add the batch.
    WriterBetweenReads(Archive& reader, std::unique_ptr<Archive> writer,
                       std::vector<ArchiveFrame> batch)
        : m_reader(reader), m_writer(std::move(writer)), m_batch(std::move(batch)) {}
    AddResult add(std::span<const ArchiveFrame> frames) override { return m_reader.add(frames); }
    bool readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                     std::vector<ChannelSample>& out, std::string& error) override {
        // Reading first and then writing keeps the batch out of this read's result and puts it
        // into any later read.
        const bool read = m_reader.readChannel(channel, fromMs, toMs, out, error);
        if (!m_batch.empty()) {
            EXPECT_EQ(m_writer->add(m_batch).error, "");
            // Clearing the batch makes the write happen on the first readChannel call only.
            m_batch.clear();
        }
        return read;
    }
    std::int64_t changeMark() override { return m_reader.changeMark(); }
    bool listSources(std::vector<SourceReceptions>& out, std::string& error) override {
        return m_reader.listSources(out, error);
    }
    bool forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                      const std::function<bool(const StoredFrame&)>& visit,
                      std::string& error) override {
        return m_reader.forEachFrame(frameType, fromMs, toMs, visit, error);
    }
    bool forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                           const std::function<bool(const HeardFrame&)>& visit,
                           std::string& error) override {
        return m_reader.forEachHeardFrame(fromMs, toMs, newestFirst, visit, error);
    }

private:
    Archive& m_reader;
    std::unique_ptr<Archive> m_writer;
    std::vector<ArchiveFrame> m_batch;
};

TEST_F(MissionHistoryModel, thresholdsAddedWhileTheyAreReadStayWithTheirOwnRecord) {
    // Older type-1 records with other thresholds, archived between two channel reads: each
    // record's four thresholds must still come from that record.
    const auto put = [](synth::Bytes& frame, std::size_t at, int millivolts) {
        // Writes 16 bits little-endian. For 6101: 6101 & 0xFF = 213 goes into byte at and 6101 >>
        // 8 = 23 into byte at + 1, and 23 × 256 + 213 = 6101.
        frame[at] = static_cast<std::uint8_t>(millivolts & 0xFF); // little-endian mV
        frame[at + 1] = static_cast<std::uint8_t>(millivolts >> 8);
    };
    std::vector<ArchiveFrame> older;
    for (int i = 0; i < 3; ++i) {
        synth::Bytes frame = synth::type1Frame(8888880 + i, 8888880 + i);
        put(frame, 148, 6100 + i); // Battery Crit Volt
        put(frame, 146, 6500 + i); // Battery Safe Volt
        // These instants are a day before the mission's first pass and one second apart, so these
        // records are the oldest in the archive.
        const std::int64_t at = plan.startMs - kDayMs + i * 1000;
        older.push_back({frame, millisecondTimeText(at), "old.kss", at});
    }
    // The racing archive reads through the fixture's archive and, during the first channel read of
    // loadThresholdSteps, writes the older batch through a second archive from store.open().
    WriterBetweenReads racing(archive, store.open(), older);
    ThresholdSteps steps;
    std::string error;
    ASSERT_TRUE(loadThresholdSteps(racing, steps, error)) << error;

    ThresholdSteps settled;
    // Loaded again once the batch is in, this gives the settled answer that the racing load must
    // match.
    ASSERT_TRUE(loadThresholdSteps(archive, settled, error)) << error;
    ASSERT_EQ(settled.thresholds.size(), 4u); // the three older ones, then the mission's own
    ASSERT_EQ(steps.instants, settled.instants);
    for (std::size_t i = 0; i < steps.thresholds.size(); ++i) {
        EXPECT_EQ(steps.thresholds[i].critical, settled.thresholds[i].critical) << i;
        EXPECT_EQ(steps.thresholds[i].safe, settled.thresholds[i].safe) << i;
    }
    // The first older frame (i = 0) carries critical 6100 and the third (i = 2) carries safe 6502,
    // so each step kept its own record's thresholds.
    EXPECT_EQ(settled.thresholds[0].critical, 6100);
    EXPECT_EQ(settled.thresholds[2].safe, 6502);
}

TEST(HistoryLimits, pointsBeyondALimitAreMarkedWithItsLevelAndValue) {
    // Temperature 1 from a limits file; Battery Voltage by the satellite's thresholds, which
    // were lowered at 10 s.
    constexpr int kTemperature1 = 76;
    std::vector<LimitsWarning> warnings;
    const ChannelLimits limits = ChannelLimits::parse("[Temperature 1]\nred_low = -20\n"
                                                      "yellow_low = -10\nyellow_high = 45\n"
                                                      "red_high = 60\n",
                                                      warnings);
    ASSERT_TRUE(warnings.empty());
    ThresholdSteps steps;
    // There are two threshold steps: one from 0 and one from 10 s with lower values. As the cases
    // show, the first two fields act as the red and yellow low limits, first 7400 and 7600, then
    // 7000 and 7200.
    steps.instants = {0, 10'000};
    steps.thresholds = {{7400, 7600, 8000, kNoLimit}, {7000, 7200, 8000, kNoLimit}};
    struct Case {
        int channel;
        std::int64_t instantMs;
        double value;
        std::optional<LimitLevel> level; // empty: within its limits
        double limit;
    };
    // A value equal to a limit is not beyond it: -20 sits on red_low, so it is only yellow against
    // -10, and 60 sits on red_high, so it is yellow against 45.
    const Case cases[] = {
        {kTemperature1, 1000, -25, LimitLevel::red, -20},
        {kTemperature1, 2000, -20, LimitLevel::yellow, -10}, // on a limit is not beyond it
        {kTemperature1, 3000, -10, std::nullopt, 0},
        {kTemperature1, 4000, 45, std::nullopt, 0},
        {kTemperature1, 5000, 45.5, LimitLevel::yellow, 45},
        {kTemperature1, 6000, 60, LimitLevel::yellow, 45},
        {kTemperature1, 7000, 61, LimitLevel::red, 60},
        {kBatteryVoltage, 1000, 7300, LimitLevel::red, 7400},
        {kBatteryVoltage, 2000, 7500, LimitLevel::yellow, 7600},
        {kBatteryVoltage, 3000, 7700, std::nullopt, 0},
        {kBatteryVoltage, 11'000, 7300, std::nullopt, 0}, // the lowered thresholds
        {kBatteryVoltage, 12'000, 7100, LimitLevel::yellow, 7200},
        {kBatteryVoltage, 13'000, 6900, LimitLevel::red, 7000},
    };
    for (const int channel : {kTemperature1, kBatteryVoltage}) {
        // The history starts with no samples; each channel's cases are appended in their time
        // order.
        ChannelHistory history{channel, {}, 0};
        std::vector<LimitMark> expected;
        for (const Case& c : cases) {
            if (c.channel != channel) continue;
            history.samples.push_back({c.instantMs, c.value, 1});
            if (c.level)
                expected.push_back({static_cast<double>(c.instantMs), c.value, *c.level, c.limit});
        }
        const TimeRange range{0, 20'000};
        const VisibleSeries series = visibleSeries(history, range, 500);
        // 500 columns for at most seven records means every record is drawn, so each is judged at
        // its own instant.
        ASSERT_TRUE(series.everyRecord);
        const std::vector<LimitMark> marks = beyondLimits(history, series, range, limits, steps);
        ASSERT_EQ(marks.size(), expected.size()) << channel;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(marks[i].key, expected[i].key) << channel << " " << i;
            EXPECT_EQ(marks[i].value, expected[i].value) << channel << " " << i;
            EXPECT_EQ(marks[i].level, expected[i].level) << channel << " " << i;
            EXPECT_EQ(marks[i].limit, expected[i].limit) << channel << " " << i;
        }
    }

    // Zoomed out, a column's lowest and highest record are judged, at the column's centre: a
    // one-record spike among a thousand stays marked.
    ChannelHistory crowded{kTemperature1, {}, 0};
    // 1000 records 10 ms apart, from 0 to 9990 ms, all valued 20 except 61 at 5000 ms and -12 at
    // 7000 ms.
    for (int i = 0; i < 1000; ++i)
        crowded.samples.push_back({i * 10, i == 500 ? 61.0 : i == 700 ? -12.0 : 20.0, 1});
    const TimeRange range{0, 10'000};
    // Ten columns of about a hundred records each means the records are thinned, so the marks fall
    // at column centres.
    const VisibleSeries series = visibleSeries(crowded, range, 10);
    ASSERT_FALSE(series.everyRecord);
    const std::vector<LimitMark> marks = beyondLimits(crowded, series, range, limits, steps);
    ASSERT_EQ(marks.size(), 2u);
    // Finds the column whose first and last record enclose the instant. The result is
    // dereferenced, assuming such a column exists.
    const auto centreOf = [&](std::int64_t instantMs) {
        return std::ranges::find_if(series.columns,
                                    [&](const EnvelopeColumn& c) {
                                        return c.firstMs <= instantMs && c.lastMs >= instantMs;
                                    })
            ->centre;
    };
    // 61 is beyond red_high 60. -12 is beyond yellow_low -10 but not red_low -20, so it is the
    // yellow mark with limit -10.
    EXPECT_EQ(marks[0].level, LimitLevel::red);
    EXPECT_EQ(marks[0].value, 61);
    EXPECT_EQ(marks[0].key, centreOf(5000));
    EXPECT_EQ(marks[1].level, LimitLevel::yellow);
    EXPECT_EQ(marks[1].value, -12);
    EXPECT_EQ(marks[1].limit, -10);
    EXPECT_EQ(marks[1].key, centreOf(7000));
}

TEST_F(MissionHistoryModel, passReaderReadsThePassesAsideAndAgainAfterAChange) {
    Readings readings;
    // The reader opens the archive by its location with the default pass gap. Each request returns
    // a generation number, which the matching reading carries.
    PassReader reader(store.location, kDefaultPassGapMs, readings.sink());
    const auto first = readings.answer(reader.request());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->error, "");
    // mark is the archive's change mark as the reading saw it; nothing has changed since, so it
    // equals the current mark.
    EXPECT_EQ(first->mark, archive.changeMark());
    // 30 days × 3 passes gives 90 passes. The last one starts at day 29's third pass and holds all
    // 40 frames.
    ASSERT_EQ(first->passes.size(), static_cast<std::size_t>(plan.days * plan.passesPerDay));
    EXPECT_EQ(first->passes.back().startMs, test::frameInstant(plan, plan.days - 1, 2, 0));
    EXPECT_EQ(first->passes.back().type1Frames + first->passes.back().type2Frames,
              plan.framesPerPass);
    EXPECT_EQ(first->thresholds.thresholds.size(), 1u); // the generator's never change

    // A pass more a day later.
    test::MissionPlan later = plan;
    later.startMs += plan.days * kDayMs;
    later.days = 1;
    later.passesPerDay = 1;
    later.firstIndex = 500000;
    ASSERT_EQ(archive.add(test::makeMission(later).frames).error, "");
    const auto second = readings.answer(reader.request());
    ASSERT_TRUE(second);
    // The second reading answers a newer request and sees the change mark advanced by the add.
    EXPECT_GT(second->generation, first->generation);
    EXPECT_GT(second->mark, first->mark);
    ASSERT_EQ(second->passes.size(), first->passes.size() + 1);
    EXPECT_EQ(second->passes.back().startMs, later.startMs);
}

TEST(PassReader, whatCannotBeReadIsAnsweredWithTheReason) {
    test::TempDir dir;
    // One file holds plain text in place of an archive, and the other path does not exist.
    const std::string notAnArchive = dir.write("notes.sqlite", std::string("shopping list\n"));
    const std::string missing = dir.file("missing.sqlite");
    for (const std::string& location : {notAnArchive, missing}) {
        Readings readings;
        PassReader reader(location, kDefaultPassGapMs, readings.sink());
        const auto reading = readings.answer(reader.request());
        ASSERT_TRUE(reading);
        // Each location is answered rather than left waiting, with an error text and no passes.
        EXPECT_NE(reading->error, "") << location;
        EXPECT_TRUE(reading->passes.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(missing)); // read-only: nothing is made
}

TEST(PassReader, goingAwayStopsAReadingUnderWayWithoutAnswering) {
    // Long enough that the reading is still under way when the reader goes.
    test::MissionPlan plan;
    // 400 days × 5 passes × 40 frames makes 80,000 frames, enough for a long reading.
    plan.days = 400;
    plan.passesPerDay = 5;
    test::TempArchive store;
    ASSERT_EQ(store.archive->add(test::makeMission(plan).frames).error, "");
    int answered = 0;
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Atomic, because the callback would run on the reader's thread while this thread reads
        // the count.
        std::atomic<int> answers = 0;
        {
            PassReader reader(store.location, kDefaultPassGapMs, [&](PassReading) { ++answers; });
            reader.request();
        }
        answered += answers; // the destructor has returned: nothing comes later
    }
    // Only a test thread held up for the whole reading would see an answer; never each time.
    EXPECT_LT(answered, kAttempts);
}

} // namespace
} // namespace tq3
