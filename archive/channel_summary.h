#pragma once
// Each channel's records per time bucket, kept beside the rows at a few resolutions so that a
// reader of a whole mission reads a few thousand buckets instead of every record. What both
// engines share: the tables and views, the statements that keep them, and a batch's changes.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "archive/archive_schema.h"

namespace tq3 {

// The kept resolutions, finest first: a minute (a pass is a few dozen), an hour, a day (ten
// years are 3,650). A step between them is 60 or 24 times the buckets.
inline constexpr std::array<std::int64_t, 3> kSummaryResolutions{60'000, 3'600'000, 86'400'000};
// The first layout version that keeps them.
inline constexpr int kSummaryVersion = 3;

// Start of the bucket of resolutionMs that holds instantMs (never kNoInstant).
inline std::int64_t bucketStart(std::int64_t instantMs, std::int64_t resolutionMs) {
    const std::int64_t rest = instantMs % resolutionMs;
    return instantMs - (rest < 0 ? rest + resolutionMs : rest);
}

// "type1_summary" / "type2_summary": one row per resolution and bucket with the count, first
// and last instant of its records and each channel's lowest, highest and sum.
std::string summaryTableName(int frameType);
// The summary tables, and the views over values and summaries with channel names and units:
// made with an archive, or by the upgrade to kSummaryVersion.
std::string summaryTablesSql(const SchemaDialect& dialect);
std::string summaryViewsSql(const SchemaDialect& dialect);
// Every summary made again from the rows (an upgrade, the end of a bulk import).
std::string rebuildSummariesSql(const SchemaDialect& dialect);
// Gives an archive of an earlier version its summaries from its rows, the views, and
// kSummaryVersion.
std::string upgradeSummariesSql(const SchemaDialect& dialect);

// Statements of the upkeep, their parameters spelled as the dialect does.
// Adds `rows` buckets' records to the kept ones (made when missing): per row resolution,
// start, count, first, last, then each channel's lowest, highest, sum (NULL: no number).
std::string mergeSummariesSql(const SchemaDialect& dialect, int frameType, int rows);
// Adds buckets given as one array per column ($1 resolutions, $2 starts, ... in the order of
// mergeSummariesSql's row) to the kept ones: one statement for any number of buckets
// (PostgreSQL).
std::string mergeSummaryArraysSql(const SchemaDialect& dialect, int frameType);
// Adds the buckets of table `staging` (the summary table's columns, one row per bucket) to
// the kept ones, as mergeSummariesSql.
std::string mergeStagedSummariesSql(const SchemaDialect& dialect, int frameType,
                                    const std::string& staging);
// The buckets of resolution level (an index into kSummaryResolutions) in [$1, $2): removed,
// then made again from the rows (level 0) or from the next finer level's buckets.
std::string clearSummariesSql(const SchemaDialect& dialect, int frameType, int level);
std::string recomputeSummariesSql(const SchemaDialect& dialect, int frameType, int level);
// A channel's buckets of resolution $1 starting in [$2, $3): start, first, last, count,
// lowest, highest, sum; from the summaries, or from the rows where an older layout has none.
std::string readBucketsSql(const SchemaDialect& dialect, int channel, bool fromRows);
// The first and last instant of the channel's frame type, from the coarsest summaries or the
// rows; no row or NULLs when there are none.
std::string extentSql(const SchemaDialect& dialect, int channel, bool fromRows);

// Which resolution a reader takes for [fromMs, toMs]: the finest giving at most maxBuckets,
// else the coarsest.
std::int64_t chooseResolution(std::int64_t fromMs, std::int64_t toMs, int maxBuckets);
// A reader's buckets: of resolution bucketMs, starting in [fromMs, toMs).
struct BucketRead {
    std::int64_t bucketMs, fromMs, toMs;
};
// The read of [fromMs, toMs] narrowed to the records there are (firstMs to lastMs), so that
// "the whole mission" gets the resolution of the mission's length; false when it holds none.
bool planBucketRead(std::int64_t fromMs, std::int64_t toMs, std::int64_t firstMs,
                    std::int64_t lastMs, int maxBuckets, BucketRead& read);
// True for a channel of the table; else false and error.
bool knownChannel(int channel, std::string& error);

// What a batch changed, for the summaries to follow in the batch's own transaction: its new
// transmissions summed per bucket, and the instants that moved.
class SummaryBatch {
public:
    struct Bucket {
        std::int64_t count = 0, firstMs = 0, lastMs = 0;
        std::vector<double> lowest, highest, sum; // per channel of the type; NaN: no number yet
    };
    // (frame type, resolution level, start) -> bucket
    using Key = std::tuple<int, int, std::int64_t>;
    // A time span [fromMs, toMs) of finest buckets whose records changed otherwise.
    struct Span {
        std::int64_t fromMs, toMs;
    };

    SummaryBatch() = default;
    SummaryBatch(const SummaryBatch&) = delete; // m_last points into m_buckets
    SummaryBatch& operator=(const SummaryBatch&) = delete;

    // A new transmission of frameType at instantMs with its channels' values.
    void addNew(int frameType, std::int64_t instantMs,
                const std::array<double, kChannelCount>& values);
    // A transmission whose instant moved from fromMs (kNoInstant: it had none) to toMs.
    void addMoved(int frameType, std::int64_t fromMs, std::int64_t toMs);
    void clear();
    bool empty() const { return m_buckets.empty() && m_moved.empty(); }
    std::size_t bucketCount() const { return m_buckets.size(); }

    const std::map<Key, Bucket>& buckets() const { return m_buckets; }
    // The spans of buckets of frameType at resolution level to make again where instants
    // moved: from the rows at the finest level, near ones joined; from the next finer level's
    // buckets at the others, each span widened to whole buckets.
    std::vector<Span> movedSpans(int frameType, int level) const;

private:
    std::map<Key, Bucket> m_buckets;
    // Each type's and level's bucket added to last: records come mostly in time order.
    Bucket* m_last[2][kSummaryResolutions.size()] = {};
    std::vector<std::pair<int, std::int64_t>> m_moved; // (frame type, finest bucket start)
};

} // namespace tq3
