// The PostgreSQL engine's channel summaries: kept in each batch's transaction, made by the
// upgrade, read by the history view.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "archive/postgres_batch.h"
#include "archive/postgres_engine.h"

namespace tq3 {

namespace {
constexpr int kLevels = static_cast<int>(kSummaryResolutions.size());

// Whole-number parameters of a statement, as texts.
struct Parameters {
    std::vector<std::string> texts;
    void add(std::int64_t number) { texts.push_back(std::to_string(number)); }
    std::vector<const char*> values() const {
        std::vector<const char*> out;
        for (const std::string& text : texts)
            out.push_back(text.c_str());
        return out;
    }
};

// A summary value as an array element: exact, or NULL for no number.
std::string valueText(double value) {
    if (std::isnan(value)) return "NULL";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
} // namespace

bool PostgresEngine::keepSummaries(const SummaryBatch& batch, AddResult& result, bool& conflict) {
    const auto run = [&](const std::string& sql, const Parameters& parameters) {
        const std::vector<const char*> values = parameters.values();
        PostgresResult done(PQexecParams(db(), sql.c_str(), static_cast<int>(values.size()),
                                         nullptr, values.data(), nullptr, nullptr, 0));
        if (done.ok()) return true;
        conflict = done.conflict();
        return fail(result.error, done.get());
    };
    for (int type = 1; type <= 2; ++type)
        if (!mergeBuckets(batch, type, result, conflict)) return false;
    // Where instants moved, lowest and highest cannot be taken back: those buckets are made
    // again, the finest from the rows, the others from the finer ones.
    for (int type = 1; type <= 2; ++type) {
        for (int level = 0; level < kLevels; ++level) {
            const auto spans = batch.movedSpans(type, level);
            if (spans.empty()) break;
            for (const auto& span : spans) {
                Parameters parameters;
                parameters.add(span.fromMs);
                parameters.add(span.toMs);
                if (!run(clearSummariesSql(kPostgresDialect, type, level), parameters) ||
                    !run(recomputeSummariesSql(kPostgresDialect, type, level), parameters))
                    return false;
            }
        }
    }
    return true;
}

bool PostgresEngine::mergeBuckets(const SummaryBatch& batch, int frameType, AddResult& result,
                                  bool& conflict) {
    // While this writer knows every bucket of the archive, the buckets it has not seen are
    // copied straight in; only the others are merged.
    std::vector<const SummaryBatch::Key*> keys, fresh;
    for (const auto& entry : batch.buckets()) {
        if (std::get<0>(entry.first) != frameType) continue;
        const bool known = !m_bucketsComplete || m_knownBuckets.contains(bucketKey(entry.first));
        (known ? keys : fresh).push_back(&entry.first);
    }
    if (!fresh.empty() && !copyBuckets(batch, fresh, summaryTableName(frameType), result, conflict))
        return false;
    if (keys.empty()) return true;
    const auto failed = [&](const PostgresResult& answer) {
        conflict = answer.conflict();
        return fail(result.error, answer.get());
    };
    // A live batch's few buckets go as one prepared statement of an array per column; an
    // import's thousands are copied to a staging table first and merged from there.
    constexpr std::size_t kStatementRows = 32;
    if (keys.size() <= kStatementRows) {
        const std::size_t values = batch.buckets().at(*keys.front()).lowest.size();
        std::vector<std::string> arrays(5 + 3 * values, "{");
        const auto add = [&arrays](std::size_t column, const std::string& item) {
            std::string& array = arrays[column];
            if (array.size() > 1) array += ',';
            array += item;
        };
        for (const SummaryBatch::Key* key : keys) {
            const auto& [type, level, start] = *key;
            const SummaryBatch::Bucket& bucket = batch.buckets().at(*key);
            add(0, std::to_string(kSummaryResolutions[static_cast<std::size_t>(level)]));
            add(1, std::to_string(start));
            add(2, std::to_string(bucket.count));
            add(3, std::to_string(bucket.firstMs));
            add(4, std::to_string(bucket.lastMs));
            for (std::size_t at = 0; at < values; ++at) {
                add(5 + 3 * at, valueText(bucket.lowest[at]));
                add(6 + 3 * at, valueText(bucket.highest[at]));
                add(7 + 3 * at, valueText(bucket.sum[at]));
            }
        }
        std::vector<const char*> texts;
        for (std::string& array : arrays)
            texts.push_back((array += '}').c_str());
        PostgresResult done(PQexecPrepared(db(), frameType == 1 ? "summary1" : "summary2",
                                           static_cast<int>(texts.size()), texts.data(), nullptr,
                                           nullptr, 0));
        return done.ok() || failed(done);
    }
    const std::string staging = "stage_" + summaryTableName(frameType);
    if (!m_summaryStagingReady) {
        std::string sql;
        for (int type = 1; type <= 2; ++type)
            sql += "CREATE TEMP TABLE IF NOT EXISTS stage_" + summaryTableName(type) + " (LIKE " +
                   summaryTableName(type) + ") ON COMMIT DELETE ROWS;";
        PostgresResult made(PQexec(db(), sql.c_str()));
        if (!made.ok()) return failed(made);
        m_summaryStagingReady = true;
    }
    if (!copyBuckets(batch, keys, staging, result, conflict)) return false;
    PostgresResult merged(
        PQexec(db(), mergeStagedSummariesSql(kPostgresDialect, frameType, staging).c_str()));
    return merged.ok() || failed(merged);
}

// Copies the buckets to table (the summary table or its staging table), each as one row.
bool PostgresEngine::copyBuckets(const SummaryBatch& batch,
                                 const std::vector<const SummaryBatch::Key*>& keys,
                                 const std::string& table, AddResult& result, bool& conflict) {
    CopyRows rows;
    if (!rows.start(db(), ("COPY " + table + " FROM STDIN (FORMAT binary)").c_str()))
        return copyFailed(rows, result, conflict);
    const auto number = [&rows](double value) {
        if (std::isnan(value))
            rows.null();
        else
            rows.float8(value);
    };
    for (const SummaryBatch::Key* key : keys) {
        const auto& [type, level, start] = *key;
        const SummaryBatch::Bucket& bucket = batch.buckets().at(*key);
        rows.row(5 + 3 * static_cast<int>(bucket.lowest.size()));
        rows.int64(kSummaryResolutions[static_cast<std::size_t>(level)]);
        rows.int64(start);
        rows.int64(bucket.count);
        rows.int64(bucket.firstMs);
        rows.int64(bucket.lastMs);
        for (std::size_t at = 0; at < bucket.lowest.size(); ++at) {
            number(bucket.lowest[at]);
            number(bucket.highest[at]);
            number(bucket.sum[at]);
        }
    }
    return rows.finish() || copyFailed(rows, result, conflict);
}

std::int64_t PostgresEngine::bucketKey(const SummaryBatch::Key& key) {
    const auto& [type, level, start] = key;
    // Starts are whole minutes: the type and level go in the low bits, then mixed, as the
    // key set takes its slot from the low bits.
    auto mixed =
        static_cast<std::uint64_t>(start) * 8 + static_cast<std::uint64_t>(type * 3 + level);
    mixed ^= mixed >> 31;
    mixed *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::int64_t>(mixed ^ (mixed >> 29));
}

bool PostgresEngine::upgradeSummaries(std::string& error) {
    return m_connection.exec(upgradeSummariesSql(kPostgresDialect).c_str(), error);
}

bool PostgresEngine::readChannelBuckets(int channel, std::int64_t fromMs, std::int64_t toMs,
                                        int maxBuckets, std::vector<ChannelBucket>& out,
                                        std::int64_t& bucketMs, std::string& error) {
    out.clear();
    bucketMs = kSummaryResolutions.front();
    if (!knownChannel(channel, error) || !usable(error)) return false;
    // An archive of an earlier version keeps none: its buckets are summed from the rows.
    const bool fromRows = m_connection.version() < kSummaryVersion;
    PostgresResult extent(PQexec(db(), extentSql(kPostgresDialect, channel, fromRows).c_str()));
    if (!extent.ok()) return fail(error, extent.get());
    BucketRead read{};
    if (PQntuples(extent.get()) != 1 || PQgetisnull(extent.get(), 0, 0) ||
        !planBucketRead(fromMs, toMs, extent.int64(0, 0), extent.int64(0, 1), maxBuckets, read))
        return true; // no records there
    bucketMs = read.bucketMs;
    Parameters parameters;
    parameters.add(read.bucketMs);
    parameters.add(read.fromMs);
    parameters.add(read.toMs);
    const std::vector<const char*> values = parameters.values();
    PostgresResult rows(PQexecParams(db(),
                                     readBucketsSql(kPostgresDialect, channel, fromRows).c_str(), 3,
                                     nullptr, values.data(), nullptr, nullptr, 0));
    if (!rows.ok()) return fail(error, rows.get());
    const auto number = [&rows](int row, int column) {
        return PQgetisnull(rows.get(), row, column)
                   ? std::numeric_limits<double>::quiet_NaN()
                   : std::strtod(PQgetvalue(rows.get(), row, column), nullptr);
    };
    const int count = PQntuples(rows.get());
    out.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        out.push_back({rows.int64(row, 0), rows.int64(row, 1), rows.int64(row, 2),
                       rows.int64(row, 3), number(row, 4), number(row, 5), number(row, 6)});
    return true;
}

} // namespace tq3
