/*
 * Keeps a fetch mark per api and norad pair in a fetch_mark table: the instant up to which
 * fetching is done and where a pending span starts. readFetchMark only reads, and reports an empty
 * mark when the table or row is missing. writeFetchMark makes the table on its first use per
 * engine, then upserts the row.
 */
#include <string>

#include "archive/postgres_engine.h"

namespace tq3 {

bool PostgresEngine::readFetchMark(const std::string& api, const std::string& norad,
                                   FetchMark& mark, std::string& error) {
    // The mark is reset before any check, so every early return leaves an empty mark, not the
    // caller's old values.
    mark = {};
    if (!usable(error)) return false;
    if (!m_fetchMarkReady) {
        // A reader never makes the table: without it there is no mark.
        const std::string found = m_connection.queryText(
            "SELECT count(*) FROM information_schema.tables WHERE table_schema = $1 AND"
            " table_name = 'fetch_mark'",
            {m_connection.schema().c_str()});
        if (found.empty()) return fail(error);
        // "0" means no writer has made the table yet: no error, and the empty mark stands.
        if (found == "0") return true;
    }
    const char* values[] = {api.data(), norad.data()};
    const int lengths[] = {static_cast<int>(api.size()), static_cast<int>(norad.size())};
    // Both keys go in binary with explicit lengths, cast to bytea, so their bytes are compared as
    // they are.
    const int formats[] = {1, 1};
    PostgresResult rows(PQexecParams(db(),
                                     "SELECT done_until_ms, pending_from_ms FROM fetch_mark"
                                     " WHERE api = $1::bytea AND norad = $2::bytea",
                                     2, nullptr, values, lengths, formats, 0));
    if (!rows.ok()) return fail(error, rows.get());
    if (PQntuples(rows.get()) == 0) return true;
    // A NULL column leaves that field at its reset value, which is how writeFetchMark stores
    // "none".
    if (!PQgetisnull(rows.get(), 0, 0)) mark.doneUntilMs = rows.int64(0, 0);
    if (!PQgetisnull(rows.get(), 0, 1)) mark.pendingFromMs = rows.int64(0, 1);
    return true;
}

bool PostgresEngine::writeFetchMark(const std::string& api, const std::string& norad,
                                    const FetchMark& mark, std::string& error) {
    if (!usable(error)) return false;
    if (!m_fetchMarkReady) {
        // The transaction keeps the advisory lock taken next until its commit.
        PostgresTransaction making(db());
        if (!making.began()) return fail(error, making.begin().get());
        // Fetches that start together make the table once.
        if (!m_connection.exec("SELECT pg_advisory_xact_lock(7311005)", error) ||
            !m_connection.exec(
                fetchMarkTableSql(kPostgresDialect.text, kPostgresDialect.bigint).c_str(), error))
            return false;
        PostgresResult commit = making.commit();
        if (!commit.ok()) return fail(error, commit.get());
        // Set only after a good commit; any failure makes the next write try again.
        m_fetchMarkReady = true;
    }
    const std::string done = mark.doneUntilMs == kNoInstant ? "" : std::to_string(mark.doneUntilMs);
    const std::string pending = mark.pendingFromMs ? std::to_string(*mark.pendingFromMs) : "";
    // NULL goes where doneUntilMs is kNoInstant or pendingFromMs is empty.
    const char* values[] = {api.data(), norad.data(),
                            mark.doneUntilMs == kNoInstant ? nullptr : done.c_str(),
                            mark.pendingFromMs ? pending.c_str() : nullptr};
    const int lengths[] = {static_cast<int>(api.size()), static_cast<int>(norad.size()), 0, 0};
    const int formats[] = {1, 1, 0, 0};
    // On an existing pair every column is replaced, so a write without a pending start clears a
    // stored one.
    PostgresResult written(PQexecParams(
        db(),
        "INSERT INTO fetch_mark (api, norad, done_until_ms, pending_from_ms, written_ms)"
        " VALUES ($1::bytea, $2::bytea, $3::bigint, $4::bigint,"
        " (extract(epoch FROM clock_timestamp()) * 1000)::bigint)"
        " ON CONFLICT (api, norad) DO UPDATE SET done_until_ms = excluded.done_until_ms,"
        " pending_from_ms = excluded.pending_from_ms, written_ms = excluded.written_ms",
        4, nullptr, values, lengths, formats, 0));
    return written.ok() || fail(error, written.get());
}

} // namespace tq3
