#include "app/cli_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <set>
#include <thread>

#include "archive/archive.h"
#include "decoding/date_time.h"
#include "network/http_client.h"
#include "network/url_text.h"
#include "pacing/backoff.h"
#include "sources/input_files.h"
#include "sources/satnogs_json.h"

namespace tq3 {

namespace {
// Writes lines to err with the token (when any) blotted out: a server may echo what it got.
class Reporter {
public:
    Reporter(std::ostream& err, const std::string& token) : m_err(err), m_token(token) {}
    void say(std::string text) const {
        if (m_token.size() >= 4) text = blottedOut(std::move(text), m_token);
        m_err << "tq3-cli: " << text << '\n';
    }

private:
    std::ostream& m_err;
    const std::string& m_token;
};

// The next page's URL: a link on the API's own server (or the same host over https), resolved
// when it is a path; empty and why otherwise. The token goes with every request, so it never
// follows a link to another server or from https down to http.
std::string nextPageUrl(const std::string& link, const std::string& apiOrigin, std::string& why) {
    if (link.starts_with("/")) return apiOrigin + link;
    const std::string origin = urlOrigin(link);
    if (origin == apiOrigin) return link;
    if (apiOrigin.starts_with("http://") && origin == "https://" + apiOrigin.substr(7)) return link;
    why = "links to another server (" + (origin.empty() ? shownUrl(link) : origin) +
          "); the token is never sent there, so fetching stops here";
    return {};
}

// The token from the file, or from the environment; the first line, blanks around it dropped.
// False with why when the file cannot be read or the token holds what no token holds.
bool readToken(const std::string& tokenFile, std::string& token, std::string& why) {
    if (!tokenFile.empty()) {
        const FileBytes file = readFileBytes(tokenFile, StreamInputs::waited);
        if (!file.ok()) {
            why = tokenFile + ": " + file.error;
            return false;
        }
        token.assign(reinterpret_cast<const char*>(file.bytes().data()), file.bytes().size());
    } else if (const char* value = std::getenv(kSatnogsTokenVariable)) {
        token = value;
    }
    if (const auto lineEnd = token.find_first_of("\r\n"); lineEnd != std::string::npos)
        token.resize(lineEnd);
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (!token.empty() && blank(static_cast<unsigned char>(token.back())))
        token.pop_back();
    token.erase(token.begin(), std::find_if_not(token.begin(), token.end(), [&](char c) {
                    return blank(static_cast<unsigned char>(c));
                }));
    // A token goes into a request header: anything but visible ASCII could forge another one.
    const bool visible = std::all_of(token.begin(), token.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (!visible) {
        why = std::string("the API token ") +
              (tokenFile.empty() ? std::string("in ") + kSatnogsTokenVariable : "in " + tokenFile) +
              " holds blanks or characters outside visible ASCII; no token does";
        token.clear();
        return false;
    }
    return true;
}

// The text of a refusal: the API's "detail", else the start of the body.
std::string reasonOf(const HttpResponse& response) {
    std::string body = response.body.substr(0, 200);
    if (const auto detail = body.find("\"detail\""); detail != std::string::npos) {
        const auto open = body.find('"', body.find(':', detail) + 1);
        const auto close = open == std::string::npos ? open : body.find('"', open + 1);
        if (close != std::string::npos) body = body.substr(open + 1, close - open - 1);
    }
    std::string reason;
    for (const char c : body)
        reason += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    return "HTTP " + std::to_string(response.status) + (reason.empty() ? "" : ": " + reason);
}

// Collects a page's telemetry frames for the archive, each with its reception's source.
class PageSink : public SourceSink {
public:
    PageSink(const Reporter& reporter, int page) : m_reporter(reporter), m_page(page) {
        receptions().add(
            [this](const Reception& reception) { frames.push_back(archiveFrameOf(reception)); });
    }
    void inputWarning(std::string_view text) override {
        m_reporter.say("page " + std::to_string(m_page) + ": " + std::string(text));
    }
    std::vector<ArchiveFrame> frames;

private:
    const Reporter& m_reporter;
    int m_page;
};

// "10 s", "1.5 s", "250 ms": a wait for messages.
std::string waitText(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    if (ms < 1000) return std::to_string(ms) + " ms";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

// GETs url, waiting out 429 and 503 answers as they ask and a missing answer (the server or
// the network away for a moment) like a 503 that names no wait; at most pacing.waitsPerPage
// waits.
HttpResponse getPage(const std::string& url, const HttpOptions& options, int page,
                     const FetchPacing& pacing, const Reporter& reporter, bool quiet) {
    // The same wait each time (the DB's throttle is per minute, doubling gains nothing); an
    // asked wait of 0 or in the past still waits the floor.
    const auto floor = std::min<std::chrono::milliseconds>(std::chrono::seconds(1),
                                                           pacing.waitWithoutRetryAfter);
    Backoff retry({pacing.waitWithoutRetryAfter, pacing.waitWithoutRetryAfter, floor,
                   pacing.longestWait});
    for (int waits = 0;; ++waits) {
        HttpResponse response = httpGet(url, options);
        const bool away = response.failure == HttpFailure::noAnswer;
        const bool busy = response.answered() && (response.status == 429 || response.status == 503);
        if ((!away && !busy) || waits == pacing.waitsPerPage) return response;
        const auto wait = retry.next(askedWait(busy ? retryAfterSeconds(response) : -1));
        if (!quiet)
            reporter.say(
                "page " + std::to_string(page) + ": " +
                (away ? "no answer (" + response.error + ")"
                      : "the server asks to wait (HTTP " + std::to_string(response.status) + ")") +
                "; trying again in " + waitText(wait));
        std::this_thread::sleep_for(wait);
    }
}

// The newest reception from the DB the archive holds (UTC ms), or kNoInstant.
std::int64_t newestFetched(ArchiveReader& archive, std::string& error) {
    std::vector<SourceReceptions> sources;
    if (!archive.listSources(sources, error)) return kNoInstant;
    std::int64_t newest = kNoInstant;
    for (const auto& source : sources)
        if (source.source.starts_with(kSatnogsDbSourcePrefix) && source.lastMs != kNoInstant)
            newest = std::max(newest, source.lastMs);
    return newest;
}
} // namespace

int runFetchCommand(const CliOptions& options, std::ostream& err, const FetchPacing& pacing) {
    std::string token, why;
    const Reporter reporter(err, token);
    if (!readToken(options.tokenFile, token, why)) {
        reporter.say(why + " (try 'tq3-cli fetch --help')");
        return 2;
    }
    const bool quiet = options.verbosity < 0;
    const std::string api = options.apiUrl.empty() ? kSatnogsDbTelemetryApi : options.apiUrl;
    const std::string apiOrigin = urlOrigin(api);
    if (apiOrigin.empty()) {
        reporter.say("--api " + shownUrl(api) + " names no server (try 'tq3-cli fetch --help')");
        return 2;
    }

    std::string error;
    const auto archive = openArchive(options.archiveLocation, error, ArchiveUse::shared);
    if (!archive) {
        reporter.say(error);
        return 1;
    }
    std::int64_t since = options.sinceMs;
    if (since == INT64_MIN) {
        // Resumes at the newest fetched reception: the DB's start is inclusive, and receptions
        // archived already are never archived twice.
        since = newestFetched(*archive, error);
        if (!error.empty()) {
            reporter.say(shownUrl(options.archiveLocation) + ": " + error);
            return 1;
        }
        if (since != kNoInstant && !quiet)
            reporter.say("resuming at " + isoUtcText(since) + ", the newest reception fetched");
    }
    FormFields query{{"satellite", options.noradId}};
    if (since != kNoInstant) query.push_back({"start", isoUtcText(since)});
    std::string url = api + (api.find('?') == std::string::npos ? "?" : "&") + formEncoded(query);

    HttpOptions http;
    if (!token.empty()) http.headers.push_back("Authorization: Token " + token);
    http.headers.push_back("Accept: application/json");
    http.maxBodyBytes = pacing.maxPageBytes;

    AddResult totals;
    std::int64_t receptions = 0, skipped = 0;
    int pages = 0;
    bool failed = false;
    std::set<std::string> visited;
    for (int page = 1; !url.empty(); ++page) {
        visited.insert(url);
        if (options.verbosity > 0)
            reporter.say("page " + std::to_string(page) + ": " + shownUrl(url));
        const HttpResponse response = getPage(url, http, page, pacing, reporter, quiet);
        const std::string where = "page " + std::to_string(page) + " (" + shownUrl(url) + ")";
        if (!response.answered()) {
            reporter.say(where + ": " + response.error);
            failed = true;
            break;
        }
        if (response.status == 401 || response.status == 403) {
            reporter.say(where + ": the server refused " +
                         (token.empty() ? std::string("a request without a token (give one with "
                                                      "--token-file or ") +
                                              kSatnogsTokenVariable + ")"
                                        : std::string("the token")) +
                         " (" + reasonOf(response) + ")");
            failed = true;
            break;
        }
        if (response.status < 200 || response.status > 299) {
            reporter.say(where + ": " + reasonOf(response));
            failed = true;
            break;
        }
        TelemetryState state(1);
        PageSink sink(reporter, page);
        const std::span body(reinterpret_cast<const std::uint8_t*>(response.body.data()),
                             response.body.size());
        const SatnogsJsonPage read = readSatnogsJson(body, state, sink);
        skipped += read.summary.skipped;
        if (!read.ok()) {
            // Without the page, its link to the next one is unknown too.
            reporter.say(where + ": " + read.error + "; the page is skipped and fetching stops");
            failed = true;
            break;
        }
        const AddResult added = sink.frames.empty() ? AddResult{} : archive->add(sink.frames);
        if (!added.error.empty()) {
            reporter.say(shownUrl(options.archiveLocation) + ": " + added.error);
            failed = true;
            break;
        }
        ++pages;
        receptions += read.summary.framesRead;
        totals.added += added.added;
        totals.repeats += added.repeats;
        if (!quiet)
            reporter.say("page " + std::to_string(page) + ": " +
                         std::to_string(read.summary.framesRead) + " receptions, " +
                         std::to_string(sink.frames.size()) +
                         " telemetry frames: " + std::to_string(added.added) + " new, " +
                         std::to_string(added.repeats) + " repeats" +
                         (read.summary.skipped
                              ? ", " + std::to_string(read.summary.skipped) + " malformed skipped"
                              : std::string()));
        url.clear();
        if (read.next.empty()) break;
        url = nextPageUrl(read.next, apiOrigin, why);
        if (url.empty()) {
            reporter.say(where + ": the next page " + why);
            failed = true;
        } else if (visited.count(url) != 0) {
            reporter.say(where + ": the next page is one fetched already; fetching stops here");
            failed = true;
            url.clear();
        }
    }
    const AddResult finished = archive->finishWrites(totals);
    if (!finished.error.empty()) {
        reporter.say(shownUrl(options.archiveLocation) + ": " + finished.error);
        failed = true;
    }
    reporter.say(std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") +
                 std::to_string(receptions) + " receptions: " + std::to_string(finished.added) +
                 " new transmissions, " + std::to_string(finished.repeats) + " repeats" +
                 (skipped ? ", " + std::to_string(skipped) + " malformed receptions skipped"
                          : std::string()) +
                 (failed ? "; stopped at a failed page (the pages before it are archived)" : ""));
    return failed ? 1 : 0;
}

} // namespace tq3
