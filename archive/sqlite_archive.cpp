#include "archive/sqlite_archive.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

#include "archive/sqlite_bulk_import.h"
#include "archive/sqlite_engine.h"

namespace tq3 {

namespace {
// A plain file name: not SQLite's in-memory database nor a URI.
bool isPlainFile(const std::string& path) {
    return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}
} // namespace

std::unique_ptr<Archive> openSqliteArchive(const std::string& path, std::string& error,
                                           ArchiveUse use) {
    if (use == ArchiveUse::read)
        return SqliteEngine::open(path, path, nullptr, SqliteEngine::Writers::none, error);
    if (!isPlainFile(path))
        return SqliteEngine::open(path, path, kSharedPragmas, SqliteEngine::Writers::shared, error);
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        error = path + ": not a regular file, so not an archive; left as it is";
        return nullptr;
    }
    if (!exists) {
        std::error_code failed;
        const auto directory = std::filesystem::path(path).parent_path();
        if (!directory.empty()) std::filesystem::create_directories(directory, failed);
    }
    removeAbandonedScratchFiles(path);
    if (!exists) {
        // Built aside and moved into place whole: a failure leaves nothing at path.
        auto made = SqliteBulkImport::start(path, error);
        if (!made || use == ArchiveUse::bulkImport) return made;
        const AddResult created = made->finishWrites({});
        if (!created.error.empty()) {
            error = created.error;
            return nullptr;
        }
        return made;
    }
    // Everything a writer could change is looked at first, through a read-only connection,
    // once a crashed writer's half-written pages are rolled back.
    if (!SqliteEngine::rollBackCrashedWriter(path, path, error) ||
        SqliteEngine::inspect(path, path, error) == SqliteEngine::Layout::foreign)
        return nullptr;
    return SqliteEngine::open(path, path, kSharedPragmas, SqliteEngine::Writers::shared, error);
}

} // namespace tq3
