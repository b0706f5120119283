#pragma once
// HTTP for the station link (SiDS uploads, the SatNOGS DB API) over libcurl: TLS, proxies from
// the environment, redirects. No Qt; nothing printed; secrets never in a returned text.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tq3 {

using FormFields = std::vector<std::pair<std::string, std::string>>; // name, value; in order

// Why a transfer brought no usable answer.
enum class HttpFailure {
    none,
    noAnswer, // connection refused or reset, timeout, name not found: may pass by itself
    tooLarge, // the body passed HttpOptions::maxBodyBytes: the transfer was cut, nothing kept
    other,    // a malformed URL, a TLS certificate refused, too many redirects ...: stays so
};

struct HttpResponse {
    long status = 0;                            // HTTP status; 0 when no usable response came
    std::string body;                           // the response body; empty on a failure
    std::map<std::string, std::string> headers; // of the last response; names in lower case
    std::string error; // why no usable response came (connection refused, timeout, an answer
                       // too large ...); empty otherwise
    HttpFailure failure = HttpFailure::none; // the kind of error; none when error is empty
    bool answered() const { return error.empty() && status != 0; }
};

struct HttpOptions {
    std::vector<std::string> headers; // extra request headers, "Name: value"
    long timeoutSeconds = 30;         // whole transfer
    long connectTimeoutSeconds = 10;
    // Bytes of (decoded) body read at most: a longer answer is cut off and is a failure, so a
    // broken or hostile server cannot fill the memory.
    std::size_t maxBodyBytes = std::size_t{64} << 20;
    // "scheme://host[:port]" (as urlOrigin gives it): a GET follows redirects on this server
    // (or to https on the same host) only, and a redirect elsewhere is a failure, so headers
    // such as a token never go to another server. Empty: redirects are followed anywhere.
    std::string redirectsWithin;
};

// GETs url and returns the answer.
HttpResponse httpGet(const std::string& url, const HttpOptions& options = {});
// POSTs fields as application/x-www-form-urlencoded (a redirect keeps the POST).
HttpResponse httpPostForm(const std::string& url, const FormFields& fields,
                          const HttpOptions& options = {});
// The target of the answer's `Link: <URL>; rel="next"` header, as written; empty when none.
std::string nextLinkOf(const HttpResponse& response);
// "64 MiB", "512 KiB", "1000 bytes": a byte count for messages, in the largest whole unit.
std::string byteCountText(std::size_t bytes);
// "a=1&b=x%20y": fields percent-encoded in order.
std::string formEncoded(const FormFields& fields);
// Seconds a 429 or 503 answer asks to wait (Retry-After as seconds or an HTTP date), or -1
// when it names none.
long retryAfterSeconds(const HttpResponse& response);
// The User-Agent the programs send: "tq3/VERSION".
std::string userAgent();

} // namespace tq3
