#include "archive/sqlite_archive.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "archive/archive_schema.h"
#include "archive/frame_key_set.h"

namespace tq3 {

namespace {
constexpr int kBusyTimeoutMs = 60'000; // a second writer waits this long for the first

// One prepared statement, finalized when it goes.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_statement); }
    bool prepare(sqlite3* db, const std::string& sql) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_statement,
                                  nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return m_statement; }
    void finalize() {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
    // Resets for the next run (bindings are all rebound by the caller).
    sqlite3_stmt* reset() const {
        sqlite3_reset(m_statement);
        return m_statement;
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// Binds text that outlives the statement's next step.
void bindText(sqlite3_stmt* statement, int parameter, const std::string& text) {
    sqlite3_bind_text(statement, parameter, text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}

// The journal and page cache of archives shared with other writers and readers. 16 KB pages:
// fewer page writes per import. An 8 MB cache holds a batch's new pages and the key index of a
// mission's imports; a larger one only costs a fresh process the memory it touches.
constexpr const char* kSharedPragmas =
    "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
    " PRAGMA cache_size = -8192;";
// A bulk import's scratch file is its own until it is moved into place whole: no journal, no
// syncs, no locking between transactions. A crash leaves only the scratch file behind.
constexpr const char* kScratchPragmas =
    "PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
    " PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -8192;";

// Scratch files of bulk imports into path are named path + this + six characters.
constexpr const char* kScratchInfix = ".partial-";

// A bulk import can build path aside: a plain file name of an archive that does not exist yet.
bool canBuildAside(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return false;
    std::error_code error;
    return !std::filesystem::exists(path, error) && !error;
}

// Removes the scratch files that killed bulk imports into path left behind. A scratch file
// still locked by a running import stays, and so does one made in the last seconds: its
// import may not have locked it yet.
void removeAbandonedScratchFiles(const std::string& path) {
    constexpr time_t kYoungestAbandonedSeconds = 10;
    const std::filesystem::path target(path);
    const std::filesystem::path directory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string prefix = target.filename().string() + kScratchInfix;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status {};
        const bool young = ::fstat(fd, &status) != 0 ||
                           status.st_mtime > ::time(nullptr) - kYoungestAbandonedSeconds;
        if (!young && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                std::filesystem::remove(entry.path().string() + suffix, error);
        }
        ::close(fd);
    }
}

bool syncDirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const int fd =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

std::string createSql() {
    std::string sql =
        "CREATE TABLE archive_info (version INTEGER NOT NULL, change_mark INTEGER NOT NULL);"
        "INSERT INTO archive_info VALUES (" +
        std::to_string(kArchiveSchemaVersion) +
        ", 0);"
        "CREATE TABLE frame (id INTEGER PRIMARY KEY, frame_key INTEGER NOT NULL,"
        " frame_type INTEGER NOT NULL, instant_ms INTEGER NOT NULL, receptions INTEGER NOT NULL,"
        " rx_text TEXT NOT NULL, source TEXT NOT NULL, ax25 BLOB NOT NULL);"
        "CREATE INDEX frame_by_key ON frame (frame_key);"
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

class SqliteArchive : public Archive {
public:
    // The statements are finalized after this; close_v2 waits for them.
    ~SqliteArchive() override {
        if (!m_scratchPath.empty()) discardScratch(); // a bulk import that did not finish
        sqlite3_close_v2(m_db);
    }

    bool open(const std::string& path, ArchiveUse use, std::string& error) {
        m_path = path;
        std::error_code ignored;
        const auto directory = std::filesystem::path(path).parent_path();
        if (!directory.empty()) std::filesystem::create_directories(directory, ignored);
        if (use == ArchiveUse::bulkImport && canBuildAside(path) && openScratch()) return true;
        return openConnection(path, kSharedPragmas, error);
    }

    // Moves a bulk import's scratch archive to the archive's path, or merges it into the
    // archive another writer made there meanwhile.
    AddResult finishWrites(const AddResult& totals) override {
        if (!m_bulk) return totals;
        AddResult result = totals;
        if (m_broken) {
            discardScratch();
            return {0, 0, m_path + ": the import was not archived: " + m_brokenError};
        }
        std::string error;
        // The archive takes the journal every other writer expects, and its bytes are on disk
        // before it is named.
        const bool switched = exec("PRAGMA locking_mode = NORMAL; SELECT 1 FROM archive_info;"
                                   " PRAGMA journal_mode = WAL;",
                                   error);
        const bool closed = closeConnection();
        const bool ready = switched && closed && ::fsync(m_scratchLock) == 0;
        m_bulk = false; // the scratch file's connection is closed: what opens next is shared
        if (!ready) {
            if (error.empty()) error = m_path + ": " + std::strerror(errno);
            discardScratch();
            return {0, 0, error};
        }
        if (::renameat2(AT_FDCWD, m_scratchPath.c_str(), AT_FDCWD, m_path.c_str(),
                        RENAME_NOREPLACE) == 0) {
            syncDirectoryOf(m_path);
            releaseScratch();
            // The import is in place; should the archive not open again, a later add says so.
            openConnection(m_path, kSharedPragmas, error);
            return result;
        }
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
            error = m_path + ": " + std::strerror(errno);
            discardScratch();
            return {0, 0, error};
        }
        // Another writer made the archive meanwhile (or this file system cannot move a file
        // without replacing one): every reception of the scratch archive is added to it.
        if (!openConnection(m_path, kSharedPragmas, error)) {
            discardScratch();
            return {0, 0, error};
        }
        const int added = mergeScratch(error);
        discardScratch();
        if (added < 0) return {0, 0, error};
        result.repeats = result.added + result.repeats - added;
        result.added = added;
        return result;
    }

    AddResult add(std::span<const ArchiveFrame> frames) override {
        AddResult result;
        if (frames.empty()) return result;
        if (m_broken) return {0, 0, m_brokenError};
        if (!step(m_begin, result.error)) return result;
        if (!checkKnownKeys(result.error) || !readNextId(result.error)) return rollBack(result);
        for (const ArchiveFrame& frame : frames)
            if (!addOne(frame, result)) return rollBack(result);
        if (!writeQueued(result.error) || !step(m_mark, result.error) ||
            !step(m_commit, result.error))
            return rollBack(result);
        ++m_markAfterOwnBatch;
        return result;
    }

    bool readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                     std::vector<ChannelSample>& out, std::string& error) override {
        out.clear();
        if (channel < 0 || channel >= kChannelCount) {
            error = "no channel " + std::to_string(channel);
            return false;
        }
        Statement read;
        const std::string sql = "SELECT instant_ms, receptions, " +
                                archiveColumnNames()[static_cast<std::size_t>(channel)] + " FROM " +
                                std::string(valueTableName(channelFrameType(channel))) +
                                " WHERE instant_ms BETWEEN ?1 AND ?2 ORDER BY instant_ms, id";
        if (!read.prepare(m_db, sql)) return fail(error);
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

    std::int64_t changeMark() override {
        sqlite3_stmt* s = m_readMark.reset();
        const std::int64_t mark = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
        sqlite3_reset(s);
        return mark;
    }

    bool forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                      const std::function<bool(const StoredFrame&)>& visit,
                      std::string& error) override {
        Statement read;
        const std::string sql =
            "SELECT f.ax25, f.rx_text, f.source, v.instant_ms, v.receptions FROM " +
            std::string(valueTableName(frameType)) +
            " v JOIN frame f ON f.id = v.id WHERE v.instant_ms BETWEEN ?1 AND ?2"
            " ORDER BY v.instant_ms, v.id";
        if (!read.prepare(m_db, sql)) return fail(error);
        sqlite3_bind_int64(read.get(), 1, fromMs);
        sqlite3_bind_int64(read.get(), 2, toMs);
        StoredFrame frame;
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            const auto* bytes =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 0));
            frame.ax25.assign(bytes, bytes + sqlite3_column_bytes(read.get(), 0));
            frame.rxText = columnText(read.get(), 1);
            frame.source = columnText(read.get(), 2);
            frame.instantMs = sqlite3_column_int64(read.get(), 3);
            frame.receptions = sqlite3_column_int(read.get(), 4);
            if (!visit(frame)) return true;
        }
        return rc == SQLITE_DONE || fail(error);
    }

private:
    struct Queued { // a new transmission waiting for writeQueued
        const ArchiveFrame* frame;
        std::int64_t key, instant, id;
        int type;
    };
    struct PerType {
        Statement insert;     // (instant, id, receptions, values...)
        Statement insertMany; // the same, kRowsPerInsert rows
        Statement bump;       // one more reception of (instant, id)
        Statement earlier;    // one more reception, now at instant ?1, of (?2, ?3)
    };

    static std::string columnText(sqlite3_stmt* s, int column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                    : std::string();
    }

    bool fail(std::string& error) const {
        error = m_path + ": " + (m_db ? sqlite3_errmsg(m_db) : "cannot open the archive");
        return false;
    }
    bool exec(const std::string& sql, std::string& error) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ||
               fail(error);
    }
    bool step(const Statement& s, std::string& error) {
        const int rc = sqlite3_step(s.reset());
        sqlite3_reset(s.get());
        return rc == SQLITE_DONE || rc == SQLITE_ROW || fail(error);
    }

    AddResult rollBack(AddResult& result) {
        m_queued.clear();
        m_queuedKeys.clearKeepingMemory();
        sqlite3_step(m_rollback.reset());
        forgetKnownKeys(); // it may hold keys of the frames just rolled back
        if (m_bulk) {      // without a journal nothing was rolled back: the scratch file is lost
            m_broken = true;
            m_brokenError = result.error;
        }
        return {0, 0, result.error};
    }

    // Inside the batch's write transaction: m_knownKeys stays the key of every archived frame
    // while this connection is the archive's only writer since it found it empty. Then a frame
    // whose key is not among them is new without a look into the archive (a fresh import).
    bool checkKnownKeys(std::string& error) {
        const std::int64_t mark = changeMark();
        if (mark < 0) return fail(error);
        const bool alone = m_keysComplete && mark == m_markAfterOwnBatch;
        m_markAfterOwnBatch = mark; // the batch's commit adds one
        if (alone) return true;
        forgetKnownKeys();
        if (m_keysTried) return true; // another writer came in: look every frame up
        m_keysTried = true;
        sqlite3_stmt* any = m_anyFrame.reset();
        const int rc = sqlite3_step(any);
        sqlite3_reset(any);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(error);
        m_keysComplete = rc == SQLITE_DONE;
        return true;
    }
    void forgetKnownKeys() {
        m_keysComplete = false;
        m_knownKeys.clear();
    }

    // Opens file as this archive's connection: its pragmas, its layout (made when new), the
    // statements.
    bool openConnection(const std::string& file, const char* pragmas, std::string& error) {
        forgetKnownKeys();
        m_keysTried = false;
        m_markAfterOwnBatch = -1;
        if (sqlite3_open_v2(file.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return fail(error);
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        if (!exec(pragmas, error)) return false;
        if (!exec("BEGIN IMMEDIATE", error)) return false;
        if (!prepareSchema(error)) {
            std::string rollbackError; // the first error is the one to say
            exec("ROLLBACK", rollbackError);
            return false;
        }
        return exec("COMMIT", error) && prepareStatements(error);
    }

    bool closeConnection() {
        m_find.finalize();
        m_insertFrame.finalize();
        m_insertFrames.finalize();
        m_nextId.finalize();
        m_bumpFrame.finalize();
        m_earlierFrame.finalize();
        m_reception.finalize();
        m_mark.finalize();
        m_readMark.finalize();
        m_anyFrame.finalize();
        m_begin.finalize();
        m_commit.finalize();
        m_rollback.finalize();
        for (PerType& s : m_perType) {
            s.insert.finalize();
            s.insertMany.finalize();
            s.bump.finalize();
            s.earlier.finalize();
        }
        const bool closed = sqlite3_close(m_db) == SQLITE_OK;
        m_db = nullptr;
        return closed;
    }

    // A scratch file beside the archive's path, locked while this import builds it; false when
    // none can be made (the shared archive is opened instead).
    bool openScratch() {
        removeAbandonedScratchFiles(m_path);
        std::string name = m_path + kScratchInfix + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        const mode_t mask = ::umask(0); // the archive gets the mode SQLite gives a new file
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        m_scratchPath = name;
        m_scratchLock = fd;
        m_bulk = true;
        std::string error;
        if (::flock(fd, LOCK_EX) != 0 || !openConnection(m_scratchPath, kScratchPragmas, error)) {
            discardScratch();
            return false;
        }
        // Nobody else writes the scratch file: a frame whose key is not among this import's
        // keys is new without a look into the archive.
        m_keysComplete = true;
        m_keysTried = true;
        m_markAfterOwnBatch = 0;
        return true;
    }

    // Unlocks the scratch file (moved into place, or removed).
    void releaseScratch() {
        if (m_scratchLock >= 0) ::close(m_scratchLock);
        m_scratchLock = -1;
        m_scratchPath.clear();
        m_bulk = false;
    }

    void discardScratch() {
        if (m_bulk && m_db) closeConnection();
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(m_scratchPath + suffix, ignored);
        releaseScratch();
    }

    // Adds every reception the scratch archive holds to this archive: each frame's first
    // reception, then the others. Returns how many transmissions were new, or -1 and error.
    int mergeScratch(std::string& error) {
        sqlite3* scratch = nullptr;
        if (sqlite3_open_v2(m_scratchPath.c_str(), &scratch,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            error = m_path + ": " + sqlite3_errmsg(scratch);
            sqlite3_close(scratch);
            return -1;
        }
        int added = 0;
        std::vector<ArchiveFrame> batch;
        const auto addBatch = [&](bool counts) {
            const AddResult result = add(batch);
            batch.clear();
            if (!result.error.empty()) error = result.error;
            if (counts) added += result.added;
            return result.error.empty();
        };
        struct Pass {
            const char* sql;
            bool firstReceptions; // its new transmissions count
        };
        bool ok = true;
        for (const auto& [sql, firstReceptions] :
             {Pass{"SELECT ax25, rx_text, source FROM frame ORDER BY id", true},
              Pass{"SELECT f.ax25, r.rx_text, r.source FROM reception r"
                   " JOIN frame f ON f.id = r.frame_id ORDER BY r.frame_id",
                   false}}) {
            Statement read;
            if (!read.prepare(scratch, sql)) {
                error = m_path + ": " + sqlite3_errmsg(scratch);
                ok = false;
                break;
            }
            int rc;
            while (ok && (rc = sqlite3_step(read.get())) == SQLITE_ROW) {
                const auto* bytes =
                    static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 0));
                ArchiveFrame& frame = batch.emplace_back();
                frame.ax25.assign(bytes, bytes + sqlite3_column_bytes(read.get(), 0));
                frame.rxText = columnText(read.get(), 1);
                frame.source = columnText(read.get(), 2);
                if (batch.size() == kMergeBatch) ok = addBatch(firstReceptions);
            }
            if (ok && rc != SQLITE_DONE) {
                error = m_path + ": " + sqlite3_errmsg(scratch);
                ok = false;
            }
            if (ok && !batch.empty()) ok = addBatch(firstReceptions);
        }
        sqlite3_close(scratch);
        return ok ? added : -1;
    }

    bool prepareSchema(std::string& error) {
        Statement probe;
        if (!probe.prepare(m_db, "SELECT count(*) FROM sqlite_schema WHERE name = 'archive_info'"))
            return fail(error);
        if (sqlite3_step(probe.get()) != SQLITE_ROW) return fail(error);
        if (sqlite3_column_int(probe.get(), 0) == 0) return exec(createSql(), error);
        Statement version;
        if (!version.prepare(m_db, "SELECT version FROM archive_info")) return fail(error);
        const long long found =
            sqlite3_step(version.get()) == SQLITE_ROW ? sqlite3_column_int64(version.get(), 0) : -1;
        if (found != kArchiveSchemaVersion) {
            error = unknownVersionMessage(m_path, found);
            return false;
        }
        return true;
    }

    bool prepareStatements(std::string& error) {
        bool ok =
            m_find.prepare(m_db, "SELECT id, frame_type, instant_ms, rx_text, source, ax25"
                                 " FROM frame WHERE frame_key = ?1") &&
            m_insertFrame.prepare(m_db, std::string(kInsertFrame) + rowsOfParameters(1, 8)) &&
            m_insertFrames.prepare(m_db, std::string(kInsertFrame) +
                                             rowsOfParameters(kRowsPerInsert, 8)) &&
            m_nextId.prepare(m_db, "SELECT coalesce(max(id), 0) + 1 FROM frame") &&
            m_bumpFrame.prepare(m_db,
                                "UPDATE frame SET receptions = receptions + 1 WHERE id = ?1") &&
            m_earlierFrame.prepare(m_db,
                                   "UPDATE frame SET receptions = receptions + 1,"
                                   " instant_ms = ?1, rx_text = ?2, source = ?3 WHERE id = ?4") &&
            m_reception.prepare(m_db, "INSERT OR IGNORE INTO reception (frame_id, source, rx_text)"
                                      " VALUES (?1, ?2, ?3)") &&
            m_mark.prepare(m_db, "UPDATE archive_info SET change_mark = change_mark + 1") &&
            m_readMark.prepare(m_db, "SELECT change_mark FROM archive_info") &&
            m_anyFrame.prepare(m_db, "SELECT 1 FROM frame LIMIT 1") &&
            m_begin.prepare(m_db, "BEGIN IMMEDIATE") && m_commit.prepare(m_db, "COMMIT") &&
            m_rollback.prepare(m_db, "ROLLBACK");
        for (int type = 1; type <= 2 && ok; ++type) {
            const std::string table(valueTableName(type));
            PerType& s = m_perType[type - 1];
            const std::string insert = "INSERT OR FAIL INTO " + table +
                                       " (instant_ms, id, receptions" + valueColumns(type, "") +
                                       ") VALUES ";
            ok = s.insert.prepare(m_db,
                                  insert + rowsOfParameters(1, 3 + endChannelOfType(type) -
                                                                   firstChannelOfType(type))) &&
                 s.insertMany.prepare(
                     m_db,
                     insert + rowsOfParameters(kRowsPerInsert, 3 + endChannelOfType(type) -
                                                                   firstChannelOfType(type))) &&
                 s.bump.prepare(
                     m_db,
                     "UPDATE " + table +
                         " SET receptions = receptions + 1 WHERE instant_ms = ?1 AND id = ?2") &&
                 s.earlier.prepare(m_db, "UPDATE " + table +
                                             " SET receptions = receptions + 1, instant_ms = ?1"
                                             " WHERE instant_ms = ?2 AND id = ?3");
        }
        return ok || fail(error);
    }

    bool addOne(const ArchiveFrame& frame, AddResult& result) {
        const int type = telemetryFrameType(frame.ax25);
        if (type == 0) return true; // not a telemetry frame: nothing to keep
        const std::int64_t instant = parseReceptionInstant(frame.rxText);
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
        sqlite3_stmt* find = m_find.reset();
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
    bool addRepeat(const ArchiveFrame& frame, std::int64_t instant, AddResult& result) {
        sqlite3_stmt* find = m_find.get();
        const std::int64_t id = sqlite3_column_int64(find, 0);
        const int storedType = sqlite3_column_int(find, 1);
        const std::int64_t kept = sqlite3_column_int64(find, 2);
        const std::string keptText = columnText(find, 3), keptSource = columnText(find, 4);
        ++result.repeats;
        if (keptText == frame.rxText && keptSource == frame.source) return true;
        if (!addReception(id, frame.source, frame.rxText, result.error)) return false;
        if (sqlite3_changes(m_db) == 0) return true; // this reception is archived already
        PerType& s = m_perType[storedType - 1];
        if (!isEarlierReception(instant, kept)) {
            sqlite3_bind_int64(m_bumpFrame.reset(), 1, id);
            sqlite3_stmt* v = s.bump.reset();
            sqlite3_bind_int64(v, 1, kept);
            sqlite3_bind_int64(v, 2, id);
            return step(m_bumpFrame, result.error) && step(s.bump, result.error);
        }
        // The frame's first reception becomes one of the others.
        if (!addReception(id, keptSource, keptText, result.error)) return false;
        sqlite3_stmt* e = m_earlierFrame.reset();
        sqlite3_bind_int64(e, 1, instant);
        bindText(e, 2, frame.rxText);
        bindText(e, 3, frame.source);
        sqlite3_bind_int64(e, 4, id);
        sqlite3_stmt* v = s.earlier.reset();
        sqlite3_bind_int64(v, 1, instant);
        sqlite3_bind_int64(v, 2, kept);
        sqlite3_bind_int64(v, 3, id);
        return step(m_earlierFrame, result.error) && step(s.earlier, result.error);
    }

    // A transmission new to the archive: its frame row and its values are written with the
    // following new ones, several rows a statement.
    bool queueNew(const ArchiveFrame& frame, int type, std::int64_t key, std::int64_t instant,
                  AddResult& result) {
        m_queued.push_back({&frame, key, instant, m_nextFreeId++, type});
        if (!m_keysComplete) m_queuedKeys.insert(key); // else m_knownKeys has it
        ++result.added;
        return m_queued.size() < kQueuedAtMost || writeQueued(result.error);
    }

    bool readNextId(std::string& error) {
        sqlite3_stmt* s = m_nextId.reset();
        const int rc = sqlite3_step(s);
        m_nextFreeId = sqlite3_column_int64(s, 0);
        sqlite3_reset(s);
        return rc == SQLITE_ROW || fail(error);
    }

    // Writes the queued new transmissions: frame rows, then each type's values.
    bool writeQueued(std::string& error) {
        const bool ok = writeRows(m_insertFrame, m_insertFrames, 0, error) &&
                        writeRows(m_perType[0].insert, m_perType[0].insertMany, 1, error) &&
                        writeRows(m_perType[1].insert, m_perType[1].insertMany, 2, error);
        m_queued.clear();
        m_queuedKeys.clearKeepingMemory();
        return ok;
    }

    // Inserts the queued frame rows (type 0) or value rows of a type, kRowsPerInsert a
    // statement, the rest one a statement.
    bool writeRows(const Statement& one, const Statement& many, int type, std::string& error) {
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

    void bindRow(sqlite3_stmt* s, int& parameter, const Queued& q, int type) {
        if (type == 0)
            bindFrameRow(s, parameter, q);
        else
            bindValueRow(s, parameter, q);
    }

    void bindFrameRow(sqlite3_stmt* s, int& parameter, const Queued& q) {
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
    void bindValueRow(sqlite3_stmt* s, int& parameter, const Queued& q) {
        decodeFrameValues(q.frame->ax25, q.type, m_values);
        sqlite3_bind_int64(s, parameter++, q.instant);
        sqlite3_bind_int64(s, parameter++, q.id);
        sqlite3_bind_int(s, parameter++, 1);
        for (int channel = firstChannelOfType(q.type); channel < endChannelOfType(q.type);
             ++channel) {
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
    bool addReception(std::int64_t id, const std::string& source, const std::string& rxText,
                      std::string& error) {
        sqlite3_stmt* r = m_reception.reset();
        sqlite3_bind_int64(r, 1, id);
        bindText(r, 2, source);
        bindText(r, 3, rxText);
        return step(m_reception, error);
    }

    std::string m_path; // the archive's path, also while a bulk import builds it aside
    sqlite3* m_db = nullptr;
    static constexpr std::size_t kMergeBatch = 16384; // receptions a merge adds at once
    bool m_bulk = false;       // building the archive in the scratch file, not yet moved
    std::string m_scratchPath; // the scratch file while m_bulk
    int m_scratchLock = -1;    // its descriptor, locked (flock) while this import builds it
    bool m_broken = false;     // a bulk import's write failed: its scratch file is lost
    std::string m_brokenError; // that write's error
    static constexpr std::size_t kRowsPerInsert = 32;  // rows a statement writes at once
    static constexpr std::size_t kQueuedAtMost = 4096; // new transmissions queued at most
    static constexpr const char* kInsertFrame =
        "INSERT OR FAIL INTO frame (id, frame_key, frame_type, instant_ms, receptions, rx_text, "
        "source,"
        " ax25) VALUES ";
    static constexpr std::size_t kMaxKnownKeys = 1'000'000; // 16 MB of keys at most

    Statement m_find, m_insertFrame, m_insertFrames, m_nextId, m_bumpFrame, m_earlierFrame,
        m_reception, m_mark, m_readMark, m_anyFrame, m_begin, m_commit, m_rollback;
    PerType m_perType[2];
    std::vector<Queued> m_queued;
    FrameKeySet m_queuedKeys;
    std::vector<const Queued*> m_rows; // the queued rows one statement kind writes
    std::int64_t m_nextFreeId = 1;     // frame ids are given in order of arrival
    std::array<double, kChannelCount> m_values{};
    FrameKeySet m_knownKeys;     // keys of the frames archived (see checkKnownKeys)
    bool m_keysComplete = false; // m_knownKeys holds every archived frame's key
    bool m_keysTried = false;    // the first batch has looked whether the archive was empty
    std::int64_t m_markAfterOwnBatch = -1; // change mark after this connection's last batch
};
} // namespace

std::unique_ptr<Archive> openSqliteArchive(const std::string& path, std::string& error,
                                           ArchiveUse use) {
    auto archive = std::make_unique<SqliteArchive>();
    if (!archive->open(path, use, error)) return nullptr;
    return archive;
}

} // namespace tq3
