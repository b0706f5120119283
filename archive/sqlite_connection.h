#pragma once
// A SQLite connection, its prepared statements and its write transactions, each an object
// that cleans up after itself; binding and reading texts.

#include <string>

#include <sqlite3.h>

namespace tq3 {

// Binds text that outlives the statement's next step.
inline void bindText(sqlite3_stmt* statement, int parameter, const std::string& text) {
    sqlite3_bind_text(statement, parameter, text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}
// A text column of the row the statement stands on, byte-exact ("" for NULL).
inline std::string columnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

// One prepared statement, finalized when it goes.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement() { sqlite3_finalize(m_statement); }

    // Prepares sql on db, kept for many runs; false on failure (db's error says why).
    bool prepare(sqlite3* db, const std::string& sql);
    sqlite3_stmt* get() const { return m_statement; }
    // Resets for the next run (bindings are all rebound by the caller).
    sqlite3_stmt* reset() const {
        sqlite3_reset(m_statement);
        return m_statement;
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// One open database file, closed when it goes (once its statements are gone).
class SqliteConnection {
public:
    SqliteConnection() = default;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;
    ~SqliteConnection() { sqlite3_close_v2(m_db); }

    // Opens file with SQLITE_OPEN_* flags; false on failure (errorText says why).
    bool open(const std::string& file, int flags);
    // Closes now; false when it could not (a statement of it is still prepared).
    bool close();
    sqlite3* get() const { return m_db; }
    // Runs sql (several statements may follow each other); false on failure.
    bool exec(const std::string& sql) const;
    // The reason of the last failure.
    std::string errorText() const;

private:
    sqlite3* m_db = nullptr;
};

// A write transaction, rolled back when it goes without having been committed: every early
// return of a failed batch leaves the archive as it was.
class SqliteTransaction {
public:
    // Begins an immediate transaction (waiting for another writer up to the busy timeout);
    // began() says whether it did.
    explicit SqliteTransaction(const SqliteConnection& connection);
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction();

    bool began() const { return m_open; }
    // Commits; false when the commit failed (the transaction is then rolled back).
    bool commit();

private:
    const SqliteConnection& m_connection;
    bool m_open = false; // begun and neither committed nor rolled back
};

} // namespace tq3
