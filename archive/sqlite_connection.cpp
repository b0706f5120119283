/*
 * Wraps SQLite calls in objects that release what they hold: re-preparing finalizes the earlier
 * statement, reopening closes the earlier handle, and an uncommitted transaction rolls back on
 * destruction. Failures come back as false, with errorText giving the reason.
 */
#include "archive/sqlite_connection.h"

namespace tq3 {

bool SqliteStatement::prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    // Persistent preparation suits a statement that is reset and rerun many times.
    return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_statement,
                              nullptr) == SQLITE_OK;
}

bool SqliteConnection::open(const std::string& file, int flags) {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    return sqlite3_open_v2(file.c_str(), &m_db, flags, nullptr) == SQLITE_OK;
}

bool SqliteConnection::close() {
    // sqlite3_close fails while a statement is still prepared; the handle is then kept so the
    // destructor can still close it.
    const bool closed = sqlite3_close(m_db) == SQLITE_OK;
    if (closed) m_db = nullptr;
    return closed;
}

bool SqliteConnection::exec(const std::string& sql) const {
    return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string SqliteConnection::errorText() const {
    return m_db ? sqlite3_errmsg(m_db) : "cannot open the archive";
}

SqliteTransaction::SqliteTransaction(const SqliteConnection& connection)
    : m_connection(connection), m_open(connection.exec("BEGIN IMMEDIATE")) {}

SqliteTransaction::~SqliteTransaction() {
    // SQLite may have rolled back itself after some failures (a full disk, say).
    if (m_open && !sqlite3_get_autocommit(m_connection.get())) m_connection.exec("ROLLBACK");
}

bool SqliteTransaction::commit() {
    if (!m_open) return false;
    const bool committed = m_connection.exec("COMMIT");
    // After a failed COMMIT, m_open stays true, so the destructor rolls back any transaction still
    // open.
    if (committed) m_open = false;
    return committed;
}

} // namespace tq3
