#include "archive/sqlite_bulk_import.h"

#include "archive/archive_schema.h"
#include "archive/sqlite_archive.h"

#include <cerrno>
#include <climits>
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

constexpr const char* kScratchLogs[] = {"-wal", "-shm", "-journal"};

// True for the name of a scratch file (prefix + six characters), with log the suffix of one of
// its logs ("" for the scratch file itself).
bool isScratchName(const std::string& name, const std::string& prefix, const std::string& log) {
    return name.size() == prefix.size() + 6 + log.size() && name.rfind(prefix, 0) == 0 &&
           name.compare(prefix.size() + 6, log.size(), log) == 0;
}

// Removes a scratch file's logs, then the file itself (last: while it exists, its lock tells).
void removeScratch(const std::string& scratch) {
    std::error_code ignored;
    for (const char* log : kScratchLogs)
        std::filesystem::remove(scratch + log, ignored);
    std::filesystem::remove(scratch, ignored);
}
} // namespace

// A scratch file is held by its import through a lock (flock) for as long as the import runs;
// the lock ends with the process however it ends. So a scratch file whose lock can be taken is
// abandoned, whatever its age. The lock is taken before the name is removed, and an import
// that finds its new file removed before it could lock it makes another.
void removeAbandonedScratchFiles(const std::string& path) {
    const std::filesystem::path target(path);
    const std::filesystem::path directory =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string prefix = target.filename().string() + kScratchInfix;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        const std::string full = entry.path().string();
        if (!isScratchName(name, prefix, "")) {
            // A log whose scratch file is gone was left by an import killed while removing it.
            for (const char* log : kScratchLogs)
                if (isScratchName(name, prefix, log) &&
                    !std::filesystem::exists(full.substr(0, full.size() - std::strlen(log)), error))
                    std::filesystem::remove(full, error);
            continue;
        }
        const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(full.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev && S_ISREG(named.st_mode))
            removeScratch(full);
        ::close(fd);
    }
}

void removeOwnScratchFiles() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable);
        const auto infix = target.rfind(kScratchInfix);
        if (unreadable || infix == std::string::npos ||
            target.size() != infix + std::strlen(kScratchInfix) + 6)
            continue;
        removeScratch(target);
    }
}

namespace {
bool syncDirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const int fd =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
} // namespace

std::unique_ptr<SqliteBulkImport> SqliteBulkImport::start(const std::string& path,
                                                          std::string& error) {
    std::unique_ptr<SqliteBulkImport> import(new SqliteBulkImport(path));
    std::string name;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        name = path + kScratchInfix + "XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            error = path + ": no scratch file beside it: " + std::strerror(errno);
            return nullptr;
        }
        // Another writer tidying up may have taken the new file for an abandoned one before
        // it was locked: then it is gone, and another is made.
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(name.c_str(), &named) == 0 && held.st_ino == named.st_ino)
            break;
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        error = path + ": no scratch file beside it could be kept";
        return nullptr;
    }
    const mode_t mask = ::umask(0); // the archive gets the mode SQLite gives a new file
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    import->m_scratchPath = name;
    import->m_scratchLock = fd;
    import->m_building = true;
    import->m_engine =
        SqliteEngine::open(name, path, kScratchPragmas, SqliteEngine::Writers::sole, error);
    if (!import->m_engine) return nullptr; // the destructor removes the scratch file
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

bool SqliteBulkImport::readChannelBuckets(int channel, std::int64_t fromMs, std::int64_t toMs,
                                          int maxBuckets, std::vector<ChannelBucket>& out,
                                          std::int64_t& bucketMs, std::string& error) {
    return engineReady(error) &&
           m_engine->readChannelBuckets(channel, fromMs, toMs, maxBuckets, out, bucketMs, error);
}

std::int64_t SqliteBulkImport::changeMark() {
    return m_engine ? m_engine->changeMark() : -1;
}

bool SqliteBulkImport::listSources(std::vector<SourceReceptions>& out, std::string& error) {
    return engineReady(error) && m_engine->listSources(out, error);
}

bool SqliteBulkImport::forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                                    const std::function<bool(const StoredFrame&)>& visit,
                                    std::string& error) {
    return engineReady(error) && m_engine->forEachFrame(frameType, fromMs, toMs, visit, error);
}

bool SqliteBulkImport::forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                                         const std::function<bool(const HeardFrame&)>& visit,
                                         std::string& error) {
    return engineReady(error) &&
           m_engine->forEachHeardFrame(fromMs, toMs, newestFirst, visit, error);
}

namespace {
constexpr const char* kNoOutboxYet =
    ": the archive is being built; its outbox comes once it is in place";
} // namespace

bool SqliteBulkImport::addOwnReceptions(std::span<const ArchiveFrame> frames,
                                        const std::string& station, std::string& error,
                                        std::int64_t* recorded) {
    if (recorded) *recorded = 0;
    if (m_building) {
        error = m_path + kNoOutboxYet;
        return false;
    }
    return engineReady(error) && m_engine->addOwnReceptions(frames, station, error, recorded);
}

bool SqliteBulkImport::unsentReceptions(const std::string& server, const std::string& station,
                                        std::int64_t afterId, std::size_t limit,
                                        std::vector<OwnReception>& out, std::string& error) {
    out.clear();
    if (m_building) return true; // a new archive has no own receptions yet
    return engineReady(error) &&
           m_engine->unsentReceptions(server, station, afterId, limit, out, error);
}

bool SqliteBulkImport::countUnsentReceptions(const std::string& server, const std::string& station,
                                             std::int64_t afterId, std::int64_t& count,
                                             std::string& error) {
    count = 0;
    if (m_building) return true; // a new archive has no own receptions yet
    return engineReady(error) &&
           m_engine->countUnsentReceptions(server, station, afterId, count, error);
}

bool SqliteBulkImport::claimReception(std::int64_t id, const std::string& server,
                                      const std::string& claimant, std::int64_t leaseMs,
                                      bool& claimed, std::string& error) {
    claimed = false;
    if (m_building) {
        error = m_path + kNoOutboxYet;
        return false;
    }
    return engineReady(error) &&
           m_engine->claimReception(id, server, claimant, leaseMs, claimed, error);
}

bool SqliteBulkImport::releaseClaim(std::int64_t id, const std::string& server,
                                    const std::string& claimant, std::string& error) {
    if (m_building) return true; // nothing is claimed yet
    return engineReady(error) && m_engine->releaseClaim(id, server, claimant, error);
}

bool SqliteBulkImport::recordAnswer(std::int64_t id, const std::string& server,
                                    std::int64_t answeredMs, int httpStatus,
                                    const std::string& reason, std::string& error) {
    if (m_building) {
        error = m_path + kNoOutboxYet;
        return false;
    }
    return engineReady(error) &&
           m_engine->recordAnswer(id, server, answeredMs, httpStatus, reason, error);
}

bool SqliteBulkImport::adoptReceptions(const std::string& station, std::int64_t& adopted,
                                       std::string& error) {
    adopted = 0;
    if (m_building) return true; // a new archive has no own receptions yet
    return engineReady(error) && m_engine->adoptReceptions(station, adopted, error);
}

bool SqliteBulkImport::requeueRefused(const std::string& server, const std::string& station,
                                      std::int64_t& requeued, std::string& error) {
    requeued = 0;
    if (m_building) return true; // a new archive has no answers yet
    return engineReady(error) && m_engine->requeueRefused(server, station, requeued, error);
}

bool SqliteBulkImport::listOutbox(OutboxListing& out, std::string& error) {
    out = {};
    if (m_building) return true; // a new archive has no outbox yet
    return engineReady(error) && m_engine->listOutbox(out, error);
}

bool SqliteBulkImport::uploadServers(std::vector<std::string>& out, std::string& error) {
    out.clear();
    if (m_building) return true; // a new archive has no outbox yet
    return engineReady(error) && m_engine->uploadServers(out, error);
}

bool SqliteBulkImport::renameUploadServer(const std::string& from, const std::string& to,
                                          std::string& error) {
    if (m_building) return true; // nothing is filed under either name yet
    return engineReady(error) && m_engine->renameUploadServer(from, to, error);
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
    // The summaries are made once from the rows (none were kept while adding); the archive
    // takes the journal every other writer expects, and its bytes are on disk before it is
    // named.
    const bool switched = m_engine->rebuildSummaries(error) &&
                          m_engine->exec("PRAGMA locking_mode = NORMAL; SELECT 1 FROM archive_info;"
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
    // Only an archive that reads back as its readers will read it is moved into place: a full
    // disk may leave a file that no reader can open.
    if (!readsBack(error)) {
        discardScratch();
        return {0, 0, m_path + ": the import was not archived: " + error};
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
         {Pass{"SELECT ax25, rx_text, source, instant_ms FROM frame ORDER BY id", true},
          Pass{"SELECT f.ax25, r.rx_text, r.source, r.instant_ms FROM reception r"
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
            frame.instantMs = sqlite3_column_int64(read.get(), 3);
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
    removeScratch(m_scratchPath);
    releaseScratch();
}

bool SqliteBulkImport::readsBack(std::string& error) {
    bool read = false;
    {
        const auto reader =
            SqliteEngine::open(m_scratchPath, m_path, nullptr, SqliteEngine::Writers::none, error);
        std::vector<ChannelSample> last;
        read = reader && reader->changeMark() >= 0 &&
               reader->readChannel(0, INT64_MAX, INT64_MAX, last, error);
    }
    // The reader's shared memory is the scratch file's own; the archive's readers make theirs.
    std::error_code ignored;
    for (const char* log : kScratchLogs)
        std::filesystem::remove(m_scratchPath + log, ignored);
    return read;
}

} // namespace tq3
