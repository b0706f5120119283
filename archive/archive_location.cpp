#include <algorithm>
#include <cctype>
#include <string_view>

#include "archive/archive.h"
#include "places/user_places.h"

namespace tq3 {

bool isPostgresLocation(const std::string& location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

namespace {
// Letters, digits, "._-" and the given extra characters only.
bool plainPart(std::string_view part, std::string_view extra) {
    return std::all_of(part.begin(), part.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ||
               extra.find(c) != std::string_view::npos;
    });
}
} // namespace

std::string conservativeRedactedLocation(const std::string& location) {
    if (!isPostgresLocation(location)) return location;
    const auto schemeEnd = location.find("://") + 3;
    const std::string scheme = location.substr(0, schemeEnd);
    // The query (where a password may be) is never shown; neither is a URL with more than one
    // '@' or a '/' before its '@' (a password written raw), nor a part that is not plain.
    std::string_view rest = std::string_view(location).substr(schemeEnd);
    rest = rest.substr(0, rest.find('?'));
    const auto at = rest.find('@');
    if (at != std::string_view::npos && rest.find('@', at + 1) != std::string_view::npos)
        return scheme + "***";
    std::string_view user, authority = rest;
    if (at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        if (userInfo.find('/') != std::string_view::npos) return scheme + "***";
        user = userInfo.substr(0, userInfo.find(':'));
        authority = rest.substr(at + 1);
    }
    const auto slash = authority.find('/');
    const std::string_view hostPort = authority.substr(0, slash);
    const std::string_view database =
        slash == std::string_view::npos ? std::string_view() : authority.substr(slash + 1);
    std::string_view host = hostPort, port;
    const auto bracket = hostPort.rfind(']');
    const auto colon = hostPort.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    const auto shown = [](std::string_view part, std::string_view extra) {
        return plainPart(part, extra) ? std::string(part) : std::string("***");
    };
    std::string out = scheme;
    if (!user.empty()) out += shown(user, "") + "@";
    out += shown(host, "[]:");
    const bool digits = std::all_of(port.begin(), port.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
    if (!port.empty()) {
        out += ':';
        out += digits ? port : std::string_view("***");
    }
    out += '/';
    return out + shown(database, "");
}

std::string defaultArchiveLocation() {
    return (userDataDirectory(UserEnvironment::fromProcess()) / "archive.sqlite").string();
}

} // namespace tq3
