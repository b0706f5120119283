#include "archive/sqlite_engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <sys/stat.h>

#include "archive/archive_schema.h"

namespace tq3 {

namespace {
constexpr int kBusyTimeoutMs = 60'000; // a second writer waits this long for the first

constexpr const char* kInsertFrame =
    "INSERT OR FAIL INTO frame (id, frame_key, frame_type, instant_ms, receptions, rx_text,"
    " source, ax25) VALUES ";

// Binds text that outlives the statement's next step.
void bindText(sqlite3_stmt* statement, int parameter, const std::string& text) {
    sqlite3_bind_text(statement, parameter, text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}

// A URI that opens file read-only as a file nobody changes meanwhile.
std::string immutableUri(const std::string& file) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : file) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kDigits[byte >> 4];
            uri += kDigits[byte & 15];
        }
    }
    return uri + "?immutable=1";
}

std::string columnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

// Transmissions in reception order with what a pass log reads of them, without touching the
// frame rows (and their bytes). Writers add it to archives made before it existed.
constexpr const char* kFrameByInstantSql = "CREATE INDEX IF NOT EXISTS frame_by_instant ON frame"
                                           " (instant_ms, frame_type, receptions, source);";

std::string createSql() {
    std::string sql =
        "CREATE TABLE archive_info (version INTEGER NOT NULL, change_mark INTEGER NOT NULL);"
        "INSERT INTO archive_info VALUES (" +
        std::to_string(kArchiveSchemaVersion) +
        ", 0);"
        "CREATE TABLE frame (id INTEGER PRIMARY KEY, frame_key INTEGER NOT NULL,"
        " frame_type INTEGER NOT NULL, instant_ms INTEGER NOT NULL, receptions INTEGER NOT NULL,"
        " rx_text TEXT NOT NULL, source TEXT NOT NULL, ax25 BLOB NOT NULL);"
        "CREATE INDEX frame_by_key ON frame (frame_key);" +
        std::string(kFrameByInstantSql) +
        "CREATE TABLE reception (frame_id INTEGER NOT NULL REFERENCES frame (id),"
        " source TEXT NOT NULL, rx_text TEXT NOT NULL, PRIMARY KEY (frame_id, source, rx_text))"
        " WITHOUT ROWID;";
    for (int type = 1; type <= 2; ++type) {
        const std::string table(valueTableName(type));
        sql += "CREATE TABLE " + table +
               " (instant_ms INTEGER NOT NULL, id INTEGER NOT NULL REFERENCES frame (id),"
               " receptions INTEGER NOT NULL" +
               valueColumns(type, " REAL") + // NULL: not a number
               ", PRIMARY KEY (instant_ms, id)) WITHOUT ROWID;"
               "CREATE VIEW " +
               table + "_frames AS SELECT v.*, f.rx_text, f.source, f.ax25 FROM " + table +
               " v JOIN frame f ON f.id = v.id;";
    }
    return sql;
}

// "(?, ?, ...), (...)": rows of columns parameters each.
std::string rowsOfParameters(std::size_t rows, int columns) {
    std::string row = "(";
    for (int c = 0; c < columns; ++c)
        row += c == 0 ? "?" : ", ?";
    row += ")";
    std::string out;
    for (std::size_t r = 0; r < rows; ++r)
        out += (r == 0 ? "" : ", ") + row;
    return out;
}
} // namespace

// The statements an engine runs, prepared once per connection.
struct SqliteEngine::Statements {
    struct PerType {
        SqliteStatement insert;     // (instant, id, receptions, values...)
        SqliteStatement insertMany; // the same, kRowsPerInsert rows
        SqliteStatement bump;       // one more reception of (instant, id)
        SqliteStatement earlier;    // one more reception, now at instant ?1, of (?2, ?3)
    };
    SqliteStatement find, insertFrame, insertFrames, nextId, bumpFrame, earlierFrame, reception,
        mark, readMark, anyFrame;
    PerType perType[2];

    bool prepare(sqlite3* db) {
        bool ok =
            find.prepare(db, "SELECT id, frame_type, instant_ms, rx_text, source, ax25"
                             " FROM frame WHERE frame_key = ?1") &&
            insertFrame.prepare(db, std::string(kInsertFrame) + rowsOfParameters(1, 8)) &&
            insertFrames.prepare(db,
                                 std::string(kInsertFrame) + rowsOfParameters(kRowsPerInsert, 8)) &&
            nextId.prepare(db, "SELECT coalesce(max(id), 0) + 1 FROM frame") &&
            bumpFrame.prepare(db, "UPDATE frame SET receptions = receptions + 1 WHERE id = ?1") &&
            earlierFrame.prepare(db, "UPDATE frame SET receptions = receptions + 1,"
                                     " instant_ms = ?1, rx_text = ?2, source = ?3 WHERE id = ?4") &&
            reception.prepare(db, "INSERT OR IGNORE INTO reception (frame_id, source, rx_text)"
                                  " VALUES (?1, ?2, ?3)") &&
            mark.prepare(db, "UPDATE archive_info SET change_mark = change_mark + 1") &&
            readMark.prepare(db, "SELECT change_mark FROM archive_info") &&
            anyFrame.prepare(db, "SELECT 1 FROM frame LIMIT 1");
        for (int type = 1; type <= 2 && ok; ++type) {
            const std::string table(valueTableName(type));
            PerType& s = perType[type - 1];
            const std::string insert = "INSERT OR FAIL INTO " + table +
                                       " (instant_ms, id, receptions" + valueColumns(type, "") +
                                       ") VALUES ";
            const int columns = 3 + endChannelOfType(type) - firstChannelOfType(type);
            ok = s.insert.prepare(db, insert + rowsOfParameters(1, columns)) &&
                 s.insertMany.prepare(db, insert + rowsOfParameters(kRowsPerInsert, columns)) &&
                 s.bump.prepare(db, "UPDATE " + table +
                                        " SET receptions = receptions + 1"
                                        " WHERE instant_ms = ?1 AND id = ?2") &&
                 s.earlier.prepare(db, "UPDATE " + table +
                                           " SET receptions = receptions + 1, instant_ms = ?1"
                                           " WHERE instant_ms = ?2 AND id = ?3");
        }
        return ok;
    }
};

SqliteEngine::SqliteEngine(std::string name, Writers writers)
    : m_name(std::move(name)), m_writers(writers) {}

// The statements are finalized before the connection closes (members go in reverse order).
SqliteEngine::~SqliteEngine() = default;

std::unique_ptr<SqliteEngine> SqliteEngine::open(const std::string& file, const std::string& name,
                                                 const char* pragmas, Writers writers,
                                                 std::string& error) {
    std::unique_ptr<SqliteEngine> engine(new SqliteEngine(name, writers));
    if (!engine->connect(file, pragmas, error)) return nullptr;
    if (writers == Writers::sole) {
        // Nobody else writes the file: a frame whose key is not among this writer's keys is
        // new without a look into the archive.
        engine->m_keysComplete = true;
        engine->m_keysTried = true;
        engine->m_markAfterOwnBatch = engine->changeMark();
    }
    return engine;
}

bool SqliteEngine::connect(const std::string& file, const char* pragmas, std::string& error) {
    if (m_writers == Writers::none) return connectReader(file, error);
    if (!m_connection.open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX))
        return fail(error);
    sqlite3_busy_timeout(m_connection.get(), kBusyTimeoutMs);
    if (!exec(pragmas, error)) return false;
    {
        SqliteTransaction layout(m_connection);
        if (!layout.began()) return fail(error);
        if (!prepareSchema(error)) return false; // rolled back as layout goes
        if (!layout.commit()) return fail(error);
    }
    m_statements = std::make_unique<Statements>();
    return m_statements->prepare(m_connection.get()) || fail(error);
}

// A reader opens read-only and takes no lock beyond a read's: in WAL mode it never waits for
// a writer. Where it may not make the archive's shared-memory file (a read-only folder,
// another user's archive) and no writer has left a log, it reads the file as it stands.
bool SqliteEngine::connectReader(const std::string& file, std::string& error) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        error = m_name + ": " + std::strerror(errno) + " (no archive there)";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = m_name + ": not a regular file, so not an archive";
        return false;
    }
    switch (inspect(file, m_name, error)) {
    case Layout::archive:
        break;
    case Layout::empty:
        error = m_name + ": not an archive (an empty database)";
        return false;
    case Layout::foreign:
        return false;
    }
    for (const bool immutable : {false, true}) {
        const std::string name = immutable ? immutableUri(file) : file;
        const int flags =
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
        if (!m_connection.open(name, flags)) return fail(error);
        sqlite3_busy_timeout(m_connection.get(), kBusyTimeoutMs);
        const Layout found = layout(error);
        if (found == Layout::archive) break;
        const int code = sqlite3_errcode(m_connection.get()) & 0xFF;
        const bool noSharedMemory = code == SQLITE_CANTOPEN || code == SQLITE_READONLY;
        struct stat log {};
        if (immutable || !noSharedMemory || ::stat((file + "-wal").c_str(), &log) == 0) {
            if (found == Layout::empty) error = m_name + ": not an archive (an empty database)";
            return false;
        }
        error.clear();
    }
    // A reader runs only the change mark's statement; the others are prepared where read.
    m_statements = std::make_unique<Statements>();
    return m_statements->readMark.prepare(m_connection.get(),
                                          "SELECT change_mark FROM archive_info") ||
           fail(error);
}

SqliteEngine::Layout SqliteEngine::inspect(const std::string& file, const std::string& name,
                                           std::string& error) {
    // Without a log beside it, the file alone holds the database: it is read as it stands, so
    // that looking at another program's database in WAL mode makes no log or shared memory.
    struct stat log {};
    const bool logged = ::stat((file + "-wal").c_str(), &log) == 0;
    SqliteEngine probe(name, Writers::none);
    const bool opened =
        logged
            ? probe.m_connection.open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
            : probe.m_connection.open(immutableUri(file),
                                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
    if (!opened) {
        probe.fail(error);
        return Layout::foreign;
    }
    sqlite3_busy_timeout(probe.m_connection.get(), kBusyTimeoutMs);
    return probe.layout(error);
}

SqliteEngine::Layout SqliteEngine::layout(std::string& error) const {
    sqlite3* db = m_connection.get();
    SqliteStatement tables;
    if (!tables.prepare(db, "SELECT count(*), count(CASE WHEN type = 'table' AND name IN"
                            " ('archive_info', 'frame', 'reception', 'type1', 'type2')"
                            " THEN 1 END) FROM sqlite_schema") ||
        sqlite3_step(tables.get()) != SQLITE_ROW) {
        fail(error);
        return Layout::foreign;
    }
    const int objects = sqlite3_column_int(tables.get(), 0);
    const int ours = sqlite3_column_int(tables.get(), 1);
    if (objects == 0) return Layout::empty;
    SqliteStatement info;
    if (ours != 5 || !info.prepare(db, "SELECT version, change_mark FROM archive_info") ||
        sqlite3_step(info.get()) != SQLITE_ROW) {
        error = m_name + ": a database of another program, not a mission archive; left as it is";
        return Layout::foreign;
    }
    const long long version = sqlite3_column_int64(info.get(), 0);
    if (version != kArchiveSchemaVersion) {
        error = unknownVersionMessage(m_name, version);
        return Layout::foreign;
    }
    return Layout::archive;
}

bool SqliteEngine::close() {
    m_statements.reset();
    return m_connection.close();
}

bool SqliteEngine::fail(std::string& error) const {
    error = m_name + ": " + m_connection.errorText();
    return false;
}

bool SqliteEngine::exec(const std::string& sql, std::string& error) {
    return m_connection.exec(sql) || fail(error);
}

bool SqliteEngine::step(const SqliteStatement& s, std::string& error) {
    const int rc = sqlite3_step(s.reset());
    sqlite3_reset(s.get());
    return rc == SQLITE_DONE || rc == SQLITE_ROW || fail(error);
}

// Inside the layout transaction: makes the archive's tables in a database without any, and
// refuses anything but this program's archive of its version.
bool SqliteEngine::prepareSchema(std::string& error) {
    switch (layout(error)) {
    case Layout::empty:
        return exec(createSql(), error);
    case Layout::archive:
        return exec(kFrameByInstantSql, error);
    case Layout::foreign:
        return false;
    }
    return false;
}

AddResult SqliteEngine::add(std::span<const ArchiveFrame> frames) {
    AddResult result;
    if (frames.empty()) return result;
    if (m_writers == Writers::none) return {0, 0, m_name + ": opened for reading only"};
    if (!m_lostError.empty()) return {0, 0, m_lostError};
    if (!m_statements) {
        fail(result.error);
        return {0, 0, result.error};
    }
    SqliteTransaction batch(m_connection);
    if (!batch.began()) {
        fail(result.error);
        return {0, 0, result.error};
    }
    if (!checkKnownKeys(result.error) || !readNextId(result.error)) return failed(result);
    for (const ArchiveFrame& frame : frames)
        if (!addOne(frame, result)) return failed(result);
    if (!writeQueued(result.error) || !step(m_statements->mark, result.error))
        return failed(result);
    if (!batch.commit()) {
        fail(result.error);
        return failed(result);
    }
    ++m_markAfterOwnBatch;
    return result;
}

AddResult SqliteEngine::failed(AddResult& result) {
    m_queued.clear();
    m_queuedKeys.clearKeepingMemory();
    forgetKnownKeys(); // it may hold keys of the frames about to be rolled back
    // Without a journal nothing is rolled back: the file is lost.
    if (m_writers == Writers::sole) m_lostError = result.error;
    return {0, 0, result.error};
}

bool SqliteEngine::readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                               std::vector<ChannelSample>& out, std::string& error) {
    out.clear();
    if (channel < 0 || channel >= kChannelCount) {
        error = "no channel " + std::to_string(channel);
        return false;
    }
    SqliteStatement read;
    const std::string sql = "SELECT instant_ms, receptions, " +
                            archiveColumnNames()[static_cast<std::size_t>(channel)] + " FROM " +
                            std::string(valueTableName(channelFrameType(channel))) +
                            " WHERE instant_ms BETWEEN ?1 AND ?2 ORDER BY instant_ms, id";
    if (!read.prepare(m_connection.get(), sql)) return fail(error);
    sqlite3_bind_int64(read.get(), 1, fromMs);
    sqlite3_bind_int64(read.get(), 2, toMs);
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(read.get(), 0),
                       sqlite3_column_type(read.get(), 2) == SQLITE_NULL
                           ? std::numeric_limits<double>::quiet_NaN()
                           : sqlite3_column_double(read.get(), 2),
                       sqlite3_column_int(read.get(), 1)});
    if (rc != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    return true;
}

std::int64_t SqliteEngine::changeMark() {
    if (!m_statements) return -1;
    sqlite3_stmt* s = m_statements->readMark.reset();
    const std::int64_t mark = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_reset(s);
    return mark;
}

bool SqliteEngine::listSources(std::vector<SourceReceptions>& out, std::string& error) {
    SqliteStatement read;
    const std::string sql = std::string("SELECT source, rx_text, count(*) FROM (") +
                            kAllReceptionsSql + ") GROUP BY source, rx_text ORDER BY source";
    if (!read.prepare(m_connection.get(), sql)) return fail(error);
    out.clear();
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW)
        countSourceReceptions(out, columnText(read.get(), 0), columnText(read.get(), 1),
                              sqlite3_column_int64(read.get(), 2));
    if (rc != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    orderSources(out);
    return true;
}

bool SqliteEngine::forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                                const std::function<bool(const StoredFrame&)>& visit,
                                std::string& error) {
    SqliteStatement read;
    const std::string sql = "SELECT f.ax25, f.rx_text, f.source, v.instant_ms, v.receptions FROM " +
                            std::string(valueTableName(frameType)) +
                            " v JOIN frame f ON f.id = v.id WHERE v.instant_ms BETWEEN ?1 AND ?2"
                            " ORDER BY v.instant_ms, v.id";
    if (!read.prepare(m_connection.get(), sql)) return fail(error);
    sqlite3_bind_int64(read.get(), 1, fromMs);
    sqlite3_bind_int64(read.get(), 2, toMs);
    StoredFrame frame;
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 0));
        frame.ax25.assign(bytes, bytes + sqlite3_column_bytes(read.get(), 0));
        frame.rxText = columnText(read.get(), 1);
        frame.source = columnText(read.get(), 2);
        frame.instantMs = sqlite3_column_int64(read.get(), 3);
        frame.receptions = sqlite3_column_int(read.get(), 4);
        if (!visit(frame)) return true;
    }
    return rc == SQLITE_DONE || fail(error);
}

bool SqliteEngine::forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                                     const std::function<bool(const HeardFrame&)>& visit,
                                     std::string& error) {
    if (fromMs == kNoInstant) fromMs = kNoInstant + 1; // untimed frames have no place in time
    // A frame's further receptions: read along its row where readers take the newest few
    // frames; otherwise (few beside the frames) all at once first, the reception table leading
    // the join, each frame's sources waiting in memory for its row.
    std::unordered_map<std::int64_t, std::vector<std::string>> further;
    SqliteStatement furtherOfOne;
    if (newestFirst) {
        if (!furtherOfOne.prepare(m_connection.get(),
                                  "SELECT source FROM reception WHERE frame_id = ?1"))
            return fail(error);
    } else {
        SqliteStatement read;
        if (!read.prepare(m_connection.get(),
                          "SELECT r.frame_id, r.source FROM reception r CROSS JOIN frame f"
                          " ON f.id = r.frame_id WHERE f.instant_ms BETWEEN ?1 AND ?2"))
            return fail(error);
        sqlite3_bind_int64(read.get(), 1, fromMs);
        sqlite3_bind_int64(read.get(), 2, toMs);
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            auto& sources = further[sqlite3_column_int64(read.get(), 0)];
            std::string source = columnText(read.get(), 1);
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.push_back(std::move(source));
        }
        if (rc != SQLITE_DONE) return fail(error);
    }
    SqliteStatement read;
    if (!read.prepare(m_connection.get(),
                      std::string("SELECT id, instant_ms, frame_type, receptions, source FROM frame"
                                  " WHERE instant_ms BETWEEN ?1 AND ?2 ORDER BY instant_ms") +
                          (newestFirst ? " DESC" : "")))
        return fail(error);
    sqlite3_bind_int64(read.get(), 1, fromMs);
    sqlite3_bind_int64(read.get(), 2, toMs);
    std::vector<std::string> sources(1);
    const auto addSource = [&sources](std::string_view source) {
        if (std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.emplace_back(source);
    };
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        sources.resize(1);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 4));
        sources.front().assign(text ? text : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(read.get(), 4)));
        const std::int64_t id = sqlite3_column_int64(read.get(), 0);
        if (newestFirst) {
            sqlite3_stmt* more = furtherOfOne.reset();
            sqlite3_bind_int64(more, 1, id);
            int moreRc;
            while ((moreRc = sqlite3_step(more)) == SQLITE_ROW)
                addSource(columnText(more, 0));
            if (moreRc != SQLITE_DONE) return fail(error);
        } else if (!further.empty()) {
            if (const auto more = further.find(id); more != further.end())
                for (const auto& source : more->second)
                    addSource(source);
        }
        const HeardFrame frame{sqlite3_column_int64(read.get(), 1),
                               sqlite3_column_int(read.get(), 2), sqlite3_column_int(read.get(), 3),
                               sources};
        if (!visit(frame)) return true;
    }
    return rc == SQLITE_DONE || fail(error);
}

// Inside the batch's write transaction: m_knownKeys stays the key of every archived frame
// while this connection is the archive's only writer since it found it empty. Then a frame
// whose key is not among them is new without a look into the archive (a fresh import).
bool SqliteEngine::checkKnownKeys(std::string& error) {
    const std::int64_t mark = changeMark();
    if (mark < 0) return fail(error);
    const bool alone = m_keysComplete && mark == m_markAfterOwnBatch;
    m_markAfterOwnBatch = mark; // the batch's commit adds one
    if (alone) return true;
    forgetKnownKeys();
    if (m_keysTried) return true; // another writer came in: look every frame up
    m_keysTried = true;
    sqlite3_stmt* any = m_statements->anyFrame.reset();
    const int rc = sqlite3_step(any);
    sqlite3_reset(any);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(error);
    m_keysComplete = rc == SQLITE_DONE;
    return true;
}

void SqliteEngine::forgetKnownKeys() {
    m_keysComplete = false;
    m_knownKeys.clear();
}

bool SqliteEngine::addOne(const ArchiveFrame& frame, AddResult& result) {
    const int type = telemetryFrameType(frame.ax25);
    if (type == 0) return true; // not a telemetry frame: nothing to keep
    const std::int64_t instant = frame.instantMs;
    const std::int64_t key = frameKey(frame.ax25);
    if (m_keysComplete) {
        if (m_knownKeys.size() < kMaxKnownKeys && m_knownKeys.insert(key))
            return queueNew(frame, type, key, instant, result); // a key never seen: new
        // Seen before, or too many keys kept: the find below must see the queued frames,
        // whose keys are among the known ones only.
        if (!writeQueued(result.error)) return false;
        if (m_knownKeys.size() >= kMaxKnownKeys) forgetKnownKeys(); // memory stays bounded
    }
    if (m_queuedKeys.contains(key) && !writeQueued(result.error)) return false;
    sqlite3_stmt* find = m_statements->find.reset();
    sqlite3_bind_int64(find, 1, key);
    int rc;
    while ((rc = sqlite3_step(find)) == SQLITE_ROW) {
        const void* bytes = sqlite3_column_blob(find, 5);
        if (static_cast<std::size_t>(sqlite3_column_bytes(find, 5)) != frame.ax25.size() ||
            std::memcmp(bytes, frame.ax25.data(), frame.ax25.size()) != 0)
            continue; // another frame with the same key
        const bool ok = addRepeat(frame, instant, result);
        sqlite3_reset(find);
        return ok;
    }
    sqlite3_reset(find);
    if (rc != SQLITE_DONE) return fail(result.error);
    return queueNew(frame, type, key, instant, result);
}

// Another reception of the archived frame the find statement stands on: counted once per
// source and reception text; the earliest reception is the frame's.
bool SqliteEngine::addRepeat(const ArchiveFrame& frame, std::int64_t instant, AddResult& result) {
    sqlite3_stmt* find = m_statements->find.get();
    const std::int64_t id = sqlite3_column_int64(find, 0);
    const int storedType = sqlite3_column_int(find, 1);
    const std::int64_t kept = sqlite3_column_int64(find, 2);
    const std::string keptText = columnText(find, 3), keptSource = columnText(find, 4);
    ++result.repeats;
    if (keptText == frame.rxText && keptSource == frame.source) return true;
    if (!addReception(id, frame.source, frame.rxText, result.error)) return false;
    if (sqlite3_changes(m_connection.get()) == 0) return true; // this reception is archived already
    Statements::PerType& s = m_statements->perType[storedType - 1];
    if (!isEarlierReception(instant, kept)) {
        sqlite3_bind_int64(m_statements->bumpFrame.reset(), 1, id);
        sqlite3_stmt* v = s.bump.reset();
        sqlite3_bind_int64(v, 1, kept);
        sqlite3_bind_int64(v, 2, id);
        return step(m_statements->bumpFrame, result.error) && step(s.bump, result.error);
    }
    // The frame's first reception becomes one of the others.
    if (!addReception(id, keptSource, keptText, result.error)) return false;
    sqlite3_stmt* e = m_statements->earlierFrame.reset();
    sqlite3_bind_int64(e, 1, instant);
    bindText(e, 2, frame.rxText);
    bindText(e, 3, frame.source);
    sqlite3_bind_int64(e, 4, id);
    sqlite3_stmt* v = s.earlier.reset();
    sqlite3_bind_int64(v, 1, instant);
    sqlite3_bind_int64(v, 2, kept);
    sqlite3_bind_int64(v, 3, id);
    return step(m_statements->earlierFrame, result.error) && step(s.earlier, result.error);
}

// A transmission new to the archive: its frame row and its values are written with the
// following new ones, several rows a statement.
bool SqliteEngine::queueNew(const ArchiveFrame& frame, int type, std::int64_t key,
                            std::int64_t instant, AddResult& result) {
    m_queued.push_back({&frame, key, instant, m_nextFreeId++, type});
    if (!m_keysComplete) m_queuedKeys.insert(key); // else m_knownKeys has it
    ++result.added;
    return m_queued.size() < kQueuedAtMost || writeQueued(result.error);
}

bool SqliteEngine::readNextId(std::string& error) {
    sqlite3_stmt* s = m_statements->nextId.reset();
    const int rc = sqlite3_step(s);
    m_nextFreeId = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return rc == SQLITE_ROW || fail(error);
}

// Writes the queued new transmissions: frame rows, then each type's values.
bool SqliteEngine::writeQueued(std::string& error) {
    const bool ok =
        writeRows(m_statements->insertFrame, m_statements->insertFrames, 0, error) &&
        writeRows(m_statements->perType[0].insert, m_statements->perType[0].insertMany, 1, error) &&
        writeRows(m_statements->perType[1].insert, m_statements->perType[1].insertMany, 2, error);
    m_queued.clear();
    m_queuedKeys.clearKeepingMemory();
    return ok;
}

// Inserts the queued frame rows (type 0) or value rows of a type, kRowsPerInsert a
// statement, the rest one a statement.
bool SqliteEngine::writeRows(const SqliteStatement& one, const SqliteStatement& many, int type,
                             std::string& error) {
    m_rows.clear();
    for (const Queued& q : m_queued)
        if (type == 0 || q.type == type) m_rows.push_back(&q);
    std::size_t at = 0;
    for (; m_rows.size() - at >= kRowsPerInsert; at += kRowsPerInsert) {
        sqlite3_stmt* s = many.reset();
        int parameter = 1;
        for (std::size_t i = at; i < at + kRowsPerInsert; ++i)
            bindRow(s, parameter, *m_rows[i], type);
        if (!step(many, error)) return false;
    }
    for (; at < m_rows.size(); ++at) {
        int parameter = 1;
        bindRow(one.reset(), parameter, *m_rows[at], type);
        if (!step(one, error)) return false;
    }
    return true;
}

void SqliteEngine::bindRow(sqlite3_stmt* s, int& parameter, const Queued& q, int type) {
    if (type == 0)
        bindFrameRow(s, parameter, q);
    else
        bindValueRow(s, parameter, q);
}

void SqliteEngine::bindFrameRow(sqlite3_stmt* s, int& parameter, const Queued& q) {
    const ArchiveFrame& frame = *q.frame;
    sqlite3_bind_int64(s, parameter++, q.id);
    sqlite3_bind_int64(s, parameter++, q.key);
    sqlite3_bind_int(s, parameter++, q.type);
    sqlite3_bind_int64(s, parameter++, q.instant);
    sqlite3_bind_int(s, parameter++, 1);
    bindText(s, parameter++, frame.rxText);
    bindText(s, parameter++, frame.source);
    sqlite3_bind_blob(s, parameter++, frame.ax25.data(), static_cast<int>(frame.ax25.size()),
                      SQLITE_STATIC);
}

// Binds (instant, id, receptions, values...).
void SqliteEngine::bindValueRow(sqlite3_stmt* s, int& parameter, const Queued& q) {
    decodeFrameValues(q.frame->ax25, q.type, m_values);
    sqlite3_bind_int64(s, parameter++, q.instant);
    sqlite3_bind_int64(s, parameter++, q.id);
    sqlite3_bind_int(s, parameter++, 1);
    for (int channel = firstChannelOfType(q.type); channel < endChannelOfType(q.type); ++channel) {
        // Whole numbers go as integers: the REAL column stores them so anyway, and SQLite
        // skips its conversion.
        const double value = m_values[static_cast<std::size_t>(channel)];
        const auto whole = static_cast<std::int64_t>(value);
        if (std::abs(value) < 1e15 && static_cast<double>(whole) == value)
            sqlite3_bind_int64(s, parameter++, whole);
        else
            sqlite3_bind_double(s, parameter++, value);
    }
}

// Records that the frame was heard at source at rxText (nothing when it is recorded already).
bool SqliteEngine::addReception(std::int64_t id, const std::string& source,
                                const std::string& rxText, std::string& error) {
    sqlite3_stmt* r = m_statements->reception.reset();
    sqlite3_bind_int64(r, 1, id);
    bindText(r, 2, source);
    bindText(r, 3, rxText);
    return step(m_statements->reception, error);
}

// The outbox's tables: own receptions (the same bytes at the same time text once) and each
// server's final answer to them (2xx accepted, 4xx refused).
constexpr const char* kOutboxSql =
    "CREATE TABLE IF NOT EXISTS own_reception (id INTEGER PRIMARY KEY,"
    " instant_ms INTEGER NOT NULL, rx_text TEXT NOT NULL, source TEXT NOT NULL,"
    " ax25 BLOB NOT NULL, UNIQUE (ax25, rx_text));"
    "CREATE TABLE IF NOT EXISTS upload_answer (server TEXT NOT NULL,"
    " reception_id INTEGER NOT NULL REFERENCES own_reception (id),"
    " answered_ms INTEGER NOT NULL, status INTEGER NOT NULL,"
    " PRIMARY KEY (server, reception_id)) WITHOUT ROWID;";

bool SqliteEngine::prepareOutbox(std::string& error) {
    if (m_outboxReady) return true;
    if (m_writers == Writers::none) {
        error = m_name + ": opened for reading only";
        return false;
    }
    if (!exec(kOutboxSql, error)) return false;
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
