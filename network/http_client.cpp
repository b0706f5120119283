#include "network/http_client.h"

#include <cctype>
#include <ctime>
#include <curl/curl.h>
#include <mutex>

namespace tq3 {
namespace {

void initialiseCurlOnce() {
    static std::once_flag once; // curl_global_init is not thread-safe; every later call is
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// Keeps the headers of the last response only (a redirect starts a new set).
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* target) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) headers.clear();
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t start = line.find_first_not_of(" \t", colon + 1);
        std::size_t end = line.find_last_not_of(" \t\r\n");
        headers[name] = start == std::string::npos || end < start
                            ? std::string()
                            : line.substr(start, end - start + 1);
    }
    return size * count;
}

HttpResponse perform(CURL* curl, const std::string& url, const HttpOptions& options) {
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const std::string& header : options.headers)
        headers = curl_slist_append(headers, header.c_str());
    const std::string agent = userAgent();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // threads: no SIGALRM for name lookups
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, ""); // whatever libcurl can decode
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else {
        response.error = errorText[0] ? errorText : curl_easy_strerror(result);
        response.status = 0;
    }
    curl_slist_free_all(headers);
    return response;
}

struct EasyHandle {
    CURL* curl;
    EasyHandle() : curl((initialiseCurlOnce(), curl_easy_init())) {}
    ~EasyHandle() { curl_easy_cleanup(curl); }
};

HttpResponse failedStart() {
    HttpResponse response;
    response.error = "cannot start an HTTP transfer";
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
    return perform(handle.curl, url, options);
}

HttpResponse httpPostForm(const std::string& url, const FormFields& fields,
                          const HttpOptions& options) {
    EasyHandle handle;
    if (!handle.curl) return failedStart();
    const std::string body = formEncoded(fields);
    curl_easy_setopt(handle.curl, CURLOPT_POST, 1L);
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle.curl, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
    return perform(handle.curl, url, options);
}

std::string formEncoded(const FormFields& fields) {
    initialiseCurlOnce();
    std::string text;
    for (const auto& [name, value] : fields) {
        if (!text.empty()) text += '&';
        for (const std::string* part : {&name, &value}) {
            char* escaped = curl_easy_escape(nullptr, part->data(), static_cast<int>(part->size()));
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
    if (std::isdigit(static_cast<unsigned char>(value.front()))) {
        try {
            return std::stol(value);
        } catch (...) {
            return -1;
        }
    }
    const time_t at = curl_getdate(value.c_str(), nullptr);
    if (at < 0) return -1;
    const long wait = static_cast<long>(at - std::time(nullptr));
    return wait < 0 ? 0 : wait;
}

} // namespace tq3
