#include "archive/sqlite_archive.h"

#include <filesystem>

#include "archive/sqlite_bulk_import.h"
#include "archive/sqlite_engine.h"

namespace tq3 {

namespace {
// A bulk import can build path aside: a plain file name of an archive that does not exist yet.
bool canBuildAside(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return false;
    std::error_code error;
    return !std::filesystem::exists(path, error) && !error;
}
} // namespace

std::unique_ptr<Archive> openSqliteArchive(const std::string& path, std::string& error,
                                           ArchiveUse use) {
    std::error_code ignored;
    const auto directory = std::filesystem::path(path).parent_path();
    if (!directory.empty()) std::filesystem::create_directories(directory, ignored);
    if (use == ArchiveUse::bulkImport && canBuildAside(path))
        if (auto import = SqliteBulkImport::start(path)) return import;
    return SqliteEngine::open(path, path, kSharedPragmas, SqliteEngine::Writers::shared, error);
}

} // namespace tq3
