/*
 * Opens an archive by location: an empty location is refused with an error message, a PostgreSQL
 * URL goes to the PostgreSQL engine, and anything else goes to SQLite as a file path.
 */
#include "archive/archive.h"

#include "archive/postgres_archive.h"
#include "archive/sqlite_archive.h"

namespace tq3 {

std::unique_ptr<Archive> openArchive(const std::string& location, std::string& error,
                                     ArchiveUse use) {
    if (location.empty()) {
        error = "no archive location given";
        return nullptr;
    }
    return isPostgresLocation(location) ? openPostgresArchive(location, error, use)
                                        : openSqliteArchive(location, error, use);
}

} // namespace tq3
