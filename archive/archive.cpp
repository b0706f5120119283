#include "archive/archive.h"

#include <cstdlib>

#include "archive/postgres_archive.h"
#include "archive/sqlite_archive.h"

namespace tq3 {

std::unique_ptr<Archive> openArchive(const std::string& location, std::string& error,
                                     ArchiveUse use) {
    if (location.empty()) {
        error = "no archive location given";
        return nullptr;
    }
    return isPostgresLocation(location) ? openPostgresArchive(location, error)
                                        : openSqliteArchive(location, error, use);
}

std::string defaultArchiveLocation() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/tq3/archive.sqlite";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/tq3/archive.sqlite";
}

} // namespace tq3
