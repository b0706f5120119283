#include "archive/sqlite_engine.h"

namespace tq3 {

bool SqliteEngine::prepareOutbox(std::string& error) {
    if (m_outboxReady) return true;
    if (m_writers == Writers::none) {
        error = m_name + ": opened for reading only";
        return false;
    }
    if (!exec(outboxTablesSql(kSqliteDialect), error)) return false;
    m_outboxReady = true;
    return true;
}

bool SqliteEngine::hasOutbox(bool& exists, std::string& error) {
    if (m_outboxReady) return exists = true;
    SqliteStatement tables;
    if (!tables.prepare(m_connection.get(),
                        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN"
                        " ('own_reception', 'upload_answer')") ||
        sqlite3_step(tables.get()) != SQLITE_ROW)
        return fail(error);
    exists = sqlite3_column_int(tables.get(), 0) == 2;
    return true;
}

bool SqliteEngine::addOwnReceptions(std::span<const ArchiveFrame> frames, std::string& error,
                                    std::int64_t* recorded) {
    if (recorded) *recorded = 0;
    if (frames.empty()) return true;
    if (!prepareOutbox(error)) return false;
    SqliteTransaction batch(m_connection);
    if (!batch.began()) return fail(error);
    SqliteStatement insert;
    if (!insert.prepare(m_connection.get(),
                        "INSERT OR IGNORE INTO own_reception (instant_ms, rx_text, source, ax25)"
                        " VALUES (?1, ?2, ?3, ?4)"))
        return fail(error);
    std::int64_t added = 0;
    for (const ArchiveFrame& frame : frames) {
        if (frame.instantMs == kNoInstant) continue; // no time to post it under
        sqlite3_stmt* s = insert.reset();
        sqlite3_bind_int64(s, 1, frame.instantMs);
        bindText(s, 2, frame.rxText);
        bindText(s, 3, frame.source);
        sqlite3_bind_blob(s, 4, frame.ax25.data(), static_cast<int>(frame.ax25.size()),
                          SQLITE_STATIC);
        if (!step(insert, error)) return false;       // rolled back as batch goes
        added += sqlite3_changes(m_connection.get()); // 0 for a reception recorded before
    }
    if (!batch.commit()) return fail(error);
    if (recorded) *recorded = added;
    return true;
}

bool SqliteEngine::unsentReceptions(const std::string& server, std::int64_t afterId,
                                    std::size_t limit, std::vector<OwnReception>& out,
                                    std::string& error) {
    out.clear();
    bool exists = false;
    if (!hasOutbox(exists, error)) return false;
    if (!exists) return true; // nothing recorded: nothing to send
    SqliteStatement read;
    if (!read.prepare(m_connection.get(),
                      "SELECT o.id, o.ax25, o.rx_text, o.instant_ms FROM own_reception o"
                      " WHERE o.id > ?1 AND NOT EXISTS (SELECT 1 FROM upload_answer a"
                      " WHERE a.server = ?2 AND a.reception_id = o.id) ORDER BY o.id LIMIT ?3"))
        return fail(error);
    sqlite3_bind_int64(read.get(), 1, afterId);
    bindText(read.get(), 2, server);
    sqlite3_bind_int64(read.get(), 3, static_cast<std::int64_t>(limit));
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        OwnReception reception;
        reception.id = sqlite3_column_int64(read.get(), 0);
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 1));
        reception.ax25.assign(bytes, bytes + sqlite3_column_bytes(read.get(), 1));
        reception.rxText = columnText(read.get(), 2);
        reception.instantMs = sqlite3_column_int64(read.get(), 3);
        out.push_back(std::move(reception));
    }
    if (rc != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    return true;
}

bool SqliteEngine::countUnsentReceptions(const std::string& server, std::int64_t afterId,
                                         std::int64_t& count, std::string& error) {
    count = 0;
    bool exists = false;
    if (!hasOutbox(exists, error)) return false;
    if (!exists) return true; // nothing recorded: nothing to send
    SqliteStatement read;
    if (!read.prepare(m_connection.get(),
                      "SELECT count(*) FROM own_reception o WHERE o.id > ?1 AND NOT EXISTS"
                      " (SELECT 1 FROM upload_answer a WHERE a.server = ?2 AND"
                      " a.reception_id = o.id)"))
        return fail(error);
    sqlite3_bind_int64(read.get(), 1, afterId);
    bindText(read.get(), 2, server);
    if (sqlite3_step(read.get()) != SQLITE_ROW) return fail(error);
    count = sqlite3_column_int64(read.get(), 0);
    return true;
}

bool SqliteEngine::recordAnswer(std::int64_t id, const std::string& server, std::int64_t answeredMs,
                                int httpStatus, std::string& error) {
    if (!prepareOutbox(error)) return false;
    SqliteStatement insert;
    if (!insert.prepare(m_connection.get(),
                        "INSERT OR IGNORE INTO upload_answer (server, reception_id, answered_ms,"
                        " status) VALUES (?1, ?2, ?3, ?4)"))
        return fail(error);
    bindText(insert.get(), 1, server);
    sqlite3_bind_int64(insert.get(), 2, id);
    sqlite3_bind_int64(insert.get(), 3, answeredMs);
    sqlite3_bind_int(insert.get(), 4, httpStatus);
    return step(insert, error);
}

bool SqliteEngine::uploadServers(std::vector<std::string>& out, std::string& error) {
    out.clear();
    bool exists = false;
    if (!hasOutbox(exists, error)) return false;
    if (!exists) return true;
    SqliteStatement read;
    if (!read.prepare(m_connection.get(), "SELECT DISTINCT server FROM upload_answer"))
        return fail(error);
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW)
        out.push_back(columnText(read.get(), 0));
    if (rc != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    return true;
}

bool SqliteEngine::renameUploadServer(const std::string& from, const std::string& to,
                                      std::string& error) {
    if (!prepareOutbox(error)) return false;
    SqliteTransaction renaming(m_connection);
    if (!renaming.began()) return fail(error);
    SqliteStatement copy, remove;
    if (!copy.prepare(m_connection.get(),
                      "INSERT OR IGNORE INTO upload_answer (server, reception_id, answered_ms,"
                      " status) SELECT ?2, reception_id, answered_ms, status FROM upload_answer"
                      " WHERE server = ?1") ||
        !remove.prepare(m_connection.get(), "DELETE FROM upload_answer WHERE server = ?1"))
        return fail(error);
    bindText(copy.get(), 1, from);
    bindText(copy.get(), 2, to);
    bindText(remove.get(), 1, from);
    if (!step(copy, error) || !step(remove, error)) return false; // rolled back as renaming goes
    return renaming.commit() || fail(error);
}

} // namespace tq3
