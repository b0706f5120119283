#include "archive/archive.h"

#include <cstdlib>

namespace tq3 {

std::unique_ptr<Archive> openArchive(const std::string& location, std::string& error) {
    error = location + ": the archive engines are not built yet";
    return nullptr;
}

std::string defaultArchiveLocation() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/tq3/archive.sqlite";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/tq3/archive.sqlite";
}

} // namespace tq3
