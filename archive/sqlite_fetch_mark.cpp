/*
 * Stores and reads one fetch mark per (api, norad) pair in a fetch_mark table: an instant up to
 * which fetching is done, and an optional instant from which a range is still pending. The engine
 * reads a mark only when the table already exists, and gives an empty mark otherwise. It creates
 * the table on its first write and upserts one row per pair, stamped with the wall-clock time. The
 * bulk importer passes both calls to its engine, except while it is building a new archive: then
 * reads give an empty mark and writes are refused.
 */
#include "archive/sqlite_bulk_import.h"
#include "archive/sqlite_engine.h"
#include "decoding/date_time.h"

namespace tq3 {

namespace {
// An absent instant becomes SQL NULL, which columnInstant turns back into nullopt.
void bindInstant(sqlite3_stmt* s, int parameter, std::optional<std::int64_t> instant) {
    if (instant)
        sqlite3_bind_int64(s, parameter, *instant);
    else
        sqlite3_bind_null(s, parameter);
}

std::optional<std::int64_t> columnInstant(sqlite3_stmt* s, int column) {
    // The type is checked first because sqlite3_column_int64 gives 0 for NULL, which could not be
    // told apart from a real instant of 0.
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s, column);
}
} // namespace

bool SqliteEngine::readFetchMark(const std::string& api, const std::string& norad, FetchMark& mark,
                                 std::string& error) {
    // The mark is cleared before any return, so a missing table, a missing row or a failure all
    // leave the caller with an empty mark.
    mark = {};
    SqliteStatement table;
    // Looking in sqlite_schema first lets a read on an archive that never wrote a mark succeed
    // without creating the table.
    if (!table.prepare(m_connection.get(), "SELECT count(*) FROM sqlite_schema WHERE type ="
                                           " 'table' AND name = 'fetch_mark'") ||
        sqlite3_step(table.get()) != SQLITE_ROW)
        return fail(error);
    if (sqlite3_column_int(table.get(), 0) == 0) return true; // no fetch recorded one yet
    SqliteStatement read;
    if (!read.prepare(m_connection.get(), "SELECT done_until_ms, pending_from_ms FROM fetch_mark"
                                          " WHERE api = ?1 AND norad = ?2"))
        return fail(error);
    bindText(read.get(), 1, api);
    bindText(read.get(), 2, norad);
    const int rc = sqlite3_step(read.get());
    // No row for this pair is not an error: the mark stays empty.
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return fail(error);
    // A NULL done_until_ms comes back as kNoInstant, the reverse of how writeFetchMark stores
    // kNoInstant.
    mark.doneUntilMs = columnInstant(read.get(), 0).value_or(kNoInstant);
    mark.pendingFromMs = columnInstant(read.get(), 1);
    return true;
}

bool SqliteEngine::writeFetchMark(const std::string& api, const std::string& norad,
                                  const FetchMark& mark, std::string& error) {
    if (m_writers == Writers::none) {
        error = m_name + ": opened for reading only";
        return false;
    }
    // The table is created at most once per engine; after a success m_fetchMarkReady skips the
    // statement.
    if (!m_fetchMarkReady &&
        !exec(fetchMarkTableSql(kSqliteDialect.text, kSqliteDialect.bigint), error))
        return false;
    m_fetchMarkReady = true;
    SqliteStatement write;
    // Upsert keyed on (api, norad): the first write inserts, and later writes replace both
    // instants and written_ms in the same row.
    if (!write.prepare(m_connection.get(),
                       "INSERT INTO fetch_mark (api, norad, done_until_ms, pending_from_ms,"
                       " written_ms) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (api, norad) DO"
                       " UPDATE SET done_until_ms = excluded.done_until_ms, pending_from_ms ="
                       " excluded.pending_from_ms, written_ms = excluded.written_ms"))
        return fail(error);
    bindText(write.get(), 1, api);
    bindText(write.get(), 2, norad);
    bindInstant(write.get(), 3,
                mark.doneUntilMs == kNoInstant ? std::nullopt
                                               : std::optional<std::int64_t>(mark.doneUntilMs));
    bindInstant(write.get(), 4, mark.pendingFromMs);
    sqlite3_bind_int64(write.get(), 5, wallClockMs());
    return step(write, error);
}

bool SqliteBulkImport::readFetchMark(const std::string& api, const std::string& norad,
                                     FetchMark& mark, std::string& error) {
    mark = {};
    // engineReady is not called here, so no engine is needed while building.
    if (m_building) return true; // a new archive has no marks yet
    return engineReady(error) && m_engine->readFetchMark(api, norad, mark, error);
}

bool SqliteBulkImport::writeFetchMark(const std::string& api, const std::string& norad,
                                      const FetchMark& mark, std::string& error) {
    if (m_building) {
        error = m_path + ": the archive is being built; its fetch marks come once it is in place";
        return false;
    }
    return engineReady(error) && m_engine->writeFetchMark(api, norad, mark, error);
}

} // namespace tq3
