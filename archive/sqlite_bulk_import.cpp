#include "archive/sqlite_bulk_import.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq3 {

namespace {
// Scratch files of bulk imports into path are named path + this + six characters.
constexpr const char* kScratchInfix = ".partial-";
constexpr std::size_t kMergeBatch = 16384; // receptions a merge adds at once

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

std::string columnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}
} // namespace

std::unique_ptr<SqliteBulkImport> SqliteBulkImport::start(const std::string& path) {
    removeAbandonedScratchFiles(path);
    std::unique_ptr<SqliteBulkImport> import(new SqliteBulkImport(path));
    std::string name = path + kScratchInfix + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    const mode_t mask = ::umask(0); // the archive gets the mode SQLite gives a new file
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    import->m_scratchPath = name;
    import->m_scratchLock = fd;
    import->m_building = true;
    std::string error;
    if (::flock(fd, LOCK_EX) != 0) return nullptr; // the destructor removes the scratch file
    import->m_engine =
        SqliteEngine::open(name, path, kScratchPragmas, SqliteEngine::Writers::sole, error);
    if (!import->m_engine) return nullptr;
    return import;
}

SqliteBulkImport::~SqliteBulkImport() {
    if (!m_scratchPath.empty()) discardScratch(); // an import that did not finish
}

bool SqliteBulkImport::engineReady(std::string& error) const {
    if (m_engine) return true;
    error = m_openError.empty() ? m_path + ": cannot open the archive" : m_openError;
    return false;
}

AddResult SqliteBulkImport::add(std::span<const ArchiveFrame> frames) {
    AddResult result;
    if (!engineReady(result.error)) return result;
    return m_engine->add(frames);
}

bool SqliteBulkImport::readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                                   std::vector<ChannelSample>& out, std::string& error) {
    return engineReady(error) && m_engine->readChannel(channel, fromMs, toMs, out, error);
}

std::int64_t SqliteBulkImport::changeMark() {
    return m_engine ? m_engine->changeMark() : -1;
}

bool SqliteBulkImport::forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                                    const std::function<bool(const StoredFrame&)>& visit,
                                    std::string& error) {
    return engineReady(error) && m_engine->forEachFrame(frameType, fromMs, toMs, visit, error);
}

AddResult SqliteBulkImport::finishWrites(const AddResult& totals) {
    if (!m_building) return totals;
    AddResult result = totals;
    if (!m_engine->lostError().empty()) {
        const std::string lost = m_engine->lostError();
        discardScratch();
        return {0, 0, m_path + ": the import was not archived: " + lost};
    }
    std::string error;
    // The archive takes the journal every other writer expects, and its bytes are on disk
    // before it is named.
    const bool switched = m_engine->exec("PRAGMA locking_mode = NORMAL; SELECT 1 FROM archive_info;"
                                         " PRAGMA journal_mode = WAL;",
                                         error);
    const bool closed = m_engine->close();
    m_engine.reset();
    m_building = false; // the scratch file's connection is closed: what opens next is shared
    const bool ready = switched && closed && ::fsync(m_scratchLock) == 0;
    if (!ready) {
        if (error.empty()) error = m_path + ": " + std::strerror(errno);
        discardScratch();
        return {0, 0, error};
    }
    if (::renameat2(AT_FDCWD, m_scratchPath.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE) ==
        0) {
        syncDirectoryOf(m_path);
        releaseScratch();
        // The import is in place; should the archive not open again, a later add says so.
        m_engine = SqliteEngine::open(m_path, m_path, kSharedPragmas, SqliteEngine::Writers::shared,
                                      m_openError);
        return result;
    }
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
        error = m_path + ": " + std::strerror(errno);
        discardScratch();
        return {0, 0, error};
    }
    // Another writer made the archive meanwhile (or this file system cannot move a file
    // without replacing one): every reception of the scratch archive is added to it.
    m_engine =
        SqliteEngine::open(m_path, m_path, kSharedPragmas, SqliteEngine::Writers::shared, error);
    if (!m_engine) {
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

int SqliteBulkImport::mergeScratch(std::string& error) {
    SqliteConnection scratch;
    if (!scratch.open(m_scratchPath, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)) {
        error = m_path + ": " + scratch.errorText();
        return -1;
    }
    int added = 0;
    std::vector<ArchiveFrame> batch;
    const auto addBatch = [&](bool counts) {
        const AddResult result = m_engine->add(batch);
        batch.clear();
        if (!result.error.empty()) error = result.error;
        if (counts) added += result.added;
        return result.error.empty();
    };
    struct Pass {
        const char* sql;
        bool firstReceptions; // its new transmissions count
    };
    for (const auto& [sql, firstReceptions] :
         {Pass{"SELECT ax25, rx_text, source FROM frame ORDER BY id", true},
          Pass{"SELECT f.ax25, r.rx_text, r.source FROM reception r"
               " JOIN frame f ON f.id = r.frame_id ORDER BY r.frame_id",
               false}}) {
        SqliteStatement read;
        if (!read.prepare(scratch.get(), sql)) {
            error = m_path + ": " + scratch.errorText();
            return -1;
        }
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            const auto* bytes =
                static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 0));
            ArchiveFrame& frame = batch.emplace_back();
            frame.ax25.assign(bytes, bytes + sqlite3_column_bytes(read.get(), 0));
            frame.rxText = columnText(read.get(), 1);
            frame.source = columnText(read.get(), 2);
            if (batch.size() == kMergeBatch && !addBatch(firstReceptions)) return -1;
        }
        if (rc != SQLITE_DONE) {
            error = m_path + ": " + scratch.errorText();
            return -1;
        }
        if (!batch.empty() && !addBatch(firstReceptions)) return -1;
    }
    return added;
}

void SqliteBulkImport::releaseScratch() {
    if (m_scratchLock >= 0) ::close(m_scratchLock);
    m_scratchLock = -1;
    m_scratchPath.clear();
    m_building = false;
}

void SqliteBulkImport::discardScratch() {
    if (m_building) m_engine.reset();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(m_scratchPath + suffix, ignored);
    releaseScratch();
}

} // namespace tq3
