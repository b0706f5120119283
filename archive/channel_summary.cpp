/*
 * Builds the SQL for a summary table per frame type, holding for each resolution level and bucket
 * a record count, first and last instant, and each channel's lowest, highest and sum, plus views
 * that list values and summaries one row per channel. Level 0 buckets are summed from the value
 * rows and each coarser level from the level just below, so rebuilds and range recomputes must run
 * level by level upwards. SummaryBatch gathers a batch's new records into in-memory buckets for
 * every level, which the merge statements add to stored ones through ON CONFLICT on
 * (resolution_ms, start_ms). It also records moved receptions as spans that callers clear and
 * recompute level by level. Reads choose the finest resolution that fits a bucket budget, served
 * from summaries or straight from rows.
 */
#include "archive/channel_summary.h"

#include <algorithm>
#include <cmath>

#include "decoding/channel_table.h"

namespace tq3 {

namespace {
// Levels are indexes into kSummaryResolutions; level 0 is its first entry, which movedSpans treats
// as the finest.
constexpr int kLevels = static_cast<int>(kSummaryResolutions.size());
// Frames without an instant (kNoInstant) are in no bucket.
constexpr const char* kTimedRows = "instant_ms >= -9223372036854775807";

const std::string& columnOf(int channel) {
    return archiveColumnNames()[static_cast<std::size_t>(channel)];
}

std::string resolutionText(int level) {
    return std::to_string(kSummaryResolutions[static_cast<std::size_t>(level)]);
}

// The dialect's n-th parameter.
std::string parameter(const SchemaDialect& dialect, int n) {
    // "$" gives "$1" and "?" gives "?1"; both are numbered, so one parameter may appear several
    // times in a statement and is bound once.
    return std::string(dialect.parameter) + std::to_string(n);
}

// An SQL text literal.
std::string literal(std::string_view text) {
    // Each single quote is doubled, so a name such as it's becomes 'it''s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// The start of the bucket of resolution (an SQL expression) that holds column.
std::string startOf(const std::string& column, const std::string& resolution) {
    // Floors to the bucket below even for negative instants, where SQL's % keeps the sign: for
    // -1500 and resolution 1000, -1500 % 1000 is -500, plus 1000 is 500, modulo 1000 stays 500,
    // and -1500 - 500 gives -2000; for 2500 the same steps give 2000.
    return column + " - (((" + column + " % " + resolution + ") + " + resolution + ") % " +
           resolution + ")";
}

// A value column as the summaries take it: a kept NaN is no number.
std::string valueOf(const SchemaDialect& dialect, const std::string& column) {
    // nullif turns a stored NaN into NULL, which min, max and sum skip, just as SummaryBatch skips
    // NaN in memory.
    return dialect.notANumberValues ? "nullif(" + column + ", 'NaN')" : column;
}

// The summary table's columns, in order, after ", ".
std::string summaryColumns(int frameType) {
    // This order, five bucket columns then each channel's _min, _max and _sum, must match the
    // SELECT lists built here and the parameter and array order of the merge statements.
    std::string out = "resolution_ms, start_ms, records, first_ms, last_ms";
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel)
        out += ", " + columnOf(channel) + "_min, " + columnOf(channel) + "_max, " +
               columnOf(channel) + "_sum";
    return out;
}

// Buckets of level summed from the rows that `where` selects.
std::string sumOfRowsSql(const SchemaDialect& dialect, int frameType, int level,
                         const std::string& where) {
    const std::string resolution = resolutionText(level);
    const std::string start = startOf("instant_ms", resolution);
    // count(*) counts every row of the bucket, including rows whose channel had no number.
    std::string sql = "INSERT INTO " + summaryTableName(frameType) + " AS s (" +
                      summaryColumns(frameType) + ") SELECT " + resolution + ", " + start +
                      ", count(*), min(instant_ms), max(instant_ms)";
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel) {
        const std::string value = valueOf(dialect, columnOf(channel));
        sql += ", min(" + value + "), max(" + value + "), sum(" + value + ")";
    }
    return sql + " FROM " + std::string(valueTableName(frameType)) + " WHERE " + where +
           " GROUP BY " + start;
}

// Buckets of level made again, in the rows (level 0) or finer buckets that `where` selects.
std::string recomputeSql(const SchemaDialect& dialect, int frameType, int level,
                         const std::string& where) {
    // Level 0 reads the value rows by instant; every coarser level reads only the stored buckets
    // of the level just below, so that level must already be complete for the range.
    if (level == 0) return sumOfRowsSql(dialect, frameType, level, where);
    const std::string resolution = resolutionText(level);
    const std::string start = startOf("start_ms", resolution);
    std::string sql = "INSERT INTO " + summaryTableName(frameType) + " (" +
                      summaryColumns(frameType) + ") SELECT " + resolution + ", " + start +
                      ", sum(records), min(first_ms), max(last_ms)";
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel)
        sql += ", min(" + columnOf(channel) + "_min), max(" + columnOf(channel) + "_max), sum(" +
               columnOf(channel) + "_sum)";
    // Each finer bucket is counted in the coarser bucket that holds its start_ms.
    return sql + " FROM " + summaryTableName(frameType) +
           " WHERE resolution_ms = " + resolutionText(level - 1) + " AND " + where + " GROUP BY " +
           start;
}

// What a merge does to a kept bucket: the added records' counts, instants and numbers join it;
// a bucket without a number yet (NULL) takes the other's.
std::string mergeSetSql(const SchemaDialect& dialect, int frameType) {
    const std::string lowest(dialect.lowestOf), highest(dialect.highestOf);
    // Targets the (resolution_ms, start_ms) primary key from summaryTablesSql; s is the stored
    // bucket, excluded the incoming one.
    std::string sql = " ON CONFLICT (resolution_ms, start_ms) DO UPDATE SET records = s.records +"
                      " excluded.records, first_ms = " +
                      lowest + "(s.first_ms, excluded.first_ms), last_ms = " + highest +
                      "(s.last_ms, excluded.last_ms)";
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel) {
        const std::string kept = "s." + columnOf(channel), added = "excluded." + columnOf(channel);
        // The coalesce covers an engine whose two-value min or max gives NULL when either side is
        // NULL: a kept _min of NULL and an added one of 3 give 3; both NULL stay NULL.
        sql += ", " + columnOf(channel) + "_min = coalesce(" + lowest + "(" + kept + "_min, " +
               added + "_min), " + kept + "_min, " + added + "_min)";
        sql += ", " + columnOf(channel) + "_max = coalesce(" + highest + "(" + kept + "_max, " +
               added + "_max), " + kept + "_max, " + added + "_max)";
        // A sum with one NULL side is NULL, so the coalesce falls back to whichever side has a
        // number.
        sql += ", " + columnOf(channel) + "_sum = coalesce(" + kept + "_sum + " + added + "_sum, " +
               kept + "_sum, " + added + "_sum)";
    }
    return sql;
}

// The start of a view's instant as a time, where the engine has one.
std::string timeOf(const SchemaDialect& dialect, const std::string& column) {
    // Only lateral-join engines get a time column; the text ends in " AS " so the caller appends
    // the column's name.
    if (!dialect.lateralJoins) return "";
    // An instant that kTimedRows would leave out gives NULL here instead of a time.
    return "CASE WHEN " + column + " < -9223372036854775807 THEN NULL ELSE to_timestamp(" + column +
           " / 1000.0) END AS ";
}

// The view of a frame type's values: one row per record and channel.
std::string valuesViewSql(const SchemaDialect& dialect, int frameType) {
    const std::string table(valueTableName(frameType));
    const std::string time = timeOf(dialect, "t.instant_ms");
    // OR REPLACE rewrites an existing view, while VIEW IF NOT EXISTS leaves an existing one as it
    // stands.
    const std::string view =
        "CREATE " + std::string(dialect.lateralJoins ? "OR REPLACE VIEW " : "VIEW IF NOT EXISTS ") +
        table + "_values AS ";
    std::string sql;
    // LATERAL VALUES turns each record into one row per channel of its type in a single scan; the
    // other branch does the same with one SELECT per channel joined by UNION ALL.
    if (dialect.lateralJoins) {
        sql = view + "SELECT t.id, t.instant_ms, " + time +
              "instant, t.receptions, c.channel, c.name," + " c.value, c.unit FROM " + table +
              " t CROSS JOIN LATERAL (VALUES ";
        for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
             ++channel) {
            const ChannelInfo& info = channelInfo(channel);
            sql += std::string(channel == firstChannelOfType(frameType) ? "" : ", ") + "(" +
                   std::to_string(channel) + ", " + literal(info.name) + ", t." +
                   columnOf(channel) + ", " + literal(info.unit) + ")";
        }
        return sql + ") AS c (channel, name, value, unit);";
    }
    sql = view;
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel) {
        const ChannelInfo& info = channelInfo(channel);
        sql += std::string(channel == firstChannelOfType(frameType) ? "" : " UNION ALL ") +
               "SELECT t.id AS id, t.instant_ms AS instant_ms, t.receptions AS receptions, " +
               std::to_string(channel) + " AS channel, " + literal(info.name) + " AS name, t." +
               columnOf(channel) + " AS value, " + literal(info.unit) + " AS unit FROM " + table +
               " t";
    }
    return sql + ";";
}

// The summaries with their channels' names and units: one row per resolution, bucket and
// channel.
std::string summaryViewSql(const SchemaDialect& dialect) {
    std::string sql =
        "CREATE " + std::string(dialect.lateralJoins ? "OR REPLACE VIEW " : "VIEW IF NOT EXISTS ") +
        "channel_summary AS ";
    const std::string time = timeOf(dialect, "s.start_ms");
    // Both frame types' summaries share one view, type 2 appended after type 1 with UNION ALL; in
    // the lateral form each type has its own VALUES list.
    for (int type = 1; type <= 2; ++type) {
        if (type == 2) sql += " UNION ALL ";
        const std::string table = summaryTableName(type);
        if (dialect.lateralJoins) {
            sql += "SELECT s.resolution_ms, s.start_ms, " + time +
                   "start, c.channel, c.name, c.unit, s.records, s.first_ms, s.last_ms, c.lowest,"
                   " c.highest, c.total, c.total / s.records AS mean FROM " +
                   table + " s CROSS JOIN LATERAL (VALUES ";
            for (int channel = firstChannelOfType(type); channel < endChannelOfType(type);
                 ++channel) {
                const ChannelInfo& info = channelInfo(channel);
                const std::string column = "s." + columnOf(channel);
                sql += std::string(channel == firstChannelOfType(type) ? "" : ", ") + "(" +
                       std::to_string(channel) + ", " + literal(info.name) + ", " +
                       literal(info.unit) + ", " + column + "_min, " + column + "_max, " + column +
                       "_sum)";
            }
            sql += ") AS c (channel, name, unit, lowest, highest, total)";
            continue;
        }
        for (int channel = firstChannelOfType(type); channel < endChannelOfType(type); ++channel) {
            const ChannelInfo& info = channelInfo(channel);
            const std::string column = "s." + columnOf(channel);
            sql += std::string(channel == firstChannelOfType(type) ? "" : " UNION ALL ") +
                   "SELECT s.resolution_ms AS resolution_ms, s.start_ms AS start_ms, " +
                   std::to_string(channel) + " AS channel, " + literal(info.name) + " AS name, " +
                   literal(info.unit) +
                   " AS unit, s.records AS records, s.first_ms AS first_ms, s.last_ms AS"
                   " last_ms, " +
                   column + "_min AS lowest, " + column + "_max AS highest, " + column +
                   "_sum AS total, " + column + "_sum / s.records AS mean FROM " + table + " s";
        }
    }
    return sql + ";";
}
} // namespace

// Frame type 1 gives "type1_summary".
std::string summaryTableName(int frameType) {
    return std::string(valueTableName(frameType)) + "_summary";
}

std::string summaryTablesSql(const SchemaDialect& dialect) {
    const std::string bigint(dialect.bigint), value(dialect.summaryValue);
    std::string sql;
    for (int type = 1; type <= 2; ++type) {
        // One table per frame type: the five bucket columns, then three value columns for each
        // channel of that type.
        sql += "CREATE TABLE IF NOT EXISTS " + summaryTableName(type) + " (resolution_ms " +
               bigint + " NOT NULL, start_ms " + bigint + " NOT NULL, records " + bigint +
               " NOT NULL, first_ms " + bigint + " NOT NULL, last_ms " + bigint + " NOT NULL";
        for (int channel = firstChannelOfType(type); channel < endChannelOfType(type); ++channel)
            for (const char* what : {"_min ", "_max ", "_sum "})
                sql += ", " + columnOf(channel) + what + value;
        // The primary key is what the merges' ON CONFLICT relies on; WITHOUT ROWID stores rows in
        // key order where the dialect asks for it.
        sql += ", PRIMARY KEY (resolution_ms, start_ms))" +
               std::string(dialect.keyOrderedTables ? " WITHOUT ROWID" : "") + ";";
    }
    return sql;
}

std::string summaryViewsSql(const SchemaDialect& dialect) {
    return valuesViewSql(dialect, 1) + valuesViewSql(dialect, 2) + summaryViewSql(dialect);
}

std::string rebuildSummariesSql(const SchemaDialect& dialect) {
    std::string sql;
    for (int type = 1; type <= 2; ++type) {
        // Each type is emptied and refilled, level 0 from timed rows only and levels 1 upwards
        // from all buckets of the level below, in that order.
        sql += "DELETE FROM " + summaryTableName(type) + ";";
        sql += recomputeSql(dialect, type, 0, kTimedRows) + ";";
        for (int level = 1; level < kLevels; ++level)
            sql += recomputeSql(dialect, type, level, "true") + ";";
    }
    return sql;
}

std::string upgradeSummariesSql(const SchemaDialect& dialect) {
    // Creates the summary tables and views, fills them from the rows already archived, then sets
    // kSummaryVersion and moves change_mark so readers can tell the archive changed.
    return summaryTablesSql(dialect) + summaryViewsSql(dialect) + rebuildSummariesSql(dialect) +
           "UPDATE archive_info SET version = " + std::to_string(kSummaryVersion) +
           ", change_mark = change_mark + 1;";
}

std::string mergeSummariesSql(const SchemaDialect& dialect, int frameType, int rows) {
    const std::string table = summaryTableName(frameType);
    // Five bucket columns plus three per channel; parameters run on across rows, so row r, column
    // c binds parameter r * columns + c + 1: with 11 columns, two rows use parameters 1 to 22.
    const int columns = 5 + 3 * (endChannelOfType(frameType) - firstChannelOfType(frameType));
    std::string sql = "INSERT INTO " + table + " AS s (" + summaryColumns(frameType) + ") VALUES ";
    int n = 1;
    for (int row = 0; row < rows; ++row) {
        sql += row == 0 ? "(" : ", (";
        for (int column = 0; column < columns; ++column)
            sql += (column == 0 ? "" : ", ") + parameter(dialect, n++);
        sql += ")";
    }
    return sql + mergeSetSql(dialect, frameType);
}

std::string mergeSummaryArraysSql(const SchemaDialect& dialect, int frameType) {
    const int values = 3 * (endChannelOfType(frameType) - firstChannelOfType(frameType));
    std::string arrays;
    // One array parameter per column, the first five cast to bigint arrays and the channel columns
    // to arrays of the summary value type; unnest reads them side by side, element n of each
    // forming row n.
    for (int n = 1; n <= 5 + values; ++n)
        arrays += (n == 1 ? "" : ", ") + parameter(dialect, n) + "::" +
                  std::string(n <= 5 ? dialect.bigint : dialect.summaryValue) + "[]";
    return "INSERT INTO " + summaryTableName(frameType) + " AS s (" + summaryColumns(frameType) +
           ") SELECT * FROM unnest(" + arrays + ")" + mergeSetSql(dialect, frameType);
}

std::string mergeStagedSummariesSql(const SchemaDialect& dialect, int frameType,
                                    const std::string& staging) {
    // The staging table must carry the summary columns under the same names.
    return "INSERT INTO " + summaryTableName(frameType) + " AS s (" + summaryColumns(frameType) +
           ") SELECT " + summaryColumns(frameType) + " FROM " + staging +
           mergeSetSql(dialect, frameType);
}

std::string clearSummariesSql(const SchemaDialect& dialect, int frameType, int level) {
    // Deletes the level's buckets whose start lies in [p1, p2); run before recomputeSummariesSql
    // over the same range, since the recompute inserts without ON CONFLICT.
    return "DELETE FROM " + summaryTableName(frameType) +
           " WHERE resolution_ms = " + resolutionText(level) +
           " AND start_ms >= " + parameter(dialect, 1) + " AND start_ms < " + parameter(dialect, 2);
}

std::string recomputeSummariesSql(const SchemaDialect& dialect, int frameType, int level) {
    // The range is on instants at level 0 and on finer buckets' starts above it; spans from
    // movedSpans are aligned to the level's buckets, so each remade bucket gets all of its rows or
    // finer buckets.
    const std::string column = level == 0 ? "instant_ms" : "start_ms";
    return recomputeSql(dialect, frameType, level,
                        column + " >= " + parameter(dialect, 1) + " AND " + column + " < " +
                            parameter(dialect, 2));
}

std::string readBucketsSql(const SchemaDialect& dialect, int channel, bool fromRows) {
    const int type = channelFrameType(channel);
    const std::string p1 = parameter(dialect, 1), p2 = parameter(dialect, 2),
                      p3 = parameter(dialect, 3);
    // Parameter 1 is the resolution, 2 and 3 the half-open range of starts; both forms return
    // start, first, last, count, lowest, highest and sum in that order, sorted by start.
    if (!fromRows) {
        const std::string column = columnOf(channel);
        return "SELECT start_ms, first_ms, last_ms, records, " + column + "_min, " + column +
               "_max, " + column + "_sum FROM " + summaryTableName(type) +
               " WHERE resolution_ms = " + p1 + " AND start_ms >= " + p2 + " AND start_ms < " + p3 +
               " ORDER BY start_ms";
    }
    const std::string value = valueOf(dialect, columnOf(channel));
    // From rows the buckets are formed on the fly with parameter 1 as their width, without reading
    // the summary tables; the range then applies to instants.
    return "SELECT " + startOf("instant_ms", p1) +
           " AS bucket, min(instant_ms), max(instant_ms), count(*), min(" + value + "), max(" +
           value + "), sum(" + value + ") FROM " + std::string(valueTableName(type)) +
           " WHERE instant_ms >= " + p2 + " AND instant_ms < " + p3 + " GROUP BY 1 ORDER BY 1";
}

std::string extentSql(const SchemaDialect&, int channel, bool fromRows) {
    const int type = channelFrameType(channel);
    if (fromRows)
        return "SELECT min(instant_ms), max(instant_ms) FROM " + std::string(valueTableName(type)) +
               " WHERE " + kTimedRows;
    // The coarsest level has the fewest rows and, like every level, counts each timed record once,
    // so its earliest first_ms and latest last_ms give the whole extent.
    return "SELECT min(first_ms), max(last_ms) FROM " + summaryTableName(type) +
           " WHERE resolution_ms = " + resolutionText(kLevels - 1);
}

std::int64_t chooseResolution(std::int64_t fromMs, std::int64_t toMs, int maxBuckets) {
    // Resolutions are tried in their stored order and the first whose bucket count fits is taken:
    // at 60000 ms, 0 to 3599999 spans starts 0 and 3540000, so (3540000 - 0) / 60000 + 1 = 60
    // buckets.
    for (const std::int64_t resolution : kSummaryResolutions) {
        const std::int64_t buckets =
            (bucketStart(toMs, resolution) - bucketStart(fromMs, resolution)) / resolution + 1;
        if (buckets <= maxBuckets) return resolution;
    }
    // When none fits, the last resolution is returned even though it exceeds maxBuckets.
    return kSummaryResolutions.back();
}

bool planBucketRead(std::int64_t fromMs, std::int64_t toMs, std::int64_t firstMs,
                    std::int64_t lastMs, int maxBuckets, BucketRead& read) {
    // The request is clipped to the data's extent; no overlap returns false and leaves read
    // unchanged.
    fromMs = std::max(fromMs, firstMs);
    toMs = std::min(toMs, lastMs);
    if (fromMs > toMs) return false;
    read.bucketMs = chooseResolution(fromMs, toMs, maxBuckets);
    // The read covers whole buckets, half open: with 60000 ms buckets, 90000 to 150000 becomes
    // 60000 to 180000.
    read.fromMs = bucketStart(fromMs, read.bucketMs);
    read.toMs = bucketStart(toMs, read.bucketMs) + read.bucketMs;
    return true;
}

bool knownChannel(int channel, std::string& error) {
    // Valid channels are 0 to kChannelCount - 1; otherwise error names the channel and false is
    // returned.
    if (channel >= 0 && channel < kChannelCount) return true;
    error = "no channel " + std::to_string(channel);
    return false;
}

void SummaryBatch::addNew(int frameType, std::int64_t instantMs,
                          const std::array<double, kChannelCount>& values) {
    // Records without an instant join no bucket, as kTimedRows leaves them out of rebuilds.
    if (instantMs == kNoInstant) return;
    const int first = firstChannelOfType(frameType), end = endChannelOfType(frameType);
    for (int level = 0; level < kLevels; ++level) {
        const auto resolution = kSummaryResolutions[static_cast<std::size_t>(level)];
        const std::int64_t start = bucketStart(instantMs, resolution);
        // m_last caches, per frame type (1 or 2, hence the minus one) and level, the bucket the
        // previous record went to, so runs of records in one bucket skip the map lookup; this
        // relies on m_buckets keeping elements in place while others are inserted.
        Bucket*& last = m_last[frameType - 1][level];
        // Every instant of a bucket has the same start, so the start of the cached bucket's
        // firstMs tells whether this record belongs to it.
        if (!last || bucketStart(last->firstMs, resolution) != start)
            last = &m_buckets[{frameType, level, start}];
        Bucket& bucket = *last;
        // A new bucket starts every channel at NaN, meaning no number yet, the in-memory
        // counterpart of a stored NULL.
        if (bucket.count++ == 0) {
            bucket.firstMs = bucket.lastMs = instantMs;
            const auto nothing = static_cast<std::size_t>(end - first);
            bucket.lowest.assign(nothing, std::nan(""));
            bucket.highest.assign(nothing, std::nan(""));
            bucket.sum.assign(nothing, std::nan(""));
        }
        bucket.firstMs = std::min(bucket.firstMs, instantMs);
        bucket.lastMs = std::max(bucket.lastMs, instantMs);
        for (int channel = first; channel < end; ++channel) {
            const double value = values[static_cast<std::size_t>(channel)];
            if (std::isnan(value)) continue; // no number: left out, as the rows' NULL
            const auto at = static_cast<std::size_t>(channel - first);
            // The first number sets all three at once, since comparing with or adding to NaN
            // yields no usable value.
            if (std::isnan(bucket.lowest[at])) { // the first number seen
                bucket.lowest[at] = bucket.highest[at] = bucket.sum[at] = value;
                continue;
            }
            bucket.lowest[at] = std::min(bucket.lowest[at], value);
            bucket.highest[at] = std::max(bucket.highest[at], value);
            bucket.sum[at] += value;
        }
    }
}

void SummaryBatch::addMoved(int frameType, std::int64_t fromMs, std::int64_t toMs) {
    // Both ends are kept as finest-bucket starts, skipping an unknown instant; movedSpans later
    // turns them into ranges to clear and recompute.
    for (const std::int64_t instant : {fromMs, toMs})
        if (instant != kNoInstant)
            m_moved.emplace_back(frameType, bucketStart(instant, kSummaryResolutions.front()));
}

void SummaryBatch::clear() {
    m_buckets.clear();
    // The cached pointers point into m_buckets and would dangle after its clear, so they are reset
    // with it.
    for (auto& last : m_last)
        for (Bucket*& bucket : last)
            bucket = nullptr;
    m_moved.clear();
}

std::vector<SummaryBatch::Span> SummaryBatch::movedSpans(int frameType, int level) const {
    constexpr std::int64_t kFinest = kSummaryResolutions.front();
    // A start no further than this past a span's end extends that span instead of opening a new
    // one.
    constexpr std::int64_t kJoinedGap = 60 * kFinest; // an hour of empty buckets costs nothing
    std::vector<std::int64_t> starts;
    for (const auto& [type, start] : m_moved)
        if (type == frameType) starts.push_back(start);
    std::sort(starts.begin(), starts.end());
    std::vector<Span> spans;
    for (const std::int64_t start : starts) {
        // With finest resolution F, starts 0, 10F and 100F give [0, 11F) and [100F, 101F): 10F
        // lies within 60F of F, while 100F lies past 11F + 60F; a repeated start joins its span
        // without widening it.
        if (!spans.empty() && start <= spans.back().toMs + kJoinedGap)
            spans.back().toMs = std::max(spans.back().toMs, start + kFinest);
        else
            spans.push_back({start, start + kFinest});
    }
    // Level 0 spans are in finest buckets and are used as they are.
    if (level == 0) return spans;
    const std::int64_t resolution = kSummaryResolutions[static_cast<std::size_t>(level)];
    std::vector<Span> wide;
    for (const Span& span : spans) {
        // Each span is widened to whole buckets of the level, its end taken from the bucket of its
        // last instant (toMs - 1), so a span ending on a boundary gains no extra bucket; widened
        // spans that overlap or touch are joined.
        const Span whole{bucketStart(span.fromMs, resolution),
                         bucketStart(span.toMs - 1, resolution) + resolution};
        if (!wide.empty() && whole.fromMs <= wide.back().toMs)
            wide.back().toMs = std::max(wide.back().toMs, whole.toMs);
        else
            wide.push_back(whole);
    }
    return wide;
}

} // namespace tq3
