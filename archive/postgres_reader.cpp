#include "archive/postgres_engine.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tq3 {

namespace {
constexpr int kFetchRows = 4096; // rows an export holds at once

// The binary integer in a row's column.
std::int64_t binaryNumber(const PostgresResult& rows, int row, int column) {
    const auto bytes = rows.bytes(row, column);
    return bigEndian(bytes.data(), static_cast<int>(bytes.size()));
}

// Fetches the declared cursor's rows kFetchRows at a time (binary rows) and hands each to
// visit until it returns false or the rows end; the failed fetch's result, or none.
template <typename Visit>
std::optional<PostgresResult> fetchEach(PGconn* db, std::string_view cursor, Visit&& visit) {
    const std::string fetch =
        "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + std::string(cursor);
    for (;;) {
        PostgresResult rows(
            PQexecParams(db, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
        if (!rows.ok()) return rows;
        const int count = PQntuples(rows.get());
        for (int row = 0; row < count; ++row)
            if (!visit(rows, row)) return std::nullopt;
        if (count < kFetchRows) return std::nullopt;
    }
}
} // namespace

bool PostgresEngine::readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                                 std::vector<ChannelSample>& out, std::string& error) {
    out.clear();
    if (channel < 0 || channel >= kChannelCount) {
        error = "no channel " + std::to_string(channel);
        return false;
    }
    if (!usable(error)) return false;
    const std::string sql = "SELECT instant_ms, receptions, " +
                            archiveColumnNames()[static_cast<std::size_t>(channel)] + " FROM " +
                            std::string(valueTableName(channelFrameType(channel))) +
                            " WHERE instant_ms BETWEEN $1 AND $2 ORDER BY instant_ms, id";
    PostgresResult rows = m_connection.range(sql, fromMs, toMs);
    if (!rows.ok()) return fail(error, rows.get());
    const int count = PQntuples(rows.get());
    out.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        out.push_back({rows.int64(row, 0), std::strtod(PQgetvalue(rows.get(), row, 2), nullptr),
                       static_cast<int>(rows.int64(row, 1))});
    return true;
}

// Polled by views: never waits for a connection to be made again (-1 while it is gone).
std::int64_t PostgresEngine::changeMark() {
    PostgresResult mark(PQexec(db(), "SELECT change_mark FROM archive_info"));
    return mark.ok() && PQntuples(mark.get()) == 1 ? mark.int64(0, 0) : -1;
}

// Grouped by the server; a version-1 archive's further receptions have their time texts
// only, read here as the readers parse them.
bool PostgresEngine::listSources(std::vector<SourceReceptions>& out, std::string& error) {
    if (!usable(error)) return false;
    out.clear();
    PostgresTransaction reading(db());
    if (!reading.began()) return fail(error, reading.begin().get());
    const bool texts = m_connection.version() == kFirstArchiveSchemaVersion;
    const std::string when = texts ? "rx_text" : "instant_ms";
    const std::string sql = "DECLARE sources NO SCROLL CURSOR FOR SELECT source, " + when +
                            ", count(*) FROM (" +
                            (texts ? kAllReceptionTextsSql : kAllReceptionsSql) +
                            ") r GROUP BY source, " + when + " ORDER BY source";
    PostgresResult declared(PQexec(db(), sql.c_str()));
    if (!declared.ok()) return fail(error, declared.get());
    const auto failed = fetchEach(db(), "sources", [&](const PostgresResult& rows, int row) {
        countSourceReceptions(out, rows.bytes(row, 0),
                              texts ? parseReceptionInstant(rows.bytes(row, 1))
                                    : binaryNumber(rows, row, 1),
                              binaryNumber(rows, row, 2));
        return true;
    });
    if (failed) {
        out.clear();
        return fail(error, failed->get());
    }
    orderSources(out);
    return true;
}

// Streams through a cursor, kFetchRows at a time, so an export of the whole mission holds
// one slice of it in memory; texts and bytes come as the server keeps them (binary rows).
bool PostgresEngine::forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                                  const std::function<bool(const StoredFrame&)>& visit,
                                  std::string& error) {
    if (!usable(error)) return false;
    PostgresTransaction reading(db());
    if (!reading.began()) return fail(error, reading.begin().get());
    const std::string sql =
        "DECLARE frames NO SCROLL CURSOR FOR SELECT f.ax25, f.rx_text, f.source, v.instant_ms,"
        " v.receptions FROM " +
        std::string(valueTableName(frameType)) +
        " v JOIN frame f ON f.id = v.id WHERE v.instant_ms BETWEEN $1 AND $2"
        " ORDER BY v.instant_ms, v.id";
    PostgresResult declared = m_connection.range(sql, fromMs, toMs);
    if (!declared.ok()) return fail(error, declared.get());
    StoredFrame frame;
    const auto failed = fetchEach(db(), "frames", [&](const PostgresResult& rows, int row) {
        const auto bytes = rows.bytes(row, 0);
        frame.ax25.assign(bytes.begin(), bytes.end());
        frame.rxText.assign(rows.bytes(row, 1));
        frame.source.assign(rows.bytes(row, 2));
        frame.instantMs = binaryNumber(rows, row, 3);
        frame.receptions = static_cast<int>(binaryNumber(rows, row, 4));
        return visit(frame);
    });
    return failed ? fail(error, failed->get()) : true;
}

// Every reception is a row of reception here, the first too: a transmission's sources are
// gathered first, then the frames stream through a cursor in reception order.
bool PostgresEngine::forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                                       const std::function<bool(const HeardFrame&)>& visit,
                                       std::string& error) {
    if (!usable(error)) return false;
    if (fromMs == kNoInstant) fromMs = kNoInstant + 1; // untimed frames have no place in time
    PostgresTransaction reading(db());
    if (!reading.began()) return fail(error, reading.begin().get());
    // Where readers take the newest few frames, each frame's sources are asked along its
    // row; otherwise all at once first.
    std::unordered_map<std::int64_t, std::vector<std::string>> further;
    if (!newestFirst) {
        const std::string from = std::to_string(fromMs), to = std::to_string(toMs);
        const char* values[] = {from.c_str(), to.c_str()};
        PostgresResult rows(
            PQexecParams(db(),
                         "SELECT r.frame_id, r.source FROM reception r JOIN frame f"
                         " ON f.id = r.frame_id WHERE f.instant_ms BETWEEN $1 AND $2",
                         2, nullptr, values, nullptr, nullptr, 1));
        if (!rows.ok()) return fail(error, rows.get());
        for (int row = 0, count = PQntuples(rows.get()); row < count; ++row) {
            auto& sources = further[binaryNumber(rows, row, 0)];
            const std::string source(rows.bytes(row, 1));
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.push_back(source);
        }
    }
    const std::string order = newestFirst ? " DESC" : "";
    const std::string sql = "DECLARE heard NO SCROLL CURSOR FOR SELECT id, instant_ms,"
                            " frame_type, receptions, source FROM frame"
                            " WHERE instant_ms BETWEEN $1 AND $2 ORDER BY instant_ms" +
                            order + ", id" + order;
    PostgresResult declared = m_connection.range(sql, fromMs, toMs);
    if (!declared.ok()) return fail(error, declared.get());
    std::vector<std::string> sources;
    std::optional<PostgresResult> failedSources;
    const auto failed = fetchEach(db(), "heard", [&](const PostgresResult& rows, int row) {
        sources.assign(1, std::string(rows.bytes(row, 4)));
        const auto addSource = [&sources](std::string_view source) {
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.emplace_back(source);
        };
        if (newestFirst) {
            const std::string id = std::to_string(binaryNumber(rows, row, 0));
            const char* values[] = {id.c_str()};
            PostgresResult more(PQexecParams(db(),
                                             "SELECT source FROM reception WHERE frame_id = $1", 1,
                                             nullptr, values, nullptr, nullptr, 1));
            if (!more.ok()) {
                failedSources.emplace(std::move(more));
                return false;
            }
            for (int r = 0, n = PQntuples(more.get()); r < n; ++r)
                addSource(more.bytes(r, 0));
        } else if (const auto more = further.find(binaryNumber(rows, row, 0));
                   more != further.end()) {
            for (const auto& source : more->second)
                addSource(source);
        }
        const HeardFrame frame{binaryNumber(rows, row, 1),
                               static_cast<int>(binaryNumber(rows, row, 2)),
                               static_cast<int>(binaryNumber(rows, row, 3)), sources};
        return visit(frame);
    });
    if (failed) return fail(error, failed->get());
    if (failedSources) return fail(error, failedSources->get());
    return true;
}

} // namespace tq3
