#include "archive/postgres_connection.h"

#include <string>
#include <vector>

#include "archive/channel_summary.h"
#include "network/url_text.h"

namespace tq3 {

std::int64_t bigEndian(const char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    if (size == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

namespace {
// A connection URL as messages show it (shownUrl), and every value of it that messages never
// show: the password and whatever the shown text leaves out, so libpq's own words are cleaned
// of them too.
struct ShownLocation {
    std::string text;
    std::vector<std::string> hidden;
    bool readable = true; // libpq could read the URL
};

ShownLocation showLocation(const std::string& url) {
    ShownLocation shown;
    shown.text = shownUrl(url);
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &message);
    if (!options) {
        PQfreemem(message); // it may quote the URL
        shown.readable = false;
        return shown;
    }
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val || !*option->val) continue;
        const std::string value = option->val;
        if (std::string_view(option->keyword) == "password" ||
            shown.text.find(value) == std::string::npos)
            shown.hidden.push_back(value);
    }
    PQconninfoFree(options);
    return shown;
}

// The archive's own schema: a database that holds other tables is never cluttered.
constexpr std::string_view kSchema = "tq3";
} // namespace

bool PostgresConnection::open(const std::string& url, std::string& error, bool createMissing) {
    const ShownLocation shown = showLocation(url);
    m_location = shown.text;
    m_hidden = shown.hidden;
    if (!shown.readable) {
        // libpq's own message quotes the URL, password and all.
        error = m_location + ": not a connection URL that can be read";
        return false;
    }
    m_url = url;
    if (!connect(error)) return false;
    PostgresTransaction layout(m_db);
    if (!layout.began()) return fail(error, layout.begin().get());
    // Stations that open a new archive at once create its tables once.
    if (!exec("SELECT pg_advisory_xact_lock(7311003)", error) ||
        !prepareSchema(error, createMissing))
        return false;
    PostgresResult commit = layout.commit();
    return commit.ok() || fail(error, commit.get());
}

bool PostgresConnection::reconnect(std::string& error) {
    if (!connect(error)) return false;
    const std::string path = "SET search_path = " + m_schema;
    return exec(path.c_str(), error);
}

bool PostgresConnection::connect(std::string& error) {
    PQfinish(m_db);
    // A server that cannot be reached is said within 10 s, unless the URL says otherwise.
    const char* keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"10", m_url.c_str(), nullptr};
    m_db = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(m_db) != CONNECTION_OK) return fail(error);
    // A batch's statements run once each: compiling them to machine code costs more than it
    // saves (the server's default compiles any statement it thinks is large).
    PostgresResult quiet(PQexec(
        m_db, "SET client_min_messages = warning; SET client_encoding = 'UTF8'; SET jit = off"));
    return true;
}

bool PostgresConnection::fail(std::string& error, PGresult* result) const {
    std::string reason = result ? PQresultErrorMessage(result) : PQerrorMessage(m_db);
    // One line: the server's hints follow on lines of their own.
    std::string line;
    for (const char c : reason) {
        const bool blank = c == '\n' || c == '\t' || c == ' ';
        if (!blank)
            line.push_back(c);
        else if (!line.empty() && line.back() != ' ')
            line.push_back(' ');
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    // A value kept back from the location never shows in the server's words either.
    for (const auto& hidden : m_hidden) {
        // libpq quotes the names it could not reach ("could not translate host name "x""):
        // quoted, even a short value is told apart from the words around it.
        const std::string quoted = '"' + hidden + '"';
        for (auto at = line.find(quoted); !hidden.empty() && at != std::string::npos;
             at = line.find(quoted, at + 5))
            line.replace(at, quoted.size(), "\"***\"");
        if (hidden.size() < 3) continue; // too short to tell from the words around it
        for (auto at = line.find(hidden); at != std::string::npos; at = line.find(hidden, at + 3))
            line.replace(at, hidden.size(), "***");
    }
    error = m_location + ": " + (line.empty() ? "the server failed" : line);
    return false;
}

bool PostgresConnection::exec(const char* sql, std::string& error) {
    PostgresResult result(PQexec(m_db, sql));
    return result.ok() || fail(error, result.get());
}

std::string PostgresConnection::queryText(const char* sql,
                                          std::initializer_list<const char*> params) {
    const std::vector<const char*> values(params);
    PostgresResult result(PQexecParams(m_db, sql, static_cast<int>(values.size()), nullptr,
                                       values.data(), nullptr, nullptr, 0));
    return result.ok() && PQntuples(result.get()) == 1 ? result.text(0, 0) : std::string();
}

PostgresResult PostgresConnection::range(const std::string& sql, std::int64_t fromMs,
                                         std::int64_t toMs) {
    const std::string from = std::to_string(fromMs), to = std::to_string(toMs);
    const char* values[] = {from.c_str(), to.c_str()};
    return PostgresResult(PQexecParams(m_db, sql.c_str(), 2, nullptr, values, nullptr, nullptr, 0));
}

// True when schema holds an archive's tables (archive_info with its two columns, frame,
// reception, type1, type2).
bool PostgresConnection::holdsArchive(const char* schema) {
    const std::string found =
        queryText("SELECT count(*) FROM information_schema.columns WHERE table_schema = $1 AND"
                  " ((table_name = 'archive_info' AND column_name IN ('version', 'change_mark'))"
                  " OR (table_name IN ('frame', 'reception') AND column_name = 'rx_text')"
                  " OR (table_name IN ('type1', 'type2') AND column_name = 'instant_ms'))",
                  {schema});
    return found == "6";
}

// Finds the archive, or makes it in its own schema: an archive of earlier versions in the
// public schema stays where it is (stations of those versions keep writing it there).
bool PostgresConnection::prepareSchema(std::string& error, bool createMissing) {
    const std::string ours(kSchema);
    if (holdsArchive(ours.c_str())) {
        m_schema = ours;
    } else if (holdsArchive("public")) {
        m_schema = "public";
    } else if (!createMissing) {
        error = m_location + ": no TQ-3 archive in this database; readers create none (a station "
                             "or tq3-cli archive import makes one)";
        return false;
    } else {
        const std::string taken = queryText(
            "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
            " WHERE n.nspname = $1",
            {ours.c_str()});
        if (taken != "0") {
            error = m_location + ": the schema " + ours +
                    " holds tables that are not an archive of this program; nothing was"
                    " changed";
            return false;
        }
        m_schema = ours;
        const std::string create =
            "CREATE SCHEMA IF NOT EXISTS " + ours + "; SET search_path = " + ours + ";" +
            archiveTablesSql(kPostgresDialect) + summaryTablesSql(kPostgresDialect) +
            summaryViewsSql(kPostgresDialect);
        if (!exec(create.c_str(), error)) return false;
    }
    const std::string path = "SET search_path = " + m_schema;
    if (!exec(path.c_str(), error)) return false;
    m_textType = queryText("SELECT data_type FROM information_schema.columns WHERE"
                           " table_schema = $1 AND table_name = 'frame' AND"
                           " column_name = 'rx_text'",
                           {m_schema.c_str()}) == "bytea"
                     ? "bytea"
                     : "text";
    PostgresResult version(PQexec(m_db, "SELECT version FROM archive_info"));
    if (!version.ok()) return fail(error, version.get());
    const long long found = PQntuples(version.get()) == 1 ? version.int64(0, 0) : -1;
    m_version = found;
    if (found < kFirstArchiveSchemaVersion || found > kArchiveSchemaVersion) {
        error = unknownVersionMessage(m_location, found, kArchiveSchemaVersion);
        return false;
    }
    return true;
}

} // namespace tq3
