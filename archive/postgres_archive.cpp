#include "archive/postgres_archive.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <libpq-fe.h>

#include "archive/archive_schema.h"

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

// Text as the server takes it: valid UTF-8 stays as it is; otherwise each byte is read as
// Latin-1 and a NUL becomes U+FFFD, so a hostile time text never fails a batch.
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

std::string createSql() {
    std::string sql =
        "CREATE TABLE archive_info (version integer NOT NULL, change_mark bigint NOT NULL);"
        "INSERT INTO archive_info VALUES (" +
        std::to_string(kArchiveSchemaVersion) +
        ", 0);"
        "CREATE TABLE frame (id bigserial PRIMARY KEY, frame_type integer NOT NULL,"
        " instant_ms bigint NOT NULL, receptions integer NOT NULL, rx_text text NOT NULL,"
        " source text NOT NULL, ax25 bytea NOT NULL UNIQUE);"
        "CREATE TABLE reception (frame_id bigint NOT NULL REFERENCES frame (id),"
        " source text NOT NULL, rx_text text NOT NULL, PRIMARY KEY (frame_id, source, rx_text));";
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
std::string addNewSql(int frameType) {
    const std::string table(valueTableName(frameType));
    std::string placeholders;
    const int values = endChannelOfType(frameType) - firstChannelOfType(frameType);
    for (int i = 6; i < 6 + values; ++i)
        placeholders += ", $" + std::to_string(i) + "::double precision";
    return "WITH f AS (INSERT INTO frame (frame_type, instant_ms, receptions, rx_text, source, "
           "ax25)"
           " VALUES ($1, $2, 1, $3, $4, $5) ON CONFLICT (ax25) DO NOTHING RETURNING id, "
           "instant_ms),"
           " v AS (INSERT INTO " +
           table + " (id, instant_ms, receptions" + valueColumns(frameType, "") +
           ") SELECT id, instant_ms, 1" + placeholders +
           " FROM f),"
           " r AS (INSERT INTO reception (frame_id, source, rx_text) SELECT id, $4, $3 FROM f)"
           " SELECT id FROM f";
}

// Another reception of an archived transmission: counted once per source and reception text;
// the earliest reception wins. $1 bytes, $2 instant, $3 reception text, $4 source.
std::string addRepeatSql(int frameType) {
    std::string none = "'"; // the bigint literal of "no instant"
    none += std::to_string(kNoInstant);
    none += "'::bigint";
    const std::string earlier = "($2::bigint <> " + none + " AND (frame.instant_ms = " + none +
                                " OR $2::bigint < frame.instant_ms))";
    return "WITH r AS (INSERT INTO reception (frame_id, source, rx_text)"
           " SELECT id, $4::text, $3::text FROM frame WHERE ax25 = $1::bytea ON CONFLICT DO "
           "NOTHING RETURNING frame_id),"
           " f AS (UPDATE frame SET receptions = frame.receptions + 1,"
           " instant_ms = CASE WHEN " +
           earlier +
           " THEN $2::bigint ELSE frame.instant_ms END,"
           " rx_text = CASE WHEN " +
           earlier +
           " THEN $3::text ELSE frame.rx_text END,"
           " source = CASE WHEN " +
           earlier +
           " THEN $4::text ELSE frame.source END"
           " FROM r WHERE frame.id = r.frame_id RETURNING frame.id, frame.instant_ms, "
           "frame.receptions)"
           " UPDATE " +
           std::string(valueTableName(frameType)) +
           " t SET receptions = f.receptions, instant_ms = f.instant_ms FROM f WHERE t.id = f.id";
}

class PostgresArchive : public Archive {
public:
    ~PostgresArchive() override { PQfinish(m_db); }

    bool open(const std::string& url, std::string& error) {
        m_location = redactedLocation(url);
        // A server that cannot be reached is said within 10 s, unless the URL says otherwise.
        const char* keywords[] = {"connect_timeout", "dbname", nullptr};
        const char* values[] = {"10", url.c_str(), nullptr};
        m_db = PQconnectdbParams(keywords, values, 1);
        if (PQstatus(m_db) != CONNECTION_OK) return fail(error);
        Result quiet(
            PQexec(m_db, "SET client_min_messages = warning; SET client_encoding = 'UTF8'"));
        {
            Transaction layout(m_db);
            if (!layout.began()) return fail(error, layout.begin().get());
            // Stations that open a new archive at once create its tables once.
            if (!exec("SELECT pg_advisory_xact_lock(7311003)", error) || !prepareSchema(error))
                return false;
            Result commit = layout.commit();
            if (!commit.ok()) return fail(error, commit.get());
        }
        for (int type = 1; type <= 2; ++type) {
            for (const bool repeat : {false, true}) {
                const std::string sql = repeat ? addRepeatSql(type) : addNewSql(type);
                Result prepared(
                    PQprepare(m_db, statementName(type, repeat), sql.c_str(), 0, nullptr));
                if (!prepared.ok()) return fail(error, prepared.get());
            }
        }
        return true;
    }

    AddResult add(std::span<const ArchiveFrame> frames) override {
        AddResult result;
        if (frames.empty()) return result;
        for (int attempt = 0; attempt < kRetries; ++attempt) {
            result = {};
            bool conflict = false;
            if (tryAdd(frames, result, conflict)) return result;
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

    std::int64_t changeMark() override {
        Result mark(PQexec(m_db, "SELECT change_mark FROM archive_info"));
        return mark.ok() && PQntuples(mark.get()) == 1 ? mark.int64(0, 0) : -1;
    }

    bool forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                      const std::function<bool(const StoredFrame&)>& visit,
                      std::string& error) override {
        const std::string sql =
            "SELECT encode(f.ax25, 'hex'), f.rx_text, f.source, v.instant_ms,"
            " v.receptions FROM " +
            std::string(valueTableName(frameType)) +
            " v JOIN frame f ON f.id = v.id WHERE v.instant_ms BETWEEN $1 AND $2"
            " ORDER BY v.instant_ms, v.id";
        Result rows = range(sql, fromMs, toMs);
        if (!rows.ok()) return fail(error, rows.get());
        StoredFrame frame;
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            const std::string hex = rows.text(row, 0);
            frame.ax25.resize(hex.size() / 2);
            for (std::size_t i = 0; i < frame.ax25.size(); ++i)
                std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, frame.ax25[i], 16);
            frame.rxText = rows.text(row, 1);
            frame.source = rows.text(row, 2);
            frame.instantMs = rows.int64(row, 3);
            frame.receptions = static_cast<int>(rows.int64(row, 4));
            if (!visit(frame)) break;
        }
        return true;
    }

private:
    static const char* statementName(int frameType, bool repeat) {
        return repeat ? (frameType == 1 ? "repeat1" : "repeat2")
                      : (frameType == 1 ? "new1" : "new2");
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
        reason = line;
        error = m_location + ": " + (reason.empty() ? "the server failed" : reason);
        return false;
    }
    bool exec(const char* sql, std::string& error) {
        Result result(PQexec(m_db, sql));
        return result.ok() || fail(error, result.get());
    }

    Result range(const std::string& sql, std::int64_t fromMs, std::int64_t toMs) {
        const std::string from = std::to_string(fromMs), to = std::to_string(toMs);
        const char* values[] = {from.c_str(), to.c_str()};
        return Result(PQexecParams(m_db, sql.c_str(), 2, nullptr, values, nullptr, nullptr, 0));
    }

    bool prepareSchema(std::string& error) {
        Result probe(PQexec(m_db, "SELECT to_regclass('archive_info') IS NOT NULL"));
        if (!probe.ok()) return fail(error, probe.get());
        if (probe.text(0, 0) != "t") return exec(createSql().c_str(), error);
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
    bool tryAdd(std::span<const ArchiveFrame> frames, AddResult& result, bool& conflict) {
        Transaction transaction(m_db);
        if (!transaction.began()) return fail(result.error, transaction.begin().get());
        Result mark(PQexec(m_db, "UPDATE archive_info SET change_mark = change_mark + 1"));
        if (!mark.ok()) {
            conflict = mark.conflict();
            return fail(result.error, mark.get());
        }
        // Every frame is tried as a new transmission; those that were not go again as repeats.
        std::vector<std::size_t> all, repeats;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (telemetryFrameType(frames[i].ax25) != 0) all.push_back(i);
        if (!runPipelined(frames, all, false, repeats, result, conflict)) return false;
        result.added = static_cast<int>(all.size() - repeats.size());
        std::vector<std::size_t> ignored;
        if (!runPipelined(frames, repeats, true, ignored, result, conflict)) return false;
        result.repeats = static_cast<int>(repeats.size());
        Result commit = transaction.commit();
        if (!commit.ok() || std::string_view(PQcmdStatus(commit.get())) != "COMMIT") {
            conflict = commit.conflict();
            if (commit.ok()) result.error = m_location + ": the transaction was rolled back";
            return commit.ok() ? false : fail(result.error, commit.get());
        }
        return true;
    }

    // Sends the new-transmission (or repeat) statement of frames[which...] in pipeline mode, a
    // chunk per round trip; `unmatched` gets the frames whose new-transmission statement
    // returned no row (archived already).
    bool runPipelined(std::span<const ArchiveFrame> frames, const std::vector<std::size_t>& which,
                      bool repeat, std::vector<std::size_t>& unmatched, AddResult& result,
                      bool& conflict) {
        constexpr std::size_t kChunk = 256; // results of a chunk fit the socket buffers
        if (which.empty()) return true;
        if (PQenterPipelineMode(m_db) != 1) return fail(result.error);
        bool ok = true;
        for (std::size_t first = 0; first < which.size() && ok; first += kChunk) {
            const std::size_t end = std::min(which.size(), first + kChunk);
            for (std::size_t k = first; k < end && ok; ++k)
                ok = send(frames[which[k]], repeat) || fail(result.error);
            ok = ok && (PQpipelineSync(m_db) == 1 || fail(result.error));
            // One result (then NULL) per statement, then the sync's.
            for (std::size_t k = first; ok && k < end; ++k) {
                Result row(PQgetResult(m_db));
                if (!row.ok()) {
                    conflict = row.conflict();
                    ok = fail(result.error, row.get());
                } else if (!repeat && PQntuples(row.get()) == 0) {
                    unmatched.push_back(which[k]);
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

    // Queues one frame's statement.
    bool send(const ArchiveFrame& frame, bool repeat) {
        const int type = telemetryFrameType(frame.ax25);
        const std::string instant = std::to_string(parseReceptionInstant(frame.rxText));
        const std::string rxText = serverText(frame.rxText), source = serverText(frame.source);
        const char* bytes = reinterpret_cast<const char*>(frame.ax25.data());
        const int size = static_cast<int>(frame.ax25.size());
        if (repeat) {
            const char* values[] = {bytes, instant.c_str(), rxText.c_str(), source.c_str()};
            const int lengths[] = {size, 0, 0, 0};
            const int formats[] = {1, 0, 0, 0}; // the bytes go as they are
            return PQsendQueryPrepared(m_db, statementName(type, true), 4, values, lengths, formats,
                                       0) == 1;
        }
        decodeFrameValues(frame.ax25, type, m_values);
        const std::string typeText = std::to_string(type);
        std::array<std::array<char, 32>, kChannelCount> numbers{};
        std::array<const char*, 5 + kChannelCount> values{typeText.c_str(), instant.c_str(),
                                                          rxText.c_str(), source.c_str(), bytes};
        std::array<int, 5 + kChannelCount> lengths{0, 0, 0, 0, size}, formats{0, 0, 0, 0, 1};
        int n = 5;
        for (int channel = firstChannelOfType(type); channel < endChannelOfType(type); ++channel) {
            auto& number = numbers[static_cast<std::size_t>(channel)];
            std::snprintf(number.data(), number.size(), "%.17g",
                          m_values[static_cast<std::size_t>(channel)]);
            values[static_cast<std::size_t>(n++)] = number.data();
        }
        return PQsendQueryPrepared(m_db, statementName(type, false), n, values.data(),
                                   lengths.data(), formats.data(), 0) == 1;
    }

    std::string m_location;
    PGconn* m_db = nullptr;
    std::array<double, kChannelCount> m_values{};
};
} // namespace

} // namespace tq3

extern "C" tq3::Archive* tq3OpenPostgresArchive(const std::string& url, std::string* error) {
    auto archive = std::make_unique<tq3::PostgresArchive>();
    if (!archive->open(url, *error)) return nullptr;
    return archive.release();
}
