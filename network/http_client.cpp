/*
 * Runs HTTP transfers through libcurl easy handles. httpGet and httpPostForm each open a fresh
 * handle and set the method, then perform sets the shared options, fills a size-capped body and a
 * header map, and sorts failures into kinds. When redirectsWithin is set, httpGet follows
 * redirects itself and checks each target with onServer before any request goes there. The other
 * functions read the next Link target and Retry-After, encode forms and format byte counts.
 * curl_global_init runs once, before the first handle or escape call.
 */
#include "network/http_client.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <curl/curl.h>
#include <limits>
#include <mutex>

#include "network/url_text.h"

namespace tq3 {
namespace {

void initialiseCurlOnce() {
    static std::once_flag once; // curl_global_init is not thread-safe; every later call is
    // call_once also makes concurrent first callers wait until this single initialisation has
    // finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodyTarget {
    // Points into the response under construction; it lives on perform's stack for the length of
    // one transfer.
    std::string& body;
    std::size_t limit;   // bytes kept at most
    bool passed = false; // the answer went beyond limit: the transfer was cut
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    auto& into = *static_cast<BodyTarget*>(target);
    const std::size_t bytes = size * count;
    // Comparing against the room left, rather than size plus bytes against the limit, cannot
    // overflow, since the body never grows past the limit. With limit 10, a body of 8 and a chunk
    // of 3: 3 > 2, so the transfer is cut.
    if (bytes > into.limit - into.body.size()) {
        into.passed = true;
        return 0; // a short count makes libcurl abandon the transfer
    }
    into.body.append(data, bytes);
    return bytes;
}

// The kind of a failed transfer: whether trying again later may help.
HttpFailure failureOf(CURLcode result) {
    // Network, handshake and HTTP/2/3 stream failures may clear up on their own. Everything else,
    // including a refused certificate or a bad URL, is counted as lasting.
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
        return HttpFailure::noAnswer;
    default:
        return HttpFailure::other;
    }
}

// Keeps the headers of the last response only (a redirect starts a new set).
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* target) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) headers.clear();
    // Lines without a colon, such as the status line and the empty line that ends the headers, add
    // nothing.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The value is trimmed of spaces, tabs and the trailing CRLF, so "Retry-After:  120\r\n"
        // is stored under "retry-after" as "120".
        std::size_t start = line.find_first_not_of(" \t", colon + 1);
        std::size_t end = line.find_last_not_of(" \t\r\n");
        std::string value = start == std::string::npos || end < start
                                ? std::string()
                                : line.substr(start, end - start + 1);
        // A server may send its links in several Link headers: they are one list.
        if (name == "link" && !headers[name].empty()) value = headers[name] + ", " + value;
        // For any repeated header other than Link, the last one wins.
        headers[name] = std::move(value);
    }
    return size * count;
}

HttpResponse perform(CURL* curl, const std::string& url, const HttpOptions& options,
                     bool follow = true) {
    HttpResponse response;
    // libcurl writes its message here on failure. Zeroing it first lets an empty buffer fall back
    // to curl_easy_strerror.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const std::string& header : options.headers)
        headers = curl_slist_append(headers, header.c_str());
    const std::string agent = userAgent();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl uses the header list without copying it, so the list is freed only after the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Only http and https are allowed, both for the first request and for any redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // threads: no SIGALRM for name lookups
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // whatever libcurl can decode
    // An announced length beyond the limit is refused before any of the body comes.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::size_t>(
                         options.maxBodyBytes, std::numeric_limits<curl_off_t>::max())));
    BodyTarget body{response.body, options.maxBodyBytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        // Any status counts as an answer here, including a 4xx or 5xx with its body.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else if (body.passed || result == CURLE_FILESIZE_EXCEEDED) {
        response.error = "answer larger than " + byteCountText(options.maxBodyBytes) + "; not read";
        response.failure = HttpFailure::tooLarge;
    } else {
        response.error = errorText[0] ? errorText : curl_easy_strerror(result);
        response.failure = failureOf(result);
    }
    // No failure carries a status or a partial body, and the body's memory is released.
    if (result != CURLE_OK) {
        response.status = 0;
        response.body.clear();
        response.body.shrink_to_fit();
    }
    curl_slist_free_all(headers);
    return response;
}

struct EasyHandle {
    CURL* curl;
    // The comma operator makes sure the global initialisation runs before curl_easy_init. curl is
    // null if that call fails, which callers check.
    EasyHandle() : curl((initialiseCurlOnce(), curl_easy_init())) {}
    ~EasyHandle() { curl_easy_cleanup(curl); }
};

HttpResponse failedStart() {
    HttpResponse response;
    response.error = "cannot start an HTTP transfer";
    response.failure = HttpFailure::other;
    return response;
}

} // namespace

std::string userAgent() {
    return std::string("tq3/") + TQ3_VERSION;
}

HttpResponse httpGet(const std::string& url, const HttpOptions& options) {
    EasyHandle handle;
    if (!handle.curl) return failedStart();
    curl_easy_setopt(handle.curl, CURLOPT_HTTPGET, 1L);
    // Without an origin, libcurl follows up to 5 redirects to any http or https server.
    if (options.redirectsWithin.empty()) return perform(handle.curl, url, options);
    // Redirects are followed here, each target judged before any request goes there.
    std::string target = url;
    for (int redirects = 0;; ++redirects) {
        // Redirect following is off, so libcurl reports the Location without sending a request to
        // it.
        HttpResponse response = perform(handle.curl, target, options, false);
        char* location = nullptr;
        // Failures, non-3xx answers and a 3xx without a Location, such as a 304, are returned as
        // they came.
        if (!response.answered() || response.status < 300 || response.status > 399 ||
            curl_easy_getinfo(handle.curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            !location)
            return response;
        HttpResponse refused;
        refused.failure = HttpFailure::other;
        // A target on the same origin is followed, and so is the https form of an http origin.
        if (!onServer(location, options.redirectsWithin)) {
            const std::string origin = urlOrigin(location);
            refused.error = "redirected to another server (" +
                            (origin.empty() ? shownUrl(location) : origin) +
                            "); not followed, so nothing sent goes there";
            return refused;
        }
        // redirects counts the redirects already followed, so five are followed and a sixth is
        // refused.
        if (redirects == 5) {
            refused.error = "more than 5 redirects; not followed";
            return refused;
        }
        // The handle is reused: HTTPGET stays set, and perform sets every other option again.
        target = location;
    }
}

HttpResponse httpPostForm(const std::string& url, const FormFields& fields,
                          const HttpOptions& options) {
    EasyHandle handle;
    if (!handle.curl) return failedStart();
    const std::string body = formEncoded(fields);
    curl_easy_setopt(handle.curl, CURLOPT_POST, 1L);
    // The POST fields are not copied, so body must live until perform returns, which it does as a
    // local. Giving the size also avoids relying on a terminating NUL.
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
    // Keeps the method as POST after a 301, 302 or 303, where it would otherwise switch to GET.
    curl_easy_setopt(handle.curl, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    return perform(handle.curl, url, options);
}

std::string nextLinkOf(const HttpResponse& response) {
    const auto found = response.headers.find("link");
    if (found == response.headers.end()) return {};
    // <a>; rel="prev", <b>; rel="next last": each link, then its parameters up to a comma.
    const std::string& value = found->second;
    // For `<a>; rel="prev", <b>; rel="next last"`: at <b> the parameters are `; rel="next last"`,
    // the relations up to ';' or ',' are "next last", quotes become spaces, and the padded search
    // finds " next ", so the result is "b". A value such as "nextpage" does not match.
    for (auto open = value.find('<'); open != std::string::npos; open = value.find('<', open)) {
        const auto close = value.find('>', open);
        if (close == std::string::npos) return {};
        // A link's parameters run to the next '<' or to the end of the header.
        const auto end = std::min(value.find('<', close), value.size());
        std::string params = value.substr(close + 1, end - close - 1);
        for (char& c : params)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const auto rel = params.find("rel="); rel != std::string::npos) {
            std::string relations = params.substr(rel + 4);
            relations = relations.substr(0, relations.find_first_of(";,"));
            std::replace(relations.begin(), relations.end(), '"', ' ');
            if ((" " + relations + " ").find(" next ") != std::string::npos)
                return value.substr(open + 1, close - open - 1);
        }
        // The next search starts at this link's '>'.
        open = close;
    }
    return {};
}

std::string byteCountText(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
    // Only exact multiples get a unit: 67108864 gives "64 MiB", 65536 gives "64 KiB", and 1536
    // gives "1536 bytes".
    if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string formEncoded(const FormFields& fields) {
    // curl_easy_escape is called here without a handle, so the global initialisation has to run
    // first.
    initialiseCurlOnce();
    std::string text;
    for (const auto& [name, value] : fields) {
        if (!text.empty()) text += '&';
        for (const std::string* part : {&name, &value}) {
            char* escaped = curl_easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
            // A name or value whose escaping fails is left empty, but its '=' and '&' are still
            // written.
            if (escaped) text += escaped;
            curl_free(escaped);
            if (part == &name) text += '=';
        }
    }
    return text;
}

long retryAfterSeconds(const HttpResponse& response) {
    const auto found = response.headers.find("retry-after");
    if (found == response.headers.end() || found->second.empty()) return -1;
    const std::string& value = found->second;
    // A leading digit means seconds. stol reads the leading digits, so "120" gives 120, and a
    // value out of long's range gives −1.
    if (std::isdigit(static_cast<unsigned char>(value.front()))) {
        try {
            return std::stol(value);
        } catch (...) {
            return -1;
        }
    }
    // Otherwise the value is read as an HTTP date. An unreadable date gives −1, and a date already
    // past gives 0.
    const time_t at = curl_getdate(value.c_str(), nullptr);
    if (at < 0) return -1;
    const long wait = static_cast<long>(at - std::time(nullptr));
    return wait < 0 ? 0 : wait;
}

} // namespace tq3
