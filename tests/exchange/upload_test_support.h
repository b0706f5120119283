#pragma once
// What the upload tests share: the form a SiDS server received, read back.

#include <map>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "tests/http_server.h"
#include "tests/test_bytes.h"

namespace tq3::test {

// The fields of an application/x-www-form-urlencoded body.
inline std::map<std::string, std::string> formOf(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at <= body.size()) {
        const std::size_t end = std::min(body.find('&', at), body.size());
        const std::string pair = body.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        const auto decode = [](const std::string& text) {
            int length = 0;
            char* plain =
                curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
            std::string out(plain, static_cast<std::size_t>(length));
            curl_free(plain);
            return out;
        };
        if (equals != std::string::npos)
            fields[decode(pair.substr(0, equals))] = decode(pair.substr(equals + 1));
        at = end + 1;
    }
    return fields;
}

// "frame" of each POST the server accepted (answered 2xx), in order; kept by the handler.
struct AcceptedFrames {
    std::mutex mutex;
    std::vector<std::map<std::string, std::string>> forms;
    void add(const HttpRequest& request) {
        std::lock_guard lock(mutex);
        forms.push_back(formOf(request.body));
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return forms.size();
    }
    std::map<std::string, int> countByFrame() {
        std::lock_guard lock(mutex);
        std::map<std::string, int> counts;
        for (const auto& form : forms)
            ++counts[form.at("frame")];
        return counts;
    }
};

} // namespace tq3::test
