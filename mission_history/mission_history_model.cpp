/*
 * Prepares one channel's archived history for the chart. loadChannelHistory keeps every row of a
 * small channel, or, above rowsHeld records, only a bucket summary of the mission. For a
 * summarised history, fetchRange then reads, per zoom or pan, either the rows of the range or
 * finer buckets. visibleSeries draws held rows as points or per-column low/high envelopes, and
 * otherwise draws the buckets, with NaN breaks where a gap shows. ChannelHistory carries the
 * shared state: samples sorted by instant, the held range those rows cover, and buckets with their
 * width and bucketRange.
 */
#include "mission_history/mission_history_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"
#include "output/csv_export.h"
#include "output/output_names.h"
#include "sources/kiss_capture.h"

namespace tq3 {

namespace {
// A NaN value makes the chart leave a break in the line at its key.
constexpr double kBreak = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kDayMs = 24 * 3600 * 1000;

// Orders by instant alone; with stable_sort, records of the same instant keep the order the
// archive gave them.
bool before(const ChannelSample& a, const ChannelSample& b) {
    return a.instantMs < b.instantMs;
}

void addBreak(VisibleSeries& series, double key) {
    series.keys.push_back(key);
    series.values.push_back(kBreak);
}

void addPoint(VisibleSeries& series, double key, double value) {
    series.keys.push_back(key);
    series.values.push_back(value);
}

// Every record as a point, with the unbroken neighbour on each side so the line runs on to
// the edge of the range (or across it, when no record lies inside).
void fillEveryRecord(VisibleSeries& series, const std::vector<ChannelSample>& samples,
                     std::size_t first, std::size_t last) {
    const auto joined = [&samples](std::size_t later) {
        return samples[later].instantMs - samples[later - 1].instantMs <= kHistoryGapMs;
    };
    // One neighbour is taken on each side when it lies within kHistoryGapMs of the edge record.
    // With records 5..9 in range, index 4 joins if it is within the gap of 5, and index 10 joins
    // if it is within the gap of 9.
    if (first > 0 && first < samples.size() && joined(first)) --first;
    if (last > 0 && last < samples.size() && joined(last)) ++last;
    series.keys.reserve(last - first);
    series.values.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) {
        // A break sits midway between two records further apart than kHistoryGapMs: records at t
        // and t + g give a NaN at t + g/2.
        if (i > first && samples[i].instantMs - samples[i - 1].instantMs > kHistoryGapMs)
            addBreak(series,
                     0.5 * static_cast<double>(samples[i].instantMs + samples[i - 1].instantMs));
        addPoint(series, static_cast<double>(samples[i].instantMs), samples[i].value);
    }
}

// Accumulates one column's records or buckets. minIndex and maxIndex are sample indices, or
// kNoRecord when the column comes from buckets.
struct Column {
    int column;                     // 0..columns-1
    std::size_t minIndex, maxIndex; // records holding the extremes (kNoRecord: from buckets)
    std::int64_t firstMs, lastMs;
    std::int64_t count;
    double sum;
    double low, high;
    bool highFirst; // the highest record came before the lowest
};

// Division truncates toward zero, so a negative instant with a remainder is taken one grain
// further down. With a 1000 ms grain, -1500 gives q = -1 and remainder -500, so the result is
// -2000; 1500 gives 1000.
std::int64_t floorTo(std::int64_t instantMs, std::int64_t grainMs) {
    const std::int64_t q = instantMs / grainMs;
    return (q - (instantMs % grainMs < 0 ? 1 : 0)) * grainMs;
}

// The range out to whole grains: every record of a bucket overlapping it.
TimeRange grainRange(TimeRange range, std::int64_t grainMs) {
    if (grainMs <= 0) return range;
    // from goes down to its grain's start and to goes up to its grain's last millisecond:
    // 1500..3200 with a 1000 ms grain becomes 1000..3999.
    return {floorTo(range.fromMs, grainMs), floorTo(range.toMs, grainMs) + grainMs - 1};
}

// Column c covers the instants [start(c), start(c + 1)) of the range; with a grain, the
// boundaries are moved down to whole grains (the first column starts at the range's grain).
class Columns {
public:
    Columns(TimeRange range, int count, std::int64_t grainMs = 0)
        : m_from(range.fromMs), m_span(range.span() + 1), m_count(count), m_grain(grainMs) {}
    // The proportional estimate is clamped into 0..count-1. With a grain, the floored start of a
    // later column can lie at or before the instant, so the loop moves forward until the next
    // column's floored start lies after it.
    int of(std::int64_t instantMs) const {
        int c =
            std::clamp(static_cast<int>((instantMs - m_from) * m_count / m_span), 0, m_count - 1);
        if (m_grain > 0)
            while (c + 1 < m_count && instantMs >= start(c + 1))
                ++c;
        return c;
    }
    std::int64_t start(int column) const {
        // column is widened to 64 bits for the product, so the division truncates once: from 0
        // with span 1000, three columns start at 0, 333 and 666.
        const std::int64_t at = m_from + column * m_span / m_count;
        return m_grain > 0 ? floorTo(at, m_grain) : at;
    }
    // The centre is that of the unfloored column, in doubles: column 1 of the example above lies
    // at 0 + 1.5 × 1000 / 3 = 500.
    double centre(int column) const {
        return static_cast<double>(m_from) +
               (column + 0.5) * static_cast<double>(m_span) / static_cast<double>(m_count);
    }
    double width() const { return static_cast<double>(m_span) / m_count; }

private:
    std::int64_t m_from, m_span;
    int m_count;
    std::int64_t m_grain;
};

// The columns found, in order, as the series draws them: a band point at each column's
// lowest and highest record (in the order received), breaks where the gap can be seen.
void emitColumns(VisibleSeries& series, const std::vector<Column>& found, const Columns& columns) {
    // Each column adds at most a break and two points.
    series.keys.reserve(found.size() * 3);
    series.values.reserve(found.size() * 3);
    series.columns.reserve(found.size());
    // A gap narrower than two columns cannot be seen: the band runs on across it.
    const double longestJoinMs = std::max(static_cast<double>(kHistoryGapMs), 2 * columns.width());
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Column& c = found[k];
        const double centre = columns.centre(c.column);
        // The gap runs from the previous column's last record to this column's first, and its
        // break is put at this column's left edge. For example, with 60 s columns only gaps over
        // 120 s break the band, unless kHistoryGapMs is longer.
        const bool gap =
            k > 0 && static_cast<double>(c.firstMs - found[k - 1].lastMs) > longestJoinMs;
        if (gap) addBreak(series, centre - 0.5 * columns.width());
        // The mean is sum over count, and the count is narrowed to int for the column.
        series.columns.push_back({centre, c.minIndex, c.maxIndex, c.firstMs, c.lastMs,
                                  static_cast<int>(c.count), c.sum / static_cast<double>(c.count),
                                  gap, c.low, c.high});
        // Both points share the centre key and follow the order in which the extremes were
        // received, so the vertical stroke meets the neighbouring columns the way the values ran.
        addPoint(series, centre, c.highFirst ? c.high : c.low);
        addPoint(series, centre, c.highFirst ? c.low : c.high);
        // The series' extremes start from the first column rather than from a sentinel.
        series.minValue = k == 0 ? c.low : std::min(series.minValue, c.low);
        series.maxValue = k == 0 ? c.high : std::max(series.maxValue, c.high);
    }
}

// The samples in [first, last) must be sorted by instant, so columns are met in rising order and
// each new one is appended.
void fillEnvelope(VisibleSeries& series, const std::vector<ChannelSample>& samples,
                  std::size_t first, std::size_t last, const Columns& columns, int columnCount) {
    std::vector<Column> found;
    found.reserve(static_cast<std::size_t>(columnCount));
    // The lowest start makes the first record open a column. After the last column nextStart is
    // the highest value, so no later record opens another. Columns without records are skipped,
    // because of() finds each record's own column.
    std::int64_t nextStart = std::numeric_limits<std::int64_t>::min(); // of the column after
    for (std::size_t i = first; i < last; ++i) {
        const ChannelSample& s = samples[i];
        if (s.instantMs >= nextStart) { // a new column (the hot loop stays free of divisions)
            const int column = columns.of(s.instantMs);
            nextStart = column + 1 < columnCount ? columns.start(column + 1)
                                                 : std::numeric_limits<std::int64_t>::max();
            found.push_back(
                {column, i, i, s.instantMs, s.instantMs, 1, s.value, s.value, s.value, false});
            continue;
        }
        Column& c = found.back();
        // Strict comparisons keep the earliest of equal extremes.
        if (s.value < c.low) c.minIndex = i, c.low = s.value;
        if (s.value > c.high) c.maxIndex = i, c.high = s.value;
        c.lastMs = s.instantMs;
        ++c.count;
        c.sum += s.value;
    }
    // Indices follow reception order, so a larger minIndex means the highest record came first.
    for (Column& c : found)
        c.highFirst = c.maxIndex < c.minIndex;
    emitColumns(series, found, columns);
}

void dropUntimed(ChannelHistory& history) {
    if (!std::is_sorted(history.samples.begin(), history.samples.end(), before))
        std::stable_sort(history.samples.begin(), history.samples.end(), before);
    // Once sorted by instant, records carrying kNoInstant are expected at the front; every record
    // before the first timed one is counted in withoutInstant and erased.
    const auto timed =
        std::find_if(history.samples.begin(), history.samples.end(),
                     [](const ChannelSample& s) { return s.instantMs != kNoInstant; });
    history.withoutInstant = static_cast<int>(timed - history.samples.begin());
    history.samples.erase(history.samples.begin(), timed);
}

// kLatest is the open upper end of a read, up to the newest record.
constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
// Buckets asked for per column: fine enough that a bucket is narrower than a column.
constexpr int kBucketsPerColumn = 32;
// Records a column above which a zoom is drawn from the buckets, when they are fine enough.
constexpr int kRecordsPerColumnRead = 4;
// Columns the whole mission is first summarised for: the window's width is not known yet.
constexpr int kMissionColumns = 2000;

// Clamps to kNoInstant + 1 .. kLatest, so widening a range neither overflows nor reaches
// kNoInstant: saturatedAdd(kLatest - 10, 100) gives kLatest.
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > kLatest - b) return kLatest;
    if (b < 0 && a < kNoInstant + 1 - b) return kNoInstant + 1;
    return a + b;
}

// Where the newest run of records without a gap starts: the rows read back from the newest
// record in growing stretches until a gap shows, the first record is reached or the stretch
// holds more than rowsHeld records (its start stands for the run's then).
bool findLastRunStart(ArchiveReader& archive, ChannelHistory& history, std::int64_t rowsHeld,
                      std::string& error) {
    std::vector<ChannelSample> rows;
    // The stretch starts at six gaps and grows fourfold (6, 24, 96 gaps and on), never reaching
    // back before firstMs.
    for (std::int64_t stretch = 6 * kHistoryGapMs;; stretch *= 4) {
        const std::int64_t from = std::max(history.firstMs, history.lastMs - stretch);
        rows.clear();
        if (!archive.readChannel(history.channel, from, history.lastMs, rows, error)) return false;
        std::ranges::stable_sort(rows, before);
        std::size_t i = rows.size();
        // i walks back over gap-free steps. Rows at a, b, c, d with a gap only between b and c
        // stop at i = 3, so the run starts at rows[2] = c; i > 1 means a gap was found, which ends
        // the search.
        while (i > 1 && rows[i - 1].instantMs - rows[i - 2].instantMs <= kHistoryGapMs)
            --i;
        // A single row leaves i at 1 and the run at that row, while no rows give lastMs.
        history.lastRunFromMs = rows.empty() ? history.lastMs : rows[i > 0 ? i - 1 : 0].instantMs;
        // The search also ends once the stretch reaches the first record or holds more than
        // rowsHeld rows, and the stretch's run start is kept.
        if (i > 1 || from <= history.firstMs || static_cast<std::int64_t>(rows.size()) > rowsHeld)
            return true;
    }
}
} // namespace

bool loadChannelHistory(ArchiveReader& archive, int channel, ChannelHistory& history,
                        std::string& error, std::int64_t rowsHeld) {
    // The history is reset, but the storage of samples is moved in and cleared so its allocation
    // is reused.
    history = ChannelHistory{channel, std::move(history.samples), 0};
    history.samples.clear();
    std::vector<ChannelBucket> buckets;
    std::int64_t bucketMs = 0;
    std::string noBuckets; // an archive without buckets is read row by row
    // The whole mission is asked for in kMissionColumns × kBucketsPerColumn (64,000) buckets. A
    // failed bucket read is no error: its message stays in noBuckets and the rows are read
    // instead.
    if (archive.readChannelBuckets(channel, kNoInstant + 1, kLatest,
                                   kMissionColumns * kBucketsPerColumn, buckets, bucketMs,
                                   noBuckets)) {
        std::int64_t records = 0;
        for (const ChannelBucket& b : buckets)
            records += b.count;
        // Only more records than rowsHeld make the history summarised; otherwise every row is read
        // below, even though buckets came back.
        if (records > rowsHeld) {
            history.summarised = true;
            history.records = records;
            history.firstMs = buckets.front().firstMs;
            history.lastMs = buckets.back().lastMs;
            history.buckets = std::move(buckets);
            history.bucketMs = bucketMs;
            history.bucketRange = {history.firstMs, history.lastMs};
            // The records without a reception time are counted, not kept.
            if (!archive.readChannel(channel, kNoInstant, kNoInstant, history.samples, error) ||
                !findLastRunStart(archive, history, rowsHeld, error)) {
                // A failure empties the history so no half-summarised state is left.
                history = ChannelHistory{channel, {}, 0};
                return false;
            }
            // The range kNoInstant..kNoInstant reads only records without a reception time; they
            // are counted and dropped, and findLastRunStart has already set lastRunFromMs for the
            // LastPass preset.
            history.withoutInstant = static_cast<int>(history.samples.size());
            history.samples.clear();
            return true;
        }
    }
    // Rows without a reception time are read too (from kNoInstant), and dropUntimed counts and
    // removes them.
    if (!archive.readChannel(channel, kNoInstant, kLatest, history.samples, error)) {
        history.samples.clear();
        return false;
    }
    dropUntimed(history);
    return true;
}

bool fetchRange(ArchiveReader& archive, ChannelHistory& history, TimeRange range, int columns,
                std::string& error, std::int64_t rowsHeld) {
    // A history that is not summarised holds every row, so nothing is read; the same holds when
    // the held rows already cover the range.
    if (!history.summarised) return true;
    columns = std::max(columns, 1);
    if (history.held.fromMs <= range.fromMs && range.toMs <= history.held.toMs) return true;
    // Buckets already read serve while they cover the range and are no wider than a column:
    // a zoom or pan step inside them reads nothing.
    const auto columnMs = std::max<std::int64_t>(range.span() / columns, 1);
    const bool cached = history.bucketRange.fromMs <= range.fromMs &&
                        range.toMs <= history.bucketRange.toMs && history.bucketMs <= columnMs;
    std::vector<ChannelBucket> buckets;
    std::int64_t bucketMs = history.bucketMs;
    TimeRange read = history.bucketRange;
    if (!cached) {
        // A range's width either side as well, for the steps after this one.
        read = {saturatedAdd(range.fromMs, -range.span()), saturatedAdd(range.toMs, range.span())};
        // Three times the columns' buckets are asked for, because the read spans three range
        // widths.
        if (!archive.readChannelBuckets(history.channel, read.fromMs, read.toMs,
                                        3 * columns * kBucketsPerColumn, buckets, bucketMs, error))
            return false;
    }
    std::int64_t records = 0;
    // Records are counted over the buckets overlapping the range, whether cached or just read.
    for (const ChannelBucket& b : cached ? history.buckets : buckets)
        if (b.lastMs >= range.fromMs && b.firstMs <= range.toMs) records += b.count;
    // The rows are read where the range holds few records beside its columns (each drawn, or
    // a column's envelope of a few) or the buckets are wider than a column; elsewhere the
    // buckets draw the same envelopes from far fewer rows than the records.
    const bool bucketsDraw = (cached ? history.bucketMs : bucketMs) <= columnMs &&
                             records > kRecordsPerColumnRead * static_cast<std::int64_t>(columns);
    // For example, with 1000 columns, up to 4000 records are drawn from rows if within rowsHeld.
    // More records, with buckets no wider than a column, are drawn from the buckets.
    if (records <= rowsHeld && !bucketsDraw) {
        // With the neighbours that join the line on to the edges of the range.
        const TimeRange held{saturatedAdd(range.fromMs, -kHistoryGapMs),
                             saturatedAdd(range.toMs, kHistoryGapMs)};
        // held is emptied before the read, so a failed read never leaves it claiming rows the
        // samples lack; rowsInRange, visibleSeries and dataRange trust samples only inside held.
        history.samples.clear();
        history.held = {0, -1};
        if (!archive.readChannel(history.channel, held.fromMs, held.toMs, history.samples, error)) {
            history.samples.clear();
            return false;
        }
        std::ranges::stable_sort(history.samples, before);
        history.held = held;
        return true;
    }
    // Cached buckets are already in history; fresh ones replace them, along with their width and
    // read range.
    if (cached) return true;
    history.buckets = std::move(buckets);
    history.bucketMs = bucketMs;
    history.bucketRange = read;
    return true;
}

std::optional<TimeRange> recordSpan(const ChannelHistory& history) {
    // A summarised history gives the extent its buckets spanned at load. Otherwise it gives the
    // first and last sorted sample, or none when there are no samples.
    if (history.summarised) return TimeRange{history.firstMs, history.lastMs};
    if (history.samples.empty()) return std::nullopt;
    return TimeRange{history.samples.front().instantMs, history.samples.back().instantMs};
}

std::int64_t recordTotal(const ChannelHistory& history) {
    return history.summarised ? history.records : static_cast<std::int64_t>(history.samples.size());
}

bool rowsInRange(ArchiveReader& archive, std::span<const ChannelHistory> histories, TimeRange range,
                 std::vector<ChannelHistory>& out, std::string& error) {
    out.clear();
    for (const ChannelHistory& h : histories) {
        // out gets one history per input, in order, carrying channel and withoutInstant; after a
        // failed read it stays partly filled.
        ChannelHistory& rows = out.emplace_back(ChannelHistory{h.channel, {}, h.withoutInstant});
        // Rows come from memory when every row is held or the held rows cover the range; otherwise
        // they come from the archive, sorted by instant.
        if (!h.summarised || (h.held.fromMs <= range.fromMs && range.toMs <= h.held.toMs)) {
            const auto [first, last] = recordsInRange(h, range);
            rows.samples.assign(h.samples.begin() + static_cast<std::ptrdiff_t>(first),
                                h.samples.begin() + static_cast<std::ptrdiff_t>(last));
            continue;
        }
        if (!archive.readChannel(h.channel, range.fromMs, range.toMs, rows.samples, error))
            return false;
        std::ranges::stable_sort(rows.samples, before);
    }
    return true;
}

std::pair<std::size_t, std::size_t> recordsInRange(const ChannelHistory& history, TimeRange range) {
    const auto& s = history.samples;
    const auto first =
        std::lower_bound(s.begin(), s.end(), range.fromMs,
                         [](const ChannelSample& a, std::int64_t t) { return a.instantMs < t; });
    const auto last =
        std::upper_bound(first, s.end(), range.toMs,
                         [](std::int64_t t, const ChannelSample& a) { return t < a.instantMs; });
    return {static_cast<std::size_t>(first - s.begin()),
            static_cast<std::size_t>(last - s.begin())};
}

VisibleSeries visibleSeries(const ChannelHistory& history, TimeRange range, int columns,
                            std::int64_t grainMs) {
    columns = std::max(columns, 1);
    // A summarised history draws from its buckets unless fetchRange left rows covering the range.
    if (history.summarised &&
        !(history.held.fromMs <= range.fromMs && range.toMs <= history.held.toMs))
        return bucketSeries(history.buckets, history.bucketMs, range, columns);
    VisibleSeries series;
    // Rows are taken over the range widened to whole grains.
    const auto [first, last] = recordsInRange(history, grainRange(range, grainMs));
    series.recordCount = static_cast<int>(last - first);
    // At most one record per column draws every record; more records draw envelopes.
    series.everyRecord = series.recordCount <= columns;
    if (!series.everyRecord) {
        fillEnvelope(series, history.samples, first, last, Columns(range, columns, grainMs),
                     columns);
        return series;
    }
    // The value range covers only the records inside the range, before fillEveryRecord adds the
    // neighbours beyond it.
    for (std::size_t i = first; i < last; ++i) {
        const double value = history.samples[i].value;
        series.minValue = i == first ? value : std::min(series.minValue, value);
        series.maxValue = i == first ? value : std::max(series.maxValue, value);
    }
    fillEveryRecord(series, history.samples, first, last);
    return series;
}

VisibleSeries bucketSeries(std::span<const ChannelBucket> buckets, std::int64_t bucketMs,
                           TimeRange range, int columnCount) {
    VisibleSeries series;
    series.everyRecord = false;
    columnCount = std::max(columnCount, 1);
    // Column boundaries are floored to whole buckets, so a bucket, placed by its firstMs, lies in
    // a single column.
    const Columns columns(range, columnCount, bucketMs);
    const TimeRange whole = grainRange(range, bucketMs);
    std::vector<Column> found;
    found.reserve(static_cast<std::size_t>(columnCount));
    std::size_t lowAt = 0, highAt = 0; // the buckets holding the column's extremes
    std::int64_t records = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        const ChannelBucket& b = buckets[i];
        // Empty buckets and those wholly outside the range widened to whole buckets are skipped.
        if (b.count <= 0 || b.lastMs < whole.fromMs || b.firstMs > whole.toMs) continue;
        records += b.count;
        const int column = columns.of(b.firstMs);
        if (found.empty() || found.back().column != column) {
            found.push_back({column, kNoRecord, kNoRecord, b.firstMs, b.lastMs, b.count, b.sum,
                             b.lowest, b.highest, false});
            // lowAt and highAt are bucket indices; a column of one bucket keeps highFirst false,
            // so its lowest value comes first.
            lowAt = highAt = i;
            continue;
        }
        Column& c = found.back();
        if (b.lowest < c.low) c.low = b.lowest, lowAt = i;
        if (b.highest > c.high) c.high = b.highest, highAt = i;
        c.lastMs = b.lastMs;
        c.count += b.count;
        c.sum += b.sum;
        // Extremes in two buckets come in the buckets' order; in one, lowest first.
        c.highFirst = highAt < lowAt;
    }
    // recordCount counts the records of every bucket used, narrowed to int.
    series.recordCount = static_cast<int>(records);
    emitColumns(series, found, columns);
    return series;
}

std::optional<TimeRange> presetRange(RangePreset preset,
                                     std::span<const ChannelHistory> histories) {
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const auto& h : histories) {
        const std::optional<TimeRange> span = recordSpan(h);
        if (!span) continue;
        first = std::min(first, span->fromMs);
        newest = std::max(newest, span->toMs);
    }
    // No history with records gives no range.
    if (first > newest) return std::nullopt;
    std::int64_t from = first;
    switch (preset) {
    case RangePreset::LastPass:
        from = newest;
        // Only channels whose last record lies within kHistoryGapMs of the newest take part. from
        // becomes the earliest start of their gap-free newest run, which a summarised history has
        // precomputed as lastRunFromMs.
        for (const auto& h : histories) {
            // Each channel's newest run that reaches into the last pass.
            const auto& s = h.samples;
            if (h.summarised) {
                if (h.lastMs >= newest - kHistoryGapMs) from = std::min(from, h.lastRunFromMs);
                continue;
            }
            if (s.empty() || s.back().instantMs < newest - kHistoryGapMs) continue;
            std::size_t i = s.size() - 1;
            while (i > 0 && s[i].instantMs - s[i - 1].instantMs <= kHistoryGapMs)
                --i;
            from = std::min(from, s[i].instantMs);
        }
        break;
    case RangePreset::Day:
        from = newest - kDayMs;
        break;
    case RangePreset::Week:
        from = newest - 7 * kDayMs;
        break;
    case RangePreset::All:
        break;
    }
    // The margin on each side is a fortieth of the span, at least 5 s: Day spans 86,400,000 ms,
    // giving 2,160,000 ms (36 min).
    const std::int64_t margin = std::max<std::int64_t>((newest - from) / 40, 5000);
    return TimeRange{from - margin, newest + margin};
}

namespace {
std::string valueWithUnit(int channel, double value) {
    std::string text = channelNumberText(channel, value);
    const std::string_view unit = channelInfo(channel).unit;
    if (!unit.empty()) (text += ' ') += unit;
    return text;
}

} // namespace

std::string recordReadout(const ChannelHistory& history, std::size_t index) {
    // at() rejects an index outside samples with std::out_of_range.
    return recordReadout(history.channel, history.samples.at(index));
}

std::string recordReadout(int channel, const ChannelSample& s) {
    return numericTimestampText(static_cast<std::uint64_t>(s.instantMs)) + "  " +
           std::string(channelInfo(channel).name) + ": " + valueWithUnit(channel, s.value) + "  (" +
           std::to_string(s.receptions) + (s.receptions == 1 ? " reception)" : " receptions)");
}

std::optional<ChannelSample> extremeRecord(std::span<const ChannelSample> records, bool highest) {
    if (records.empty()) return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < records.size(); ++i)
        if (highest ? records[i].value > records[best].value
                    : records[i].value < records[best].value)
            best = i;
    return records[best];
}

std::string columnReadout(const ChannelHistory& history, const EnvelopeColumn& column) {
    char mean[32];
    // The mean is written to five significant digits and does not pass through valueWithUnit, so
    // the unit is appended at the end.
    std::snprintf(mean, sizeof mean, "%.5g", column.mean);
    const int channel = history.channel;
    std::string text = std::to_string(column.count) +
                       (column.count == 1 ? " record " : " records ") +
                       utcInstantText(column.firstMs, 19);
    if (column.lastMs != column.firstMs)
        (text += " to ") += utcInstantText(column.lastMs, 19, column.firstMs);
    text += " UTC: lowest " + valueWithUnit(channel, column.low) + ", highest " +
            valueWithUnit(channel, column.high) + ", mean " + mean;
    const std::string_view unit = channelInfo(channel).unit;
    if (!unit.empty()) (text += ' ') += unit;
    return text;
}

std::optional<TimeRange> dataRange(std::span<const ChannelHistory> histories, TimeRange range) {
    std::optional<TimeRange> data;
    for (const auto& h : histories) {
        const auto [first, last] = recordsInRange(h, range);
        if (first == last) continue;
        // Each history adds the instants of its first and last sample inside range. A history with
        // none adds nothing, and when every history is empty the result is nullopt.
        data = spanning(data, {h.samples[first].instantMs, h.samples[last - 1].instantMs});
    }
    return data;
}

bool dataRange(ArchiveReader& archive, std::span<const ChannelHistory> histories, TimeRange range,
               std::optional<TimeRange>& out, std::string& error) {
    out.reset();
    std::vector<ChannelSample> rows;
    // The instant of the first (or last) record inside range among those of bucket b.
    const auto edge = [&](const ChannelHistory& h, const ChannelBucket& b,
                          bool last) -> std::optional<std::int64_t> {
        // A bucket wholly inside the range has exact edges. Otherwise the rows of its overlap with
        // the range are read, and the least or greatest timed instant is taken.
        if (range.contains(b.firstMs) && range.contains(b.lastMs))
            return last ? b.lastMs : b.firstMs;
        rows.clear();
        if (!archive.readChannel(h.channel, std::max(range.fromMs, b.firstMs),
                                 std::min(range.toMs, b.lastMs), rows, error))
            return std::nullopt;
        std::optional<std::int64_t> found;
        for (const ChannelSample& s : rows)
            if (s.instantMs != kNoInstant)
                found = !found ? s.instantMs
                        : last ? std::max(*found, s.instantMs)
                               : std::min(*found, s.instantMs);
        return found;
    };
    for (const ChannelHistory& h : histories) {
        // Rows held for the range answer from memory, as the overload above does.
        if (!h.summarised || (h.held.fromMs <= range.fromMs && range.toMs <= h.held.toMs)) {
            if (const auto data = dataRange(std::span(&h, 1), range)) out = spanning(out, *data);
            continue;
        }
        // The buckets of the range: those held when they were read for it.
        std::vector<ChannelBucket> read;
        std::int64_t bucketMs = 0;
        // Held buckets serve when bucketRange covers the range; otherwise the buckets of the range
        // are read.
        const bool held = h.bucketRange.fromMs <= range.fromMs && range.toMs <= h.bucketRange.toMs;
        if (!held &&
            !archive.readChannelBuckets(h.channel, range.fromMs, range.toMs,
                                        kMissionColumns * kBucketsPerColumn, read, bucketMs, error))
            return false;
        const std::vector<ChannelBucket>& buckets = held ? h.buckets : read;
        const auto inside = [&range](const ChannelBucket& b) {
            return b.count > 0 && b.lastMs >= range.fromMs && b.firstMs <= range.toMs;
        };
        std::optional<std::int64_t> first, last;
        // The first inside bucket is searched from the front and the last from the back. A partial
        // bucket with no timed row in range lets the search go on to the next, and a non-empty
        // error after edge ends the call with false.
        for (std::size_t i = 0; i < buckets.size() && !first; ++i)
            if (inside(buckets[i])) {
                first = edge(h, buckets[i], false);
                if (!error.empty()) return false;
            }
        for (std::size_t i = buckets.size(); i-- > 0 && !last;)
            if (inside(buckets[i])) {
                last = edge(h, buckets[i], true);
                if (!error.empty()) return false;
            }
        if (first && last) out = spanning(out, {*first, *last});
    }
    return true;
}

std::string visibleCsvText(std::span<const ChannelHistory> histories, TimeRange range) {
    std::vector<std::string> names;
    std::vector<std::size_t> next, end;
    for (const auto& h : histories) {
        const ChannelInfo& info = channelInfo(h.channel);
        names.emplace_back(info.name);
        if (!info.unit.empty()) ((names.back() += " [") += info.unit) += ']';
        const auto [first, last] = recordsInRange(h, range);
        next.push_back(first);
        end.push_back(last);
    }
    std::string text;
    appendCsvHeader(text, names);
    for (;;) {
        std::int64_t instant = std::numeric_limits<std::int64_t>::max();
        for (std::size_t k = 0; k < histories.size(); ++k)
            if (next[k] < end[k])
                instant = std::min(instant, histories[k].samples[next[k]].instantMs);
        if (instant == std::numeric_limits<std::int64_t>::max()) break;
        text += numericTimestampText(static_cast<std::uint64_t>(instant));
        text += ';';
        // One record of each channel received at this instant; another at the same instant
        // takes the next line.
        for (std::size_t k = 0; k < histories.size(); ++k) {
            if (next[k] < end[k] && histories[k].samples[next[k]].instantMs == instant)
                text +=
                    channelNumberText(histories[k].channel, histories[k].samples[next[k]++].value);
            text += ';';
        }
        text += "\r\n";
    }
    return text;
}

} // namespace tq3
