#pragma once
// The PostgreSQL engine's connection: the server's results and transactions as objects that
// clean up after themselves, the connection URL kept out of every message, and the archive's
// tables found (or made in a schema of their own) and their layout version checked.

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "archive/archive_schema.h"

namespace tq3 {

// How the archive's tables are spelled in PostgreSQL.
inline constexpr SchemaDialect kPostgresDialect{
    .version = kArchiveSchemaVersion,
    .integer = "integer",
    .bigint = "bigint",
    .text = "bytea", // texts are kept as the sources gave them, byte for byte
    .bytes = "bytea",
    .value = "double precision NOT NULL",
    .serialKey = "bigserial PRIMARY KEY",
    .frameByInstant = "instant_ms, id",
    .frameKeyColumn = false,
    // A frame's bytes are kept once by their hash: a unique index keeps them sorted, and each
    // new frame was a walk down a tree as large as the archive. The writers add a frame's
    // values and receptions with it in one transaction, so the rows need no check each.
    .frameBytesOnce = ", CONSTRAINT frame_ax25_once EXCLUDE USING hash (ax25 WITH =)",
    .frameReferences = false,
    .keyOrderedTables = false,
    .parameter = "$",
    .lowestOf = "least",
    .highestOf = "greatest",
    .summaryValue = "double precision",
    .notANumberValues = true,
    .lateralJoins = true,
};

// A query result, cleared when it goes.
class PostgresResult {
public:
    explicit PostgresResult(PGresult* result) : m_result(result) {}
    PostgresResult(PostgresResult&& other) noexcept
        : m_result(std::exchange(other.m_result, nullptr)) {}
    PostgresResult(const PostgresResult&) = delete;
    PostgresResult& operator=(const PostgresResult&) = delete;
    ~PostgresResult() { PQclear(m_result); }
    PGresult* get() const { return m_result; }
    bool ok() const {
        const auto status = PQresultStatus(m_result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    std::int64_t int64(int row, int column) const {
        return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
    }
    std::string_view bytes(int row, int column) const {
        return {PQgetvalue(m_result, row, column),
                static_cast<std::size_t>(PQgetlength(m_result, row, column))};
    }
    std::string text(int row, int column) const {
        return {PQgetvalue(m_result, row, column),
                static_cast<std::size_t>(PQgetlength(m_result, row, column))};
    }
    // A retryable conflict: serialization failure or deadlock.
    bool conflict() const {
        const char* state = PQresultErrorField(m_result, PG_DIAG_SQLSTATE);
        return state && (std::string_view(state) == "40001" || std::string_view(state) == "40P01");
    }

private:
    PGresult* m_result;
};

// A transaction, rolled back when it goes without having been committed: every early return
// of a failed batch leaves the archive as it was.
class PostgresTransaction {
public:
    explicit PostgresTransaction(PGconn* db) : m_db(db), m_begin(PQexec(db, "BEGIN")) {
        m_open = m_begin.ok();
    }
    PostgresTransaction(const PostgresTransaction&) = delete;
    PostgresTransaction& operator=(const PostgresTransaction&) = delete;
    ~PostgresTransaction() {
        if (m_open) PostgresResult rollback(PQexec(m_db, "ROLLBACK"));
    }
    bool began() const { return m_open; }
    // BEGIN's result, for its error.
    const PostgresResult& begin() const { return m_begin; }
    // Ends the transaction with COMMIT; the server answers ROLLBACK when it had failed.
    PostgresResult commit() {
        m_open = false;
        return PostgresResult(PQexec(m_db, "COMMIT"));
    }

private:
    PGconn* m_db;
    PostgresResult m_begin;
    bool m_open = false;
};

// A big-endian integer of 4 or 8 bytes, as the server sends binary columns.
std::int64_t bigEndian(const char* bytes, int size);

// One connection to the archive's server.
class PostgresConnection {
public:
    PostgresConnection() = default;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;
    ~PostgresConnection() { PQfinish(m_db); }

    // Connects to the archive at url, finding its tables or making them when missing (unless
    // not createMissing: a reader makes nothing); false and error (naming the archive without
    // its password) on failure.
    bool open(const std::string& url, std::string& error, bool createMissing = true);
    // A new connection to the archive found at open.
    bool reconnect(std::string& error);
    bool connected() const { return PQstatus(m_db) == CONNECTION_OK; }
    PGconn* get() const { return m_db; }

    // The URL as messages show it.
    const std::string& location() const { return m_location; }
    // Where the archive's tables are.
    const std::string& schema() const { return m_schema; }
    // Of the text columns: bytea, or text (an archive of the first layout).
    const std::string& textType() const { return m_textType; }
    // The layout version found at open (1 or this program's), or set by an upgrade.
    long long version() const { return m_version; }
    void setVersion(long long version) { m_version = version; }

    // Sets error to the failure of result (else of the connection) in one line, naming the
    // archive and never a value the URL keeps back; false.
    bool fail(std::string& error, PGresult* result = nullptr) const;
    bool exec(const char* sql, std::string& error);
    // The single text value of a query with text parameters; empty on failure.
    std::string queryText(const char* sql, std::initializer_list<const char*> params);
    // sql run with $1 fromMs and $2 toMs.
    PostgresResult range(const std::string& sql, std::int64_t fromMs, std::int64_t toMs);

private:
    bool connect(std::string& error);
    bool holdsArchive(const char* schema);
    bool prepareSchema(std::string& error, bool createMissing);

    std::string m_url;                 // as given, password and all: only for connecting
    std::string m_location;            // the URL as messages show it
    std::vector<std::string> m_hidden; // values of the URL that messages never show
    std::string m_schema;              // where the archive's tables are
    std::string m_textType = "bytea";  // of the text columns: bytea, or text (first layout)
    long long m_version = kArchiveSchemaVersion;
    PGconn* m_db = nullptr;
};

} // namespace tq3
