#pragma once
// The mission history as a chart draws it: per channel, the series over a time range and a
// width in pixel columns. No widgets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "output/output_names.h"

namespace tq3 {

// More than this without a record of the channel breaks its line: the gap between passes.
inline constexpr std::int64_t kHistoryGapMs = 10 * 60 * 1000;

// A channel with more records than this is drawn from the archive's buckets; its rows are
// read only for a range holding no more (a zoom), and for an export.
inline constexpr std::int64_t kHistoryRowsHeld = 100'000;

// One channel over the whole mission.
struct ChannelHistory {
    int channel = 0; // 0..88
    // In instant order; only samples with an instant. The whole mission, or when summarised
    // every record inside `held`.
    std::vector<ChannelSample> samples;
    int withoutInstant = 0; // records without a reception time: not on a time axis
    // Summarised: the mission is too long to hold; the archive's buckets stand for it.
    bool summarised = false;
    std::int64_t records = 0;             // summarised: records with an instant
    std::int64_t firstMs = 0;             // summarised: the first and last record's instants
    std::int64_t lastMs = 0;              //
    std::int64_t lastRunFromMs = 0;       // summarised: where the newest run without a gap starts
    TimeRange held{0, -1};                // summarised: samples hold every record in here
    std::vector<ChannelBucket> buckets{}; // summarised: the buckets over bucketRange
    std::int64_t bucketMs = 0;
    TimeRange bucketRange{0, -1};
};

// Reads channel from the archive into history (its storage reused): every record, or when
// the archive keeps buckets and the channel has more than rowsHeld records with an instant,
// its buckets (the history is summarised). False and error on failure; history is then empty.
bool loadChannelHistory(ArchiveReader& archive, int channel, ChannelHistory& history,
                        std::string& error, std::int64_t rowsHeld = kHistoryRowsHeld);

// Makes a summarised history hold what visibleSeries needs over range `columns` wide: the
// rows (with the neighbours that join the line to the edges) when the buckets count no more
// than rowsHeld records in it and no more than a few a column (or the finest buckets are
// wider than a column), else buckets finer than a column. Nothing to do otherwise.
bool fetchRange(ArchiveReader& archive, ChannelHistory& history, TimeRange range, int columns,
                std::string& error, std::int64_t rowsHeld = kHistoryRowsHeld);

// The first and last instant of history's records, none when it has none.
std::optional<TimeRange> recordSpan(const ChannelHistory& history);
// Records with an instant in the whole mission.
std::int64_t recordTotal(const ChannelHistory& history);

// Histories holding every record of the histories' channels inside range, read from the
// archive (the held ones copied): what an export of the range writes.
bool rowsInRange(ArchiveReader& archive, std::span<const ChannelHistory> histories, TimeRange range,
                 std::vector<ChannelHistory>& out, std::string& error);

// One pixel column of a zoomed-out series: the records it stands for.
inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
struct EnvelopeColumn {
    double centre = 0;         // instant of the column's middle, ms since the epoch
    std::size_t lowIndex = 0;  // index into samples of the lowest value (the first if tied);
    std::size_t highIndex = 0; // of the highest value; kNoRecord when drawn from buckets
    std::int64_t firstMs = 0;  // instants of its first and last record
    std::int64_t lastMs = 0;
    int count = 0;            // records in the column (at least 1)
    double mean = 0;          // their mean value
    bool breakBefore = false; // more than kHistoryGapMs since the previous column's record
    double low = 0;           // its lowest and highest value
    double high = 0;
};

// What a chart draws of one channel over a range.
struct VisibleSeries {
    // True: one point per record (zoomed in). False: per pixel column the minimum and maximum
    // of its records, in the order they were received, at the column's centre.
    bool everyRecord = true;
    std::vector<double> keys;   // instants of the points, ms since the epoch
    std::vector<double> values; // NaN: the line breaks here (a gap between passes)
    int recordCount = 0;        // records inside the range
    double minValue = 0;        // over the records inside the range (0 when there are none)
    double maxValue = 0;
    std::vector<EnvelopeColumn> columns; // zoomed out: the columns holding records, in order
};

// The series of history over range drawn `columns` pixel columns wide: every record while
// the range holds no more records than columns, else each column's minimum and maximum.
// Lines break wherever more than kHistoryGapMs passed between two records; zoomed out, only
// where that gap also spans more than two columns (a narrower one cannot be seen).
// A summarised history outside its held rows is drawn from its buckets.
// grainMs > 0: the columns' boundaries are moved down to multiples of grainMs (the buckets'
// resolution), and the range out to them, so that each bucket lies in one column: drawn from
// rows or from the buckets of that resolution, the series are the same.
VisibleSeries visibleSeries(const ChannelHistory& history, TimeRange range, int columns,
                            std::int64_t grainMs = 0);
// The series of buckets (of bucketMs, oldest first) over range `columns` wide, as
// visibleSeries draws the records they stand for with grainMs = bucketMs.
VisibleSeries bucketSeries(std::span<const ChannelBucket> buckets, std::int64_t bucketMs,
                           TimeRange range, int columns);

// The records of history inside range: [first, last) indexes into samples.
std::pair<std::size_t, std::size_t> recordsInRange(const ChannelHistory& history, TimeRange range);

enum class RangePreset { LastPass, Day, Week, All };

// The range a preset shows over the histories, with a small margin; empty when none has a
// record. LastPass: the newest run of records without a gap; Day, Week: the 24 hours or 7
// days up to the newest record; All: the whole mission.
std::optional<TimeRange> presetRange(RangePreset preset, std::span<const ChannelHistory> histories);

// The readout of record index of history: "<time> UTC  <channel>: <value> <unit>  (n
// receptions)".
std::string recordReadout(const ChannelHistory& history, std::size_t index);
std::string recordReadout(int channel, const ChannelSample& sample);

// The record of records (in instant order) that a column shows: its first lowest, or highest.
std::optional<ChannelSample> extremeRecord(std::span<const ChannelSample> records, bool highest);

// The second readout line of an envelope column: its time span, lowest, highest and mean value.
std::string columnReadout(const ChannelHistory& history, const EnvelopeColumn& column);

// The first and last reception instants of the histories' records inside range (what an
// export of the range holds, without the view's margins); none when it holds no record.
std::optional<TimeRange> dataRange(std::span<const ChannelHistory> histories, TimeRange range);

// dataRange for histories that may be summarised: their first and last records inside range,
// read from the archive at the ends where buckets leave them open. False and error on failure.
bool dataRange(ArchiveReader& archive, std::span<const ChannelHistory> histories, TimeRange range,
               std::optional<TimeRange>& out, std::string& error);

// The histories inside range as the export's table: "time;<channel name> [<unit>];" (no
// brackets for a channel without unit) then one line per reception instant, the time as a
// numeric reception time text and each channel's value (empty where it has no record then)
// as channelNumberText, every field ended by ";", every line by CR LF.
std::string visibleCsvText(std::span<const ChannelHistory> histories, TimeRange range);

} // namespace tq3
