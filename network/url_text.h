#pragma once
// How a URL given by the user (an upload server, the DB API, a PostgreSQL archive) is shown,
// logged and stored: never with a password, a token or anything that cannot be read for sure.

#include <string>
#include <string_view>

namespace tq3 {

// True when text begins with "scheme://" (letters, digits, "+-.").
bool hasUrlScheme(std::string_view text);

// The URL for messages and stored rows: scheme, user, host, port, path and the query without
// its secrets (password, token, key ... and their values are left out); no password, no
// fragment. A URL whose parts cannot be told apart for sure (a raw '@' or '/' in its user
// information) shows as "scheme://***". Text without a scheme (a file path) is returned as is.
std::string shownUrl(std::string_view url);

// The name an upload server is kept under: shownUrl without the user, scheme and host in
// lower case, the default port and a trailing '/' of the path left out. A changed password
// or a trailing '/' names the same server.
std::string serverKey(std::string_view url);

// "scheme://host[:port]" of a URL in lower case, without user information and the default port;
// empty when it has no scheme and host or cannot be read for sure.
std::string urlOrigin(std::string_view url);

// True when url is on the server of origin (as urlOrigin gives it), or on the same host and
// port over https when origin is http: where a request may carry what origin's may.
bool onServer(std::string_view url, std::string_view origin);

// Text with every occurrence of secret replaced by "***"; nothing replaced for an empty one.
std::string blottedOut(std::string text, std::string_view secret);

} // namespace tq3
