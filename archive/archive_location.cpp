#include "archive/archive.h"
#include "places/user_places.h"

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
    return (userDataDirectory(UserEnvironment::fromProcess()) / "archive.sqlite").string();
}

} // namespace tq3
