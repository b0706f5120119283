// The SQLite engine's channel summaries: kept in each batch's transaction, made by upgrades
// and at the end of a bulk import, read by the history view.
#include <algorithm>
#include <cmath>
#include <limits>

#include "archive/sqlite_engine.h"

namespace tq3 {

namespace {
constexpr int kLevels = static_cast<int>(kSummaryResolutions.size());

// Binds a summary value: NaN, the bucket's "no number", as NULL; a whole value below 1e15 in size
// as an integer (42.0 binds as 42); anything else as a double (42.5). The bound keeps the integer
// conversion exact.
void bindNumber(sqlite3_stmt* s, int parameter, double value) {
    // Whole numbers go as integers, as the rows' values: the REAL column stores them so anyway.
    const auto whole = static_cast<std::int64_t>(value);
    if (std::isnan(value))
        sqlite3_bind_null(s, parameter);
    else if (std::abs(value) < 1e15 && static_cast<double>(whole) == value)
        sqlite3_bind_int64(s, parameter, whole);
    else
        sqlite3_bind_double(s, parameter, value);
}

// A NULL column comes back as NaN, the same "no number" a bucket holds.
double numberOf(sqlite3_stmt* s, int column) {
    return sqlite3_column_type(s, column) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN()
                                                         : sqlite3_column_double(s, column);
}
} // namespace

// Writes m_summaries into the tables within the caller's transaction: first merges every new
// bucket, then rebuilds the spans where instants moved. The batch is emptied only after every
// statement has succeeded.
bool SqliteEngine::keepSummaries(std::string& error) {
    if (m_summaries.empty()) return true;
    sqlite3* db = m_connection.get();
    // The new transmissions' records are added to their buckets.
    for (const auto& [key, bucket] : m_summaries.buckets()) {
        const auto& [type, level, start] = key;
        // One cached merge statement per frame type (1 or 2), prepared on first use for a single
        // row.
        SqliteStatement& statement = m_statements->mergeSummary[type - 1];
        if (!statement.get() && !statement.prepare(db, mergeSummariesSql(kSqliteDialect, type, 1)))
            return fail(error);
        sqlite3_stmt* s = statement.reset();
        // Parameters count from 1: five fixed, then three per channel, in the order of
        // mergeSummariesSql's row.
        int n = 1;
        sqlite3_bind_int64(s, n++, kSummaryResolutions[static_cast<std::size_t>(level)]);
        sqlite3_bind_int64(s, n++, start);
        sqlite3_bind_int64(s, n++, bucket.count);
        sqlite3_bind_int64(s, n++, bucket.firstMs);
        sqlite3_bind_int64(s, n++, bucket.lastMs);
        for (std::size_t at = 0; at < bucket.lowest.size(); ++at) {
            bindNumber(s, n++, bucket.lowest[at]);
            bindNumber(s, n++, bucket.highest[at]);
            bindNumber(s, n++, bucket.sum[at]);
        }
        if (!step(statement, error)) return false;
    }
    // Where instants moved, lowest and highest cannot be taken back: those buckets are made
    // again, the finest from the rows, the others from the finer ones.
    for (int type = 1; type <= 2; ++type) {
        // Levels run finest first, because each coarser level is made again from the one just
        // rebuilt below it.
        for (int level = 0; level < kLevels; ++level) {
            const auto spans = m_summaries.movedSpans(type, level);
            if (spans.empty()) break;
            // Both statements are prepared here for this type and level, since their text depends
            // on both.
            SqliteStatement clear, recompute;
            if (!clear.prepare(db, clearSummariesSql(kSqliteDialect, type, level)) ||
                !recompute.prepare(db, recomputeSummariesSql(kSqliteDialect, type, level)))
                return fail(error);
            for (const auto& span : spans) {
                // Clear runs before recompute for each span, so the span holds only the freshly
                // made buckets.
                for (const SqliteStatement* statement : {&clear, &recompute}) {
                    sqlite3_stmt* s = statement->reset();
                    sqlite3_bind_int64(s, 1, span.fromMs);
                    sqlite3_bind_int64(s, 2, span.toMs);
                    if (!step(*statement, error)) return false;
                }
            }
        }
    }
    // Any failure above returns before this line and leaves the batch intact.
    m_summaries.clear();
    return true;
}

bool SqliteEngine::upgradeSummaries(std::string& error) {
    if (!exec(upgradeSummariesSql(kSqliteDialect), error)) return false;
    // From here on, reads take the summaries instead of summing the rows.
    m_version = kSummaryVersion;
    return true;
}

// Applies summaries still pending after a bulk import in a transaction of their own; nothing is
// committed if keeping fails.
bool SqliteEngine::finishSummaries(std::string& error) {
    if (m_summaries.empty()) return true;
    SqliteTransaction finish(m_connection);
    if (!finish.began()) return fail(error);
    if (!keepSummaries(error)) return false;
    return finish.commit() || fail(error);
}

bool SqliteEngine::readChannelBuckets(int channel, std::int64_t fromMs, std::int64_t toMs,
                                      int maxBuckets, std::vector<ChannelBucket>& out,
                                      std::int64_t& bucketMs, std::string& error) {
    out.clear();
    bucketMs = kSummaryResolutions.front();
    if (!knownChannel(channel, error)) return false;
    // An archive of an earlier version keeps none: its buckets are summed from the rows.
    const bool fromRows = m_version < kSummaryVersion;
    sqlite3* db = m_connection.get();
    SqliteStatement extent;
    if (!extent.prepare(db, extentSql(kSqliteDialect, channel, fromRows))) return fail(error);
    const int rc = sqlite3_step(extent.get());
    // An extent with no row means there are no records: success with an empty result.
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE || fail(error);
    BucketRead plan{};
    // A NULL first instant, or a range outside the records, returns success with out empty and
    // bucketMs at the finest resolution.
    if (sqlite3_column_type(extent.get(), 0) == SQLITE_NULL ||
        !planBucketRead(fromMs, toMs, sqlite3_column_int64(extent.get(), 0),
                        sqlite3_column_int64(extent.get(), 1), maxBuckets, plan))
        return true; // no records there
    bucketMs = plan.bucketMs;
    SqliteStatement read;
    if (!read.prepare(db, readBucketsSql(kSqliteDialect, channel, fromRows))) return fail(error);
    sqlite3_bind_int64(read.get(), 1, plan.bucketMs);
    sqlite3_bind_int64(read.get(), 2, plan.fromMs);
    sqlite3_bind_int64(read.get(), 3, plan.toMs);
    int row;
    while ((row = sqlite3_step(read.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = read.get();
        out.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1),
                       sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3), numberOf(s, 4),
                       numberOf(s, 5), numberOf(s, 6)});
    }
    // A failed step discards the rows already read, so the caller never gets a partial list.
    if (row != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    return true;
}

} // namespace tq3
