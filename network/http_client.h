#pragma once
// HTTP for the station link (SiDS uploads, the SatNOGS DB API) over libcurl: TLS, proxies from
// the environment, redirects. No Qt; nothing printed; secrets never in a returned text.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tq3 {

using FormFields = std::vector<std::pair<std::string, std::string>>; // name, value; in order

struct HttpResponse {
    long status = 0;                            // HTTP status; 0 when no response came
    std::string body;                           // the response body
    std::map<std::string, std::string> headers; // of the last response; names in lower case
    std::string error; // why no response came (connection refused, timeout ...); empty otherwise
    bool answered() const { return error.empty() && status != 0; }
};

struct HttpOptions {
    std::vector<std::string> headers; // extra request headers, "Name: value"
    long timeoutSeconds = 30;         // whole transfer
    long connectTimeoutSeconds = 10;
};

// GETs url and returns the answer.
HttpResponse httpGet(const std::string& url, const HttpOptions& options = {});
// POSTs fields as application/x-www-form-urlencoded (a redirect keeps the POST).
HttpResponse httpPostForm(const std::string& url, const FormFields& fields,
                          const HttpOptions& options = {});
// "a=1&b=x%20y": fields percent-encoded in order.
std::string formEncoded(const FormFields& fields);
// Seconds a 429 or 503 answer asks to wait (Retry-After as seconds or an HTTP date), or -1
// when it names none.
long retryAfterSeconds(const HttpResponse& response);
// The User-Agent the programs send: "tq3/VERSION".
std::string userAgent();

} // namespace tq3
