#include "archive/archive.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "places/user_places.h"

namespace tq3 {

namespace {
// The scheme of a location that looks like a URL ("name:/" or "name://"), lower case; empty
// for a file path. A scheme is a letter followed by letters, digits, '+', '-' or '.'.
std::string urlScheme(const std::string& location) {
    const auto colon = location.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= location.size() ||
        location[colon + 1] != '/' || !std::isalpha(static_cast<unsigned char>(location[0])))
        return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(location[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

bool isPostgresScheme(const std::string& scheme) {
    return scheme == "postgresql" || scheme == "postgres";
}
} // namespace

bool isPostgresLocation(const std::string& location) {
    const std::string scheme = urlScheme(location);
    return isPostgresScheme(scheme) && location.compare(scheme.size(), 3, "://") == 0;
}

std::optional<std::string> archiveLocationFault(const std::string& location) {
    const std::string scheme = urlScheme(location);
    if (scheme.empty() || isPostgresLocation(location)) return std::nullopt;
    // Only the scheme is shown: the rest may hold a password.
    std::string shown(location, 0, scheme.size());
    if (isPostgresScheme(scheme))
        return shown.append(":/... is no connection URL: write postgresql://USER@HOST/DATABASE");
    return shown.append(":... is neither a file path nor a postgresql:// URL");
}

std::string normalArchiveLocation(const std::string& location) {
    if (!isPostgresLocation(location)) return location;
    // libpq knows its schemes in lower case only.
    return urlScheme(location) + location.substr(location.find(':'));
}

bool namesArchiveFile(const std::string& path, const std::string& archiveLocation) {
    if (path.empty() || path == "-" || archiveLocation.empty() ||
        isPostgresLocation(archiveLocation))
        return false;
    namespace fs = std::filesystem;
    std::error_code failed;
    // Spelt differently (./x, a symlink, a hard link), the same file is the same file; a
    // link to a log file not there yet leads to it too.
    fs::path resolved = fs::absolute(path, failed);
    std::error_code missing; // a path that leads nowhere is no link
    for (int hops = 0;
         !failed && hops < 40 && fs::is_symlink(fs::symlink_status(resolved, missing)); ++hops) {
        const fs::path target = fs::read_symlink(resolved, failed);
        resolved = target.is_absolute() ? target : resolved.parent_path() / target;
    }
    const fs::path output = fs::weakly_canonical(resolved, failed);
    if (failed) return false;
    const fs::path archive = fs::weakly_canonical(fs::absolute(archiveLocation, failed), failed);
    if (failed) return false;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path companion = archive.string() + suffix;
        std::error_code ignored;
        if (output == companion || fs::equivalent(output, companion, ignored)) return true;
    }
    return false;
}

std::string defaultArchiveLocation() {
    return (userDataDirectory(UserEnvironment::fromProcess()) / "archive.sqlite").string();
}

} // namespace tq3
