#include "network/url_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <curl/curl.h>
#include <memory>

namespace tq3 {

namespace {
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), lower);
    return text;
}

// A query field that may carry a secret: never shown, never stored.
bool secretField(std::string_view field) {
    const std::string name = lowered(std::string(field.substr(0, field.find('='))));
    constexpr std::array<std::string_view, 8> kMarks{"pass", "pwd",    "token", "secret",
                                                     "key",  "auth",   "sig",   "credential"};
    return std::any_of(kMarks.begin(), kMarks.end(),
                       [&](std::string_view mark) { return name.find(mark) != std::string::npos; });
}

// A query's fields in order, those that may carry a secret left out.
std::string withoutSecrets(std::string_view fields) {
    std::string kept;
    while (!fields.empty()) {
        const auto end = std::min(fields.find('&'), fields.size());
        const std::string_view field = fields.substr(0, end);
        if (!field.empty() && !secretField(field)) {
            if (!kept.empty()) kept += '&';
            kept += field;
        }
        fields.remove_prefix(std::min(end + 1, fields.size()));
    }
    return kept;
}

struct UrlHandle {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL as it stands in the URL (still percent-encoded); empty when absent.
std::string partOf(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

// The parts a URL is shown and kept by; none when it cannot be read for sure.
struct UrlParts {
    std::string scheme, user, host, port, path, query;
    bool readable = false;
};

UrlParts partsOf(std::string_view url) {
    UrlParts parts;
    const auto schemeEnd = url.find("://");
    parts.scheme = std::string(url.substr(0, schemeEnd));
    const std::string_view rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    // A raw '@', '/', '?' or '#' in the user information leaves the parts ambiguous: a piece of
    // a password could be read as host, port, path or query. Then nothing is shown.
    if (std::count(authority.begin(), authority.end(), '@') > 1 ||
        rest.find('@', authorityEnd) != std::string_view::npos)
        return parts;
    if (authority.empty()) {
        // No server named ("postgresql:///db?host=/run/postgresql", a local socket): the URL
        // parser would take the path for the host.
        const auto pathEnd = std::min(rest.find_first_of("?#"), rest.size());
        parts.path = std::string(rest.substr(0, pathEnd));
        if (pathEnd < rest.size() && rest[pathEnd] == '?') {
            const std::string_view query = rest.substr(pathEnd + 1);
            parts.query = withoutSecrets(query.substr(0, std::min(query.find('#'), query.size())));
        }
        parts.readable = true;
        return parts;
    }
    std::unique_ptr<CURLU, UrlHandle> handle(curl_url());
    if (!handle) return parts;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK)
        return parts;
    parts.user = partOf(handle.get(), CURLUPART_USER);
    parts.host = partOf(handle.get(), CURLUPART_HOST);
    parts.port = partOf(handle.get(), CURLUPART_PORT);
    // A URL written without a path is shown without the '/' the parser adds.
    if (authorityEnd < rest.size() && rest[authorityEnd] == '/')
        parts.path = partOf(handle.get(), CURLUPART_PATH);
    parts.query = withoutSecrets(partOf(handle.get(), CURLUPART_QUERY));
    parts.readable = true;
    return parts;
}

std::string joined(const UrlParts& parts, bool withUser) {
    std::string out = parts.scheme + "://";
    if (withUser && !parts.user.empty()) out += parts.user + "@";
    out += parts.host;
    if (!parts.port.empty()) out += ":" + parts.port;
    out += parts.path;
    if (!parts.query.empty()) out += "?" + parts.query;
    return out;
}

// The parts that name a server: scheme and host in lower case, no user, no default port.
UrlParts serverParts(std::string_view url) {
    UrlParts parts = partsOf(url);
    parts.scheme = lowered(parts.scheme);
    parts.host = lowered(parts.host);
    parts.user.clear();
    if ((parts.scheme == "http" && parts.port == "80") ||
        (parts.scheme == "https" && parts.port == "443"))
        parts.port.clear();
    return parts;
}
} // namespace

bool hasUrlScheme(std::string_view text) {
    const auto end = text.find("://");
    if (end == std::string_view::npos || end == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::string shownUrl(std::string_view url) {
    if (!hasUrlScheme(url)) return std::string(url);
    const UrlParts parts = partsOf(url);
    if (!parts.readable) return parts.scheme + "://***";
    return joined(parts, true);
}

std::string serverKey(std::string_view url) {
    if (!hasUrlScheme(url)) return std::string(url);
    UrlParts parts = serverParts(url);
    if (!parts.readable) return parts.scheme + "://***";
    while (parts.path.ends_with('/'))
        parts.path.pop_back();
    return joined(parts, false);
}

std::string urlOrigin(std::string_view url) {
    if (!hasUrlScheme(url)) return {};
    UrlParts parts = serverParts(url);
    if (!parts.readable || parts.host.empty()) return {};
    parts.path.clear();
    parts.query.clear();
    return joined(parts, false);
}

bool onServer(std::string_view url, std::string_view origin) {
    const std::string there = urlOrigin(url);
    if (there.empty() || origin.empty()) return false;
    if (there == origin) return true;
    return origin.starts_with("http://") && there == "https://" + std::string(origin.substr(7));
}

std::string blottedOut(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

} // namespace tq3
