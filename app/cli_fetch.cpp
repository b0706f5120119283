#include "app/cli_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <sys/stat.h>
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
        text = blottedOut(std::move(text), m_token); // however short: a secret is a secret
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
    if (link.starts_with("/") && !link.starts_with("//")) return apiOrigin + link;
    if (onServer(link, apiOrigin)) return link;
    const std::string origin = urlOrigin(link);
    why = "links to another server (" + (origin.empty() ? shownUrl(link) : origin) +
          "); the token is never sent there, so fetching stops here";
    return {};
}

// Why a token file's permissions put its token at risk: a refusal when others may change it
// (they could swap in a token of theirs), else a warning when others may read it; both empty
// when it is the owner's alone.
void tokenFileRisk(const std::string& path, std::string& refusal, std::string& warning) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) return; // reading it says why
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "the token file " + path +
                  " may be changed by group or others; it is not used (run 'chmod go-w " + path +
                  "', or 'chmod 600 " + path + "' to keep it yours alone)";
    else if ((file.st_mode & (S_IRGRP | S_IROTH)) != 0)
        warning = "the token file " + path +
                  " may be read by group or others, and the token with it (run 'chmod 600 " + path +
                  "' to keep it yours alone)";
}

// The token from the file, or from the environment; the first line, blanks around it dropped.
// False with why when the file cannot be read or trusted, or the token holds what no token
// holds; warning when others may read the file.
bool readToken(const std::string& tokenFile, std::string& token, std::string& why,
               std::string& warning) {
    if (!tokenFile.empty()) {
        tokenFileRisk(tokenFile, why, warning);
        if (!why.empty()) return false;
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
    // A file named for the token that gives none is a mistake, never a fetch without one.
    if (!tokenFile.empty() && token.empty()) {
        why = "the token file " + tokenFile +
              " holds no token on its first line (the token goes there, alone)";
        return false;
    }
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

// The text of a refusal: the API's "detail", else the start of the body. The token is blotted
// out before the cut, so an echo of it across the cut shows none of it.
std::string reasonOf(const HttpResponse& response, const std::string& token) {
    std::string body =
        blottedOut(response.body.substr(0, 200 + token.size()), token).substr(0, 200);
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

// Keeps requests to the DB at least FetchPacing::pageInterval apart.
class Pacer {
public:
    explicit Pacer(std::chrono::milliseconds interval) : m_interval(interval) {}
    void waitTurn() {
        if (m_last) std::this_thread::sleep_until(*m_last + m_interval);
        m_last = std::chrono::steady_clock::now();
    }

private:
    std::chrono::milliseconds m_interval;
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

// GETs url at the pace, waiting out 429 and 503 answers as they ask and a missing answer (the
// server or the network away for a moment) like a 503 that names no wait; at most
// pacing.waitsPerPage waits. A 429 that names no wait is handed back at once: the DB's daily
// throttle answers so, and waiting minutes would not lift it.
HttpResponse getPage(const std::string& url, const HttpOptions& options, int page,
                     const FetchPacing& pacing, Pacer& pacer, const Reporter& reporter,
                     bool quiet) {
    // The same wait each time (the DB's throttle is per minute, doubling gains nothing); an
    // asked wait of 0 or in the past still waits the floor.
    const auto floor = std::min<std::chrono::milliseconds>(std::chrono::seconds(1),
                                                           pacing.waitWithoutRetryAfter);
    Backoff retry({pacing.waitWithoutRetryAfter, pacing.waitWithoutRetryAfter, floor,
                   pacing.longestWait});
    for (int waits = 0;; ++waits) {
        pacer.waitTurn();
        HttpResponse response = httpGet(url, options);
        const bool away = response.failure == HttpFailure::noAnswer;
        const bool busy = response.answered() && (response.status == 429 || response.status == 503);
        const long asked = busy ? retryAfterSeconds(response) : -1;
        if ((!away && !busy) || waits == pacing.waitsPerPage) return response;
        if (response.status == 429 && asked < 0) return response;
        const auto wait = retry.next(askedWait(asked));
        if (!quiet)
            reporter.say(
                "page " + std::to_string(page) + ": " +
                (away ? "no answer (" + response.error + ")"
                      : "the server asks to wait (HTTP " + std::to_string(response.status) + ")") +
                "; trying again in " + waitText(wait));
        std::this_thread::sleep_for(wait);
    }
}

// "2022-02-05T10:03:00Z", or "the beginning" for kNoInstant.
std::string startText(std::int64_t ms) {
    return ms == kNoInstant ? "the beginning" : isoUtcText(ms);
}

// Where a run without --since starts, and why (for the message): below what a completed run
// read by the overlap, or where a run that did not complete started, whichever is earlier;
// the beginning when no run was recorded.
std::int64_t resumePoint(const FetchMark& mark, std::chrono::milliseconds overlap,
                         std::string& why) {
    const std::int64_t belowDone =
        mark.doneUntilMs == kNoInstant ? INT64_MAX : mark.doneUntilMs - overlap.count();
    const std::int64_t hours = overlap.count() / 3'600'000;
    if (mark.pendingFromMs && *mark.pendingFromMs <= belowDone) {
        why = "where a fetch that did not complete began";
        return *mark.pendingFromMs;
    }
    if (mark.doneUntilMs != kNoInstant) {
        why = std::to_string(hours) + " h below the fetch mark " + isoUtcText(mark.doneUntilMs) +
              " (receptions reach the DB late)";
        return belowDone;
    }
    why = "as no fetch of this satellite from this API completed yet";
    return kNoInstant;
}
} // namespace

int runFetchCommand(const CliOptions& options, std::ostream& err, const FetchPacing& pacing) {
    std::string token, why, warning;
    const Reporter reporter(err, token);
    if (!readToken(options.tokenFile, token, why, warning)) {
        reporter.say(why + " (try 'tq3-cli fetch --help')");
        return 2;
    }
    if (!warning.empty()) reporter.say(warning);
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
    const auto archiveFailed = [&](const std::string& what) {
        reporter.say(shownUrl(options.archiveLocation) + ": " + what);
        return 1;
    };
    const std::string apiKey = serverKey(api);
    FetchMark mark;
    if (!archive->readFetchMark(apiKey, options.noradId, mark, error)) return archiveFailed(error);
    const FetchMark markBefore = mark;
    const std::int64_t resume = resumePoint(mark, pacing.overlap, why);
    std::int64_t start = options.sinceMs;
    if (start == INT64_MIN) {
        start = resume;
        if (!quiet)
            reporter.say((start == kNoInstant ? "reading from the beginning, "
                                              : "resuming at " + isoUtcText(start) + ", ") +
                         why);
    }
    // Until the run completes, the next one starts here again: the pages come newest first,
    // so what a broken run missed lies below what it got.
    mark.pendingFromMs = std::min(mark.pendingFromMs.value_or(start), start);
    if (!archive->writeFetchMark(apiKey, options.noradId, mark, error)) return archiveFailed(error);

    FormFields query{{"satellite", options.noradId}};
    if (start != kNoInstant) query.push_back({"start", isoUtcText(start)});
    if (options.untilMs != INT64_MAX) query.push_back({"end", isoUtcText(options.untilMs)});
    std::string url = api + (api.find('?') == std::string::npos ? "?" : "&") + formEncoded(query);

    HttpOptions http;
    if (!token.empty()) http.headers.push_back("Authorization: Token " + token);
    http.headers.push_back("Accept: application/json");
    http.maxBodyBytes = pacing.maxPageBytes;
    http.redirectsWithin = apiOrigin;
    Pacer pacer(pacing.pageInterval);

    // The newest reception read that may move the mark, and the newest one dated too late to.
    const std::int64_t horizon = wallClockMs() + pacing.futureMargin.count();
    std::int64_t newest = kNoInstant, future = kNoInstant;
    AddResult totals;
    std::int64_t receptions = 0, skipped = 0;
    int pages = 0;
    bool failed = false, bounded = false;
    std::set<std::string> visited;
    for (int page = 1; !url.empty(); ++page) {
        if (options.maxPages > 0 && pages == options.maxPages) {
            bounded = true;
            break;
        }
        visited.insert(url);
        if (options.verbosity > 0)
            reporter.say("page " + std::to_string(page) + ": " + shownUrl(url));
        const HttpResponse response = getPage(url, http, page, pacing, pacer, reporter, quiet);
        const std::string where = "page " + std::to_string(page) + " (" + shownUrl(url) + ")";
        if (!response.answered()) {
            reporter.say(where + ": " + response.error);
            failed = true;
            break;
        }
        if (response.status == 429) {
            reporter.say(where + ": the server throttles reads (" + reasonOf(response, token) +
                         ") and names no time to wait; the DB throttles some satellites to one "
                         "read a day, so fetching stops here: run it again later");
            failed = true;
            break;
        }
        if (response.status == 401 || response.status == 403) {
            reporter.say(where + ": the server refused " +
                         (token.empty() ? std::string("a request without a token (give one with "
                                                      "--token-file or ") +
                                              kSatnogsTokenVariable + ")"
                                        : std::string("the token")) +
                         " (" + reasonOf(response, token) + ")");
            failed = true;
            break;
        }
        if (response.status < 200 || response.status > 299) {
            reporter.say(where + ": " + reasonOf(response, token));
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
        for (const ArchiveFrame& frame : sink.frames) {
            if (frame.instantMs > horizon)
                future = std::max(future, frame.instantMs);
            else if (frame.instantMs <= options.untilMs)
                newest = std::max(newest, frame.instantMs);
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
        // An older or self-hosted DB sends a bare list, its next page in the Link header only.
        const std::string next = read.next.empty() ? nextLinkOf(response) : read.next;
        if (next.empty()) break;
        url = nextPageUrl(next, apiOrigin, why);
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

    // The mark moves only when every page down to the start was read.
    std::string markText;
    if (future != kNoInstant)
        reporter.say("a reception dated " + isoUtcText(future) +
                     " is in the future; it never moves the fetch mark");
    if (failed || bounded) {
        markText = "the fetch mark stays; the next run reads again from " + startText(start);
    } else if (start > resume && markBefore != FetchMark{}) {
        // --since later than where runs resume: what lies between was not read.
        mark = markBefore;
        markText = "the fetch mark stays, as --since is later than where fetches resume (" +
                   startText(resume) + ")";
    } else {
        mark.doneUntilMs = std::max(mark.doneUntilMs, newest);
        mark.pendingFromMs.reset();
        markText = mark.doneUntilMs == kNoInstant
                       ? "no reception moved the fetch mark; the next run reads from the "
                         "beginning again"
                       : "the fetch mark is at " + isoUtcText(mark.doneUntilMs);
    }
    // A broken run leaves the mark as it wrote it at its start.
    bool markLost = false;
    if (!failed && !bounded && !archive->writeFetchMark(apiKey, options.noradId, mark, error)) {
        markText = "the fetch mark could not be moved (" + error +
                   "); the next run reads again from " + startText(start);
        markLost = true;
    }
    reporter.say(std::to_string(pages) + (pages == 1 ? " page, " : " pages, ") +
                 std::to_string(receptions) + " receptions: " + std::to_string(finished.added) +
                 " new transmissions, " + std::to_string(finished.repeats) + " repeats" +
                 (skipped ? ", " + std::to_string(skipped) + " malformed receptions skipped"
                          : std::string()) +
                 (failed ? "; stopped at a failed page (the pages before it are archived)" : "") +
                 (bounded
                      ? "; stopped after " + std::to_string(options.maxPages) +
                            (options.maxPages == 1 ? " page (--max-pages)" : " pages (--max-pages)")
                      : ""));
    reporter.say(markText);
    return failed || markLost ? 1 : 0;
}

} // namespace tq3
