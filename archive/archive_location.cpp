#include "archive/archive.h"
#include "places/user_places.h"

namespace tq3 {

bool isPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string defaultArchiveLocation() {
    return (userDataDirectory(UserEnvironment::fromProcess()) / "archive.sqlite").string();
}

} // namespace tq3
