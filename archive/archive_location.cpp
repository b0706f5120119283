#include <cstdlib>

#include "archive/archive.h"

namespace tq3 {

bool isPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string redactedLocation(const std::string& location) {
    if (!isPostgresLocation(location)) return location;
    const auto scheme = location.find("://") + 3;
    const auto at = location.find('@', scheme);
    const auto slash = location.find('/', scheme);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return location;
    const auto colon = location.find(':', scheme);
    if (colon == std::string::npos || colon > at) return location;
    return location.substr(0, colon) + ":***" + location.substr(at);
}

std::string defaultArchiveLocation() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/tq3/archive.sqlite";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/tq3/archive.sqlite";
}

} // namespace tq3
