#include "archive/postgres_archive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "archive/archive_schema.h"
#include "network/url_text.h"

namespace tq3 {

namespace {
constexpr int kRetries = 5; // a transaction the server aborted for a conflict is run again

// A query result, cleared when it goes.
class Result {
public:
    explicit Result(PGresult* result) : m_result(result) {}
    Result(Result&& other) noexcept : m_result(std::exchange(other.m_result, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result() { PQclear(m_result); }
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
class Transaction {
public:
    explicit Transaction(PGconn* db) : m_db(db), m_begin(PQexec(db, "BEGIN")) {
        m_open = m_begin.ok();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (m_open) Result rollback(PQexec(m_db, "ROLLBACK"));
    }
    bool began() const { return m_open; }
    // BEGIN's result, for its error.
    const Result& begin() const { return m_begin; }
    // Ends the transaction with COMMIT; the server answers ROLLBACK when it had failed.
    Result commit() {
        m_open = false;
        return Result(PQexec(m_db, "COMMIT"));
    }

private:
    PGconn* m_db;
    Result m_begin;
    bool m_open = false;
};

// Text as a layout of the first version (text columns) takes it: valid UTF-8 stays as it is;
// otherwise each byte is read as Latin-1 and a NUL becomes U+FFFD, so a hostile time text
// never fails a batch. Archives made now keep texts as bytes, exactly.
std::string serverText(const std::string& text) {
    bool valid = true;
    for (std::size_t i = 0; i < text.size() && valid;) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c == 0           ? 0
                                   : c < 0x80       ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        i += length;
    }
    if (valid) return text;
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) {
            out += "\xEF\xBF\xBD";
        } else if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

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
constexpr int kFetchRows = 4096; // rows an export holds at once

std::string createSql(std::string_view textType) {
    const std::string text(textType);
    std::string sql =
        "CREATE TABLE archive_info (version integer NOT NULL, change_mark bigint NOT NULL);"
        "INSERT INTO archive_info VALUES (" +
        std::to_string(kArchiveSchemaVersion) +
        ", 0);"
        "CREATE TABLE frame (id bigserial PRIMARY KEY, frame_type integer NOT NULL,"
        " instant_ms bigint NOT NULL, receptions integer NOT NULL, rx_text " +
        text + " NOT NULL, source " + text +
        " NOT NULL, ax25 bytea NOT NULL UNIQUE);"
        "CREATE INDEX frame_by_instant ON frame (instant_ms, id);"
        "CREATE TABLE reception (frame_id bigint NOT NULL REFERENCES frame (id),"
        " source " +
        text + " NOT NULL, rx_text " + text +
        " NOT NULL, PRIMARY KEY (frame_id, source, rx_text));";
    for (int type = 1; type <= 2; ++type) {
        const std::string table(valueTableName(type));
        sql += "CREATE TABLE " + table +
               " (id bigint PRIMARY KEY REFERENCES frame (id), instant_ms bigint NOT NULL,"
               " receptions integer NOT NULL" +
               valueColumns(type, " double precision NOT NULL") +
               ");"
               "CREATE INDEX " +
               table + "_by_instant ON " + table + " (instant_ms, id);" + "CREATE VIEW " + table +
               "_frames AS SELECT v.*, f.rx_text, f.source, f.ax25 FROM " + table +
               " v JOIN frame f ON f.id = v.id;";
    }
    return sql;
}

// A new transmission: the frame, its values and its first reception; no row when it is
// archived already. $1 type, $2 instant, $3 reception text, $4 source, $5 bytes, $6.. values.
std::string addNewSql(int frameType, std::string_view textType) {
    const std::string table(valueTableName(frameType)), text(textType);
    std::string placeholders;
    const int values = endChannelOfType(frameType) - firstChannelOfType(frameType);
    for (int i = 6; i < 6 + values; ++i)
        placeholders += ", $" + std::to_string(i) + "::double precision";
    return "WITH f AS (INSERT INTO frame (frame_type, instant_ms, receptions, rx_text, source, "
           "ax25)"
           " VALUES ($1, $2, 1, $3::" +
           text + ", $4::" + text +
           ", $5) ON CONFLICT (ax25) DO NOTHING RETURNING id, instant_ms),"
           " v AS (INSERT INTO " +
           table + " (id, instant_ms, receptions" + valueColumns(frameType, "") +
           ") SELECT id, instant_ms, 1" + placeholders +
           " FROM f),"
           " r AS (INSERT INTO reception (frame_id, source, rx_text) SELECT id, $4::" +
           text + ", $3::" + text + " FROM f) SELECT id FROM f";
}

// Another reception of an archived transmission, counted once per source and reception text:
// the frame's id when it is new. $1 bytes, $2 reception text, $3 source.
std::string addReceptionSql(std::string_view textType) {
    const std::string text(textType);
    return "INSERT INTO reception (frame_id, source, rx_text) SELECT id, $3::" + text +
           ", $2::" + text +
           " FROM frame WHERE ax25 = $1::bytea ON CONFLICT DO NOTHING RETURNING frame_id";
}

// A transmission's new receptions of one batch, in one update of its rows (a row updated once
// per reception grows a chain of versions that every later update walks): the earliest of
// them replaces the kept reception when earlier. $1 id, $2 new receptions, $3 the earliest's
// instant, $4 its text, $5 its source.
std::string countReceptionsSql(int frameType, std::string_view textType) {
    const std::string text(textType);
    std::string none = "'"; // the bigint literal of "no instant"
    none += std::to_string(kNoInstant);
    none += "'::bigint";
    const std::string earlier = "($3::bigint <> " + none + " AND (frame.instant_ms = " + none +
                                " OR $3::bigint < frame.instant_ms))";
    return "WITH f AS (UPDATE frame SET receptions = frame.receptions + $2::integer,"
           " instant_ms = CASE WHEN " +
           earlier + " THEN $3::bigint ELSE frame.instant_ms END, rx_text = CASE WHEN " + earlier +
           " THEN $4::" + text + " ELSE frame.rx_text END, source = CASE WHEN " + earlier +
           " THEN $5::" + text +
           " ELSE frame.source END WHERE frame.id = $1::bigint"
           " RETURNING frame.id, frame.instant_ms, frame.receptions)"
           " UPDATE " +
           std::string(valueTableName(frameType)) +
           " t SET receptions = f.receptions, instant_ms = f.instant_ms FROM f WHERE t.id = f.id";
}

std::int64_t bigEndian(const char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    if (size == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

class PostgresArchive : public Archive {
public:
    ~PostgresArchive() override { PQfinish(m_db); }

    bool open(const std::string& url, std::string& error) {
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
        {
            Transaction layout(m_db);
            if (!layout.began()) return fail(error, layout.begin().get());
            // Stations that open a new archive at once create its tables once.
            if (!exec("SELECT pg_advisory_xact_lock(7311003)", error) || !prepareSchema(error))
                return false;
            Result commit = layout.commit();
            if (!commit.ok()) return fail(error, commit.get());
        }
        return prepareStatements(error);
    }

    AddResult add(std::span<const ArchiveFrame> frames) override {
        AddResult result;
        if (frames.empty()) return result;
        // A connection lost while idle (the server restarted) is made again once at once.
        bool reconnected = false;
        if (PQstatus(m_db) != CONNECTION_OK) {
            if (!reconnect(result.error)) return lost(result.error);
            reconnected = true;
        }
        for (int attempt = 0; attempt < kRetries; ++attempt) {
            result = {};
            bool conflict = false;
            if (tryAdd(frames, result, conflict)) return result;
            if (PQstatus(m_db) != CONNECTION_OK) {
                if (reconnected || !reconnect(result.error)) return lost(result.error);
                reconnected = true;
                continue;
            }
            if (!conflict) break;
        }
        return {0, 0, result.error};
    }

    bool readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                     std::vector<ChannelSample>& out, std::string& error) override {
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
        Result rows = range(sql, fromMs, toMs);
        if (!rows.ok()) return fail(error, rows.get());
        const int count = PQntuples(rows.get());
        out.reserve(static_cast<std::size_t>(count));
        for (int row = 0; row < count; ++row)
            out.push_back({rows.int64(row, 0), std::strtod(PQgetvalue(rows.get(), row, 2), nullptr),
                           static_cast<int>(rows.int64(row, 1))});
        return true;
    }

    // Polled by views: never waits for a connection to be made again (-1 while it is gone).
    std::int64_t changeMark() override {
        Result mark(PQexec(m_db, "SELECT change_mark FROM archive_info"));
        return mark.ok() && PQntuples(mark.get()) == 1 ? mark.int64(0, 0) : -1;
    }

    // Grouped by the server; instants are read from the reception texts here, as the engines
    // keep them as the sources gave them.
    bool listSources(std::vector<SourceReceptions>& out, std::string& error) override {
        if (!usable(error)) return false;
        out.clear();
        Transaction reading(m_db);
        if (!reading.began()) return fail(error, reading.begin().get());
        const std::string sql =
            std::string("DECLARE sources NO SCROLL CURSOR FOR SELECT source, rx_text, count(*)"
                        " FROM (") +
            kAllReceptionsSql + ") r GROUP BY source, rx_text ORDER BY source";
        Result declared(PQexec(m_db, sql.c_str()));
        if (!declared.ok()) return fail(error, declared.get());
        const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM sources";
        for (;;) {
            Result rows(
                PQexecParams(m_db, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
            if (!rows.ok()) {
                out.clear();
                return fail(error, rows.get());
            }
            const int count = PQntuples(rows.get());
            for (int row = 0; row < count; ++row) {
                const auto n = rows.bytes(row, 2);
                countSourceReceptions(out, rows.bytes(row, 0), rows.bytes(row, 1),
                                      bigEndian(n.data(), static_cast<int>(n.size())));
            }
            if (count < kFetchRows) {
                orderSources(out);
                return true;
            }
        }
    }

    // Streams through a cursor, kFetchRows at a time, so an export of the whole mission holds
    // one slice of it in memory; texts and bytes come as the server keeps them (binary rows).
    bool forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                      const std::function<bool(const StoredFrame&)>& visit,
                      std::string& error) override {
        if (!usable(error)) return false;
        Transaction reading(m_db);
        if (!reading.began()) return fail(error, reading.begin().get());
        const std::string sql =
            "DECLARE frames NO SCROLL CURSOR FOR SELECT f.ax25, f.rx_text, f.source, v.instant_ms,"
            " v.receptions FROM " +
            std::string(valueTableName(frameType)) +
            " v JOIN frame f ON f.id = v.id WHERE v.instant_ms BETWEEN $1 AND $2"
            " ORDER BY v.instant_ms, v.id";
        Result declared = range(sql, fromMs, toMs);
        if (!declared.ok()) return fail(error, declared.get());
        const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM frames";
        StoredFrame frame;
        for (;;) {
            Result rows(
                PQexecParams(m_db, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
            if (!rows.ok()) return fail(error, rows.get());
            const int count = PQntuples(rows.get());
            for (int row = 0; row < count; ++row) {
                const auto bytes = rows.bytes(row, 0);
                frame.ax25.assign(bytes.begin(), bytes.end());
                frame.rxText.assign(rows.bytes(row, 1));
                frame.source.assign(rows.bytes(row, 2));
                const auto instant = rows.bytes(row, 3), receptions = rows.bytes(row, 4);
                frame.instantMs = bigEndian(instant.data(), static_cast<int>(instant.size()));
                frame.receptions = static_cast<int>(
                    bigEndian(receptions.data(), static_cast<int>(receptions.size())));
                if (!visit(frame)) return true;
            }
            if (count < kFetchRows) return true;
        }
    }

    // Every reception is a row of reception here, the first too: a transmission's sources are
    // gathered first, then the frames stream through a cursor in reception order.
    bool forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                           const std::function<bool(const HeardFrame&)>& visit,
                           std::string& error) override {
        if (!usable(error)) return false;
        if (fromMs == kNoInstant) fromMs = kNoInstant + 1; // untimed frames have no place in time
        Transaction reading(m_db);
        if (!reading.began()) return fail(error, reading.begin().get());
        // Where readers take the newest few frames, each frame's sources are asked along its
        // row; otherwise all at once first.
        std::unordered_map<std::int64_t, std::vector<std::string>> further;
        if (!newestFirst) {
            const std::string from = std::to_string(fromMs), to = std::to_string(toMs);
            const char* values[] = {from.c_str(), to.c_str()};
            Result rows(PQexecParams(m_db,
                                     "SELECT r.frame_id, r.source FROM reception r JOIN frame f"
                                     " ON f.id = r.frame_id WHERE f.instant_ms BETWEEN $1 AND $2",
                                     2, nullptr, values, nullptr, nullptr, 1));
            if (!rows.ok()) return fail(error, rows.get());
            for (int row = 0, count = PQntuples(rows.get()); row < count; ++row) {
                const auto id = rows.bytes(row, 0);
                auto& sources = further[bigEndian(id.data(), static_cast<int>(id.size()))];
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
        Result declared = range(sql, fromMs, toMs);
        if (!declared.ok()) return fail(error, declared.get());
        const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM heard";
        std::vector<std::string> sources;
        const auto number = [](const Result& rows, int row, int column) {
            const auto bytes = rows.bytes(row, column);
            return bigEndian(bytes.data(), static_cast<int>(bytes.size()));
        };
        for (;;) {
            Result rows(
                PQexecParams(m_db, fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
            if (!rows.ok()) return fail(error, rows.get());
            const int count = PQntuples(rows.get());
            for (int row = 0; row < count; ++row) {
                sources.assign(1, std::string(rows.bytes(row, 4)));
                const auto addSource = [&sources](std::string_view source) {
                    if (std::find(sources.begin(), sources.end(), source) == sources.end())
                        sources.emplace_back(source);
                };
                if (newestFirst) {
                    const std::string id = std::to_string(number(rows, row, 0));
                    const char* values[] = {id.c_str()};
                    Result more(PQexecParams(m_db,
                                             "SELECT source FROM reception WHERE frame_id = $1", 1,
                                             nullptr, values, nullptr, nullptr, 1));
                    if (!more.ok()) return fail(error, more.get());
                    for (int r = 0, n = PQntuples(more.get()); r < n; ++r)
                        addSource(more.bytes(r, 0));
                } else if (const auto more = further.find(number(rows, row, 0));
                           more != further.end()) {
                    for (const auto& source : more->second)
                        addSource(source);
                }
                const HeardFrame frame{number(rows, row, 1), static_cast<int>(number(rows, row, 2)),
                                       static_cast<int>(number(rows, row, 3)), sources};
                if (!visit(frame)) return true;
            }
            if (count < kFetchRows) return true;
        }
    }

    bool addOwnReceptions(std::span<const ArchiveFrame> frames, std::string& error,
                          std::int64_t* recorded = nullptr) override {
        if (recorded) *recorded = 0;
        if (frames.empty()) return true;
        std::int64_t added = 0;
        if (!usable(error) || !prepareOutbox(error)) return false;
        Transaction batch(m_db);
        if (!batch.began()) return fail(error, batch.begin().get());
        for (const ArchiveFrame& frame : frames) {
            const std::string instant = std::to_string(frame.instantMs);
            const char* values[] = {instant.c_str(), frame.rxText.data(), frame.source.data(),
                                    reinterpret_cast<const char*>(frame.ax25.data())};
            const int lengths[] = {0, static_cast<int>(frame.rxText.size()),
                                   static_cast<int>(frame.source.size()),
                                   static_cast<int>(frame.ax25.size())};
            const int formats[] = {0, 1, 1, 1};
            Result inserted(PQexecParams(
                m_db,
                "INSERT INTO own_reception (instant_ms, rx_text, source, ax25)"
                " VALUES ($1::bigint, $2::bytea, $3::bytea, $4::bytea) ON CONFLICT DO NOTHING",
                4, nullptr, values, lengths, formats, 0));
            if (!inserted.ok()) return fail(error, inserted.get()); // rolled back as batch goes
            added += std::atoll(PQcmdTuples(inserted.get()));       // 0 for one recorded before
        }
        Result commit = batch.commit();
        if (!commit.ok()) return fail(error, commit.get());
        if (recorded) *recorded = added;
        return true;
    }

    bool unsentReceptions(const std::string& server, std::int64_t afterId, std::size_t limit,
                          std::vector<OwnReception>& out, std::string& error) override {
        out.clear();
        if (!usable(error)) return false;
        bool exists = false;
        if (!outboxExists(exists, error)) return false;
        if (!exists) return true; // nothing recorded: nothing to send
        const std::string after = std::to_string(afterId), most = std::to_string(limit);
        const char* values[] = {after.c_str(), server.data(), most.c_str()};
        const int lengths[] = {0, static_cast<int>(server.size()), 0};
        const int formats[] = {0, 1, 0};
        Result rows(PQexecParams(
            m_db,
            "SELECT o.id, o.ax25, o.rx_text, o.instant_ms FROM own_reception o"
            " WHERE o.id > $1::bigint AND NOT EXISTS (SELECT 1 FROM upload_answer a"
            " WHERE a.server = $2::bytea AND a.reception_id = o.id) ORDER BY o.id LIMIT $3::bigint",
            3, nullptr, values, lengths, formats, 1));
        if (!rows.ok()) return fail(error, rows.get());
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            OwnReception reception;
            const auto id = rows.bytes(row, 0), bytes = rows.bytes(row, 1),
                       instant = rows.bytes(row, 3);
            reception.id = bigEndian(id.data(), static_cast<int>(id.size()));
            reception.ax25.assign(bytes.begin(), bytes.end());
            reception.rxText.assign(rows.bytes(row, 2));
            reception.instantMs = bigEndian(instant.data(), static_cast<int>(instant.size()));
            out.push_back(std::move(reception));
        }
        return true;
    }

    bool countUnsentReceptions(const std::string& server, std::int64_t afterId, std::int64_t& count,
                               std::string& error) override {
        count = 0;
        if (!usable(error)) return false;
        bool exists = false;
        if (!outboxExists(exists, error)) return false;
        if (!exists) return true; // nothing recorded: nothing to send
        const std::string after = std::to_string(afterId);
        const char* values[] = {after.c_str(), server.data()};
        const int lengths[] = {0, static_cast<int>(server.size())};
        const int formats[] = {0, 1};
        Result rows(PQexecParams(m_db,
                                 "SELECT count(*) FROM own_reception o WHERE o.id > $1::bigint"
                                 " AND NOT EXISTS (SELECT 1 FROM upload_answer a WHERE"
                                 " a.server = $2::bytea AND a.reception_id = o.id)",
                                 2, nullptr, values, lengths, formats, 0));
        if (!rows.ok() || PQntuples(rows.get()) != 1) return fail(error, rows.get());
        count = std::atoll(rows.text(0, 0).c_str());
        return true;
    }

    bool recordAnswer(std::int64_t id, const std::string& server, std::int64_t answeredMs,
                      int httpStatus, std::string& error) override {
        if (!usable(error) || !prepareOutbox(error)) return false;
        const std::string number = std::to_string(id), at = std::to_string(answeredMs),
                          status = std::to_string(httpStatus);
        const char* values[] = {server.data(), number.c_str(), at.c_str(), status.c_str()};
        const int lengths[] = {static_cast<int>(server.size()), 0, 0, 0};
        const int formats[] = {1, 0, 0, 0};
        Result inserted(PQexecParams(
            m_db,
            "INSERT INTO upload_answer (server, reception_id, answered_ms, status)"
            " VALUES ($1::bytea, $2::bigint, $3::bigint, $4::integer) ON CONFLICT DO NOTHING",
            4, nullptr, values, lengths, formats, 0));
        return inserted.ok() || fail(error, inserted.get());
    }

    bool uploadServers(std::vector<std::string>& out, std::string& error) override {
        out.clear();
        if (!usable(error)) return false;
        bool exists = false;
        if (!outboxExists(exists, error)) return false;
        if (!exists) return true;
        Result rows(PQexecParams(m_db, "SELECT DISTINCT server FROM upload_answer", 0, nullptr,
                                 nullptr, nullptr, nullptr, 1));
        if (!rows.ok()) return fail(error, rows.get());
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            out.emplace_back(rows.bytes(row, 0));
        return true;
    }

    bool renameUploadServer(const std::string& from, const std::string& to,
                            std::string& error) override {
        if (!usable(error) || !prepareOutbox(error)) return false;
        const char* values[] = {from.data(), to.data()};
        const int lengths[] = {static_cast<int>(from.size()), static_cast<int>(to.size())};
        const int formats[] = {1, 1};
        Transaction renaming(m_db);
        if (!renaming.began()) return fail(error, renaming.begin().get());
        Result copied(PQexecParams(
            m_db,
            "INSERT INTO upload_answer (server, reception_id, answered_ms, status)"
            " SELECT $2::bytea, reception_id, answered_ms, status FROM upload_answer"
            " WHERE server = $1::bytea ON CONFLICT DO NOTHING",
            2, nullptr, values, lengths, formats, 0));
        if (!copied.ok()) return fail(error, copied.get());
        Result removed(PQexecParams(m_db, "DELETE FROM upload_answer WHERE server = $1::bytea", 1,
                                    nullptr, values, lengths, formats, 0));
        if (!removed.ok()) return fail(error, removed.get());
        Result commit = renaming.commit();
        return commit.ok() || fail(error, commit.get());
    }

private:
    enum Statement { newFrame, newReception, countReceptions };
    static const char* statementName(int frameType, Statement statement) {
        static const char* const names[2][3] = {{"new1", "reception", "count1"},
                                                {"new2", "reception", "count2"}};
        return names[frameType == 1 ? 0 : 1][statement];
    }

    bool connect(std::string& error) {
        PQfinish(m_db);
        // A server that cannot be reached is said within 10 s, unless the URL says otherwise.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"10", m_url.c_str(), nullptr};
        m_db = PQconnectdbParams(keywords, values, 1);
        if (PQstatus(m_db) != CONNECTION_OK) return fail(error);
        Result quiet(
            PQexec(m_db, "SET client_min_messages = warning; SET client_encoding = 'UTF8'"));
        return true;
    }

    // A new connection to the archive found at open, its statements prepared again.
    bool reconnect(std::string& error) {
        if (!connect(error)) return false;
        const std::string path = "SET search_path = " + m_schema;
        return exec(path.c_str(), error) && prepareStatements(error);
    }

    // Whether the outbox's tables exist: a reader never makes them. False and error on failure.
    bool outboxExists(bool& exists, std::string& error) {
        exists = m_outboxReady;
        if (exists) return true;
        const std::string found =
            queryText("SELECT count(*) FROM information_schema.tables WHERE table_schema = $1 AND"
                      " table_name IN ('own_reception', 'upload_answer')",
                      {m_schema.c_str()});
        if (found.empty()) return fail(error);
        exists = found == "2";
        return true;
    }

    // Makes the outbox's tables when missing; stations that start together make them once.
    bool prepareOutbox(std::string& error) {
        if (m_outboxReady) return true;
        Transaction making(m_db);
        if (!making.began()) return fail(error, making.begin().get());
        if (!exec("SELECT pg_advisory_xact_lock(7311004)", error) ||
            !exec("CREATE TABLE IF NOT EXISTS own_reception (id bigserial PRIMARY KEY,"
                  " instant_ms bigint NOT NULL, rx_text bytea NOT NULL, source bytea NOT NULL,"
                  " ax25 bytea NOT NULL, UNIQUE (ax25, rx_text));"
                  "CREATE TABLE IF NOT EXISTS upload_answer (server bytea NOT NULL,"
                  " reception_id bigint NOT NULL REFERENCES own_reception (id),"
                  " answered_ms bigint NOT NULL, status integer NOT NULL,"
                  " PRIMARY KEY (server, reception_id))",
                  error))
            return false;
        Result commit = making.commit();
        if (!commit.ok()) return fail(error, commit.get());
        m_outboxReady = true;
        return true;
    }

    // A failure of a connection that is gone: nothing of the batch was written.
    static AddResult lost(const std::string& error) {
        AddResult result;
        result.error = error;
        result.connectionLost = true;
        return result;
    }

    // True when the connection works or could be made again.
    bool usable(std::string& error) { return PQstatus(m_db) == CONNECTION_OK || reconnect(error); }

    bool prepareStatements(std::string& error) {
        for (int type = 1; type <= 2; ++type) {
            for (const Statement statement : {newFrame, newReception, countReceptions}) {
                if (statement == newReception && type == 2) continue; // one for both types
                const std::string sql = statement == newFrame ? addNewSql(type, m_textType)
                                        : statement == newReception
                                            ? addReceptionSql(m_textType)
                                            : countReceptionsSql(type, m_textType);
                Result prepared(
                    PQprepare(m_db, statementName(type, statement), sql.c_str(), 0, nullptr));
                if (!prepared.ok()) return fail(error, prepared.get());
            }
        }
        return true;
    }

    bool fail(std::string& error, PGresult* result = nullptr) const {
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
            for (auto at = line.find(hidden); at != std::string::npos;
                 at = line.find(hidden, at + 3))
                line.replace(at, hidden.size(), "***");
        }
        error = m_location + ": " + (line.empty() ? "the server failed" : line);
        return false;
    }
    bool exec(const char* sql, std::string& error) {
        Result result(PQexec(m_db, sql));
        return result.ok() || fail(error, result.get());
    }
    // The single text value of a query with text parameters; empty on failure.
    std::string queryText(const char* sql, std::initializer_list<const char*> params) {
        const std::vector<const char*> values(params);
        Result result(PQexecParams(m_db, sql, static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0));
        return result.ok() && PQntuples(result.get()) == 1 ? result.text(0, 0) : std::string();
    }

    Result range(const std::string& sql, std::int64_t fromMs, std::int64_t toMs) {
        const std::string from = std::to_string(fromMs), to = std::to_string(toMs);
        const char* values[] = {from.c_str(), to.c_str()};
        return Result(PQexecParams(m_db, sql.c_str(), 2, nullptr, values, nullptr, nullptr, 0));
    }

    // True when schema holds an archive's tables (archive_info with its two columns, frame,
    // reception, type1, type2).
    bool holdsArchive(const char* schema) {
        const std::string found = queryText(
            "SELECT count(*) FROM information_schema.columns WHERE table_schema = $1 AND"
            " ((table_name = 'archive_info' AND column_name IN ('version', 'change_mark'))"
            " OR (table_name IN ('frame', 'reception') AND column_name = 'rx_text')"
            " OR (table_name IN ('type1', 'type2') AND column_name = 'instant_ms'))",
            {schema});
        return found == "6";
    }

    // Finds the archive, or makes it in its own schema: an archive of earlier versions in the
    // public schema stays where it is (stations of those versions keep writing it there).
    bool prepareSchema(std::string& error) {
        const std::string ours(kSchema);
        if (holdsArchive(ours.c_str())) {
            m_schema = ours;
        } else if (holdsArchive("public")) {
            m_schema = "public";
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
            const std::string create = "CREATE SCHEMA IF NOT EXISTS " + ours +
                                       "; SET search_path = " + ours + ";" + createSql("bytea");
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
        Result version(PQexec(m_db, "SELECT version FROM archive_info"));
        if (!version.ok()) return fail(error, version.get());
        const long long found = PQntuples(version.get()) == 1 ? version.int64(0, 0) : -1;
        if (found != kArchiveSchemaVersion) {
            error = unknownVersionMessage(m_location, found);
            return false;
        }
        return true;
    }

    // One transaction; writers queue on the change mark, so they never deadlock each other.
    // Every frame is tried as a new transmission; the others go in as receptions, and each
    // transmission that gained receptions is then counted and updated once.
    bool tryAdd(std::span<const ArchiveFrame> frames, AddResult& result, bool& conflict) {
        Transaction transaction(m_db);
        if (!transaction.began()) return fail(result.error, transaction.begin().get());
        Result mark(PQexec(m_db, "UPDATE archive_info SET change_mark = change_mark + 1"));
        if (!mark.ok()) {
            conflict = mark.conflict();
            return fail(result.error, mark.get());
        }
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (telemetryFrameType(frames[i].ax25) != 0) all.push_back(i);
        std::vector<Answer> answers;
        if (!runPipelined(frames, all, newFrame, answers, result, conflict)) return false;
        std::vector<std::size_t> repeats;
        for (const Answer& answer : answers)
            if (answer.id < 0) repeats.push_back(answer.index);
        result.added = static_cast<int>(all.size() - repeats.size());
        if (!runPipelined(frames, repeats, newReception, answers, result, conflict)) return false;
        result.repeats = static_cast<int>(repeats.size());
        // Per transmission: how many new receptions, and the earliest (the first of equals).
        std::map<std::int64_t, Gain> gains;
        for (const Answer& answer : answers) {
            if (answer.id < 0) continue;
            const std::int64_t instant = frames[answer.index].instantMs;
            auto [gain, fresh] = gains.try_emplace(answer.id, Gain{answer.index, 0, instant});
            ++gain->second.count;
            if (!fresh && isEarlierReception(instant, gain->second.instant)) {
                gain->second.earliest = answer.index;
                gain->second.instant = instant;
            }
        }
        if (!countGains(frames, gains, result, conflict)) return false;
        Result commit = transaction.commit();
        if (!commit.ok() || std::string_view(PQcmdStatus(commit.get())) != "COMMIT") {
            conflict = commit.conflict();
            if (commit.ok()) result.error = m_location + ": the transaction was rolled back";
            return commit.ok() ? false : fail(result.error, commit.get());
        }
        return true;
    }

    struct Answer {
        std::size_t index; // of the frame in the batch
        std::int64_t id;   // the id the statement returned, -1 for none
    };
    struct Gain {
        std::size_t earliest; // the frame in the batch of the earliest new reception
        int count;            // new receptions
        std::int64_t instant; // of the earliest, or kNoInstant
    };

    // Sends the statement of frames[which...] in pipeline mode, a chunk per round trip;
    // `answers` gets each frame's returned id.
    bool runPipelined(std::span<const ArchiveFrame> frames, const std::vector<std::size_t>& which,
                      Statement statement, std::vector<Answer>& answers, AddResult& result,
                      bool& conflict) {
        answers.clear();
        return pipeline(
            which.size(), [&](std::size_t k) { return send(frames[which[k]], statement); },
            [&](std::size_t k, PGresult* row) {
                answers.push_back(
                    {which[k],
                     PQntuples(row) == 0 ? -1 : std::strtoll(PQgetvalue(row, 0, 0), nullptr, 10)});
            },
            result, conflict);
    }

    bool countGains(std::span<const ArchiveFrame> frames, const std::map<std::int64_t, Gain>& gains,
                    AddResult& result, bool& conflict) {
        std::vector<std::pair<std::int64_t, Gain>> list(gains.begin(), gains.end());
        return pipeline(
            list.size(),
            [&](std::size_t k) {
                const auto& [id, gain] = list[k];
                const ArchiveFrame& frame = frames[gain.earliest];
                const std::string idText = std::to_string(id), count = std::to_string(gain.count),
                                  instant = std::to_string(gain.instant);
                const Texts texts = textsOf(frame);
                const char* values[] = {idText.c_str(), count.c_str(), instant.c_str(),
                                        texts.rxText.data(), texts.source.data()};
                const int lengths[] = {0, 0, 0, static_cast<int>(texts.rxText.size()),
                                       static_cast<int>(texts.source.size())};
                const int formats[] = {0, 0, 0, texts.format, texts.format};
                return PQsendQueryPrepared(
                           m_db, statementName(telemetryFrameType(frame.ax25), countReceptions), 5,
                           values, lengths, formats, 0) == 1;
            },
            [](std::size_t, PGresult*) {}, result, conflict);
    }

    // Runs count statements queued by send(k) in pipeline mode, a chunk per round trip, and
    // hands each successful result to take(k, result).
    template <typename Send, typename Take>
    bool pipeline(std::size_t count, Send send, Take take, AddResult& result, bool& conflict) {
        constexpr std::size_t kChunk = 256; // results of a chunk fit the socket buffers
        if (count == 0) return true;
        if (PQenterPipelineMode(m_db) != 1) return fail(result.error);
        bool ok = true;
        for (std::size_t first = 0; first < count && ok; first += kChunk) {
            const std::size_t end = std::min(count, first + kChunk);
            for (std::size_t k = first; k < end && ok; ++k)
                ok = send(k) || fail(result.error);
            ok = ok && (PQpipelineSync(m_db) == 1 || fail(result.error));
            // One result (then NULL) per statement, then the sync's.
            for (std::size_t k = first; ok && k < end; ++k) {
                Result row(PQgetResult(m_db));
                if (!row.ok()) {
                    conflict = row.conflict();
                    ok = fail(result.error, row.get());
                } else {
                    take(k, row.get());
                }
                while (PGresult* rest = PQgetResult(m_db))
                    PQclear(rest);
            }
            // After a failed statement the rest of the chunk is aborted: read up to the sync.
            for (;;) {
                PGresult* next = PQgetResult(m_db);
                if (!next && PQstatus(m_db) != CONNECTION_OK) return fail(result.error);
                if (!next) continue;
                const bool sync = PQresultStatus(next) == PGRES_PIPELINE_SYNC;
                PQclear(next);
                if (sync) break;
            }
        }
        if (PQexitPipelineMode(m_db) != 1 && ok) ok = fail(result.error);
        return ok;
    }

    // A frame's texts as parameters: bytes as they are, or text for a first-version layout.
    struct Texts {
        std::string rxText, source;
        int format; // 1: binary (bytea), 0: text
    };
    Texts textsOf(const ArchiveFrame& frame) const {
        if (m_textType == "bytea") return {frame.rxText, frame.source, 1};
        return {serverText(frame.rxText), serverText(frame.source), 0};
    }

    // Queues one frame's statement.
    bool send(const ArchiveFrame& frame, Statement statement) {
        const int type = telemetryFrameType(frame.ax25);
        const Texts texts = textsOf(frame);
        const char* bytes = reinterpret_cast<const char*>(frame.ax25.data());
        const int size = static_cast<int>(frame.ax25.size());
        const int rxSize = static_cast<int>(texts.rxText.size()),
                  sourceSize = static_cast<int>(texts.source.size());
        if (statement == newReception) {
            const char* values[] = {bytes, texts.rxText.data(), texts.source.data()};
            const int lengths[] = {size, rxSize, sourceSize};
            const int formats[] = {1, texts.format, texts.format}; // the bytes go as they are
            return PQsendQueryPrepared(m_db, statementName(type, newReception), 3, values, lengths,
                                       formats, 0) == 1;
        }
        const std::string instant = std::to_string(frame.instantMs);
        decodeFrameValues(frame.ax25, type, m_values);
        const std::string typeText = std::to_string(type);
        std::array<std::array<char, 32>, kChannelCount> numbers{};
        std::array<const char*, 5 + kChannelCount> values{
            typeText.c_str(), instant.c_str(), texts.rxText.data(), texts.source.data(), bytes};
        std::array<int, 5 + kChannelCount> lengths{0, 0, rxSize, sourceSize, size},
            formats{0, 0, texts.format, texts.format, 1};
        int n = 5;
        for (int channel = firstChannelOfType(type); channel < endChannelOfType(type); ++channel) {
            auto& number = numbers[static_cast<std::size_t>(channel)];
            std::snprintf(number.data(), number.size(), "%.17g",
                          m_values[static_cast<std::size_t>(channel)]);
            values[static_cast<std::size_t>(n++)] = number.data();
        }
        return PQsendQueryPrepared(m_db, statementName(type, newFrame), n, values.data(),
                                   lengths.data(), formats.data(), 0) == 1;
    }

    std::string m_url;                 // as given, password and all: only for connecting
    std::string m_location;            // the URL as messages show it
    std::vector<std::string> m_hidden; // values of the URL that messages never show
    std::string m_schema;              // where the archive's tables are
    std::string m_textType = "bytea";  // of the text columns: bytea, or text (first layout)
    PGconn* m_db = nullptr;
    std::array<double, kChannelCount> m_values{};
    bool m_outboxReady = false; // the outbox's tables are known to exist
};
} // namespace

} // namespace tq3

extern "C" tq3::Archive* tq3OpenPostgresArchive(const std::string& url, std::string* error) {
    auto archive = std::make_unique<tq3::PostgresArchive>();
    if (!archive->open(url, *error)) return nullptr;
    return archive.release();
}
