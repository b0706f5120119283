/*
 * Fetches one satellite's current element set over HTTP and keeps it where predictions read it.
 * runTleUpdate takes the given URL or the default service URL for the NORAD id, and GETs it with a
 * size cap. It parses the answer, picks the set with that id and writes it atomically under the
 * state or user directory. It then reports the epoch and age on out, and staleness or an SGP4
 * refusal as warnings on err. Every failure up to the write returns 1 and says the earlier kept
 * set stays; warnings after the write still return 0.
 */
#include "app/cli_tle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "decoding/date_time.h"
#include "network/http_client.h"
#include "network/url_text.h"
#include "orbit/sgp4.h"
#include "output/atomic_file.h"
#include "places/user_places.h"

namespace tq3 {

namespace {

// An answer larger than this is no element set file worth reading (a whole catalogue is 5 MB).
constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// The set as it is kept: its title when it has one, then its two lines.
std::string keptText(const TwoLineElements& set) {
    std::string text;
    if (!set.name.empty()) text += set.name + "\n";
    return text + set.line1 + "\n" + set.line2 + "\n";
}

std::string ageText(std::int64_t epochMs, std::int64_t nowMs) {
    // Milliseconds per day; an epoch 36 hours before now gives 1.5, printed "1.5 days old", and a
    // future epoch prints its size as "days ahead".
    const double days = static_cast<double>(nowMs - epochMs) / 86'400'000.0;
    char text[64];
    std::snprintf(text, sizeof text, days >= 0 ? "%.1f days old" : "%.1f days ahead",
                  std::fabs(days));
    return text;
}

} // namespace

std::string defaultElementSetUrl(const std::string& noradId) {
    return "https://celestrak.org/NORAD/elements/gp.php?CATNR=" + noradId + "&FORMAT=TLE";
}

int runTleUpdate(const CliOptions& options, std::ostream& out, std::ostream& err) {
    // The id as a number is matched against the parsed sets; the text form goes into the URL and
    // the messages.
    const int noradId = std::atoi(options.noradId.c_str());
    const std::string url = options.elementSetUrl.empty() ? defaultElementSetUrl(options.noradId)
                                                          : options.elementSetUrl;
    const std::string shown = shownUrl(url);
    // Every failure ends with status 1 and says that the set kept before is unchanged.
    const auto failed = [&err](const std::string& why) {
        err << "tq3-cli: " << why << "; the element set kept before stays\n";
        return 1;
    };

    HttpOptions http;
    http.maxBodyBytes = kMaxAnswerBytes;
    http.headers.push_back("Accept: text/plain");
    const HttpResponse response = httpGet(url, http);
    // answered() separates no answer at all, with its transport error, from an HTTP status other
    // than 200.
    if (!response.answered()) return failed(shown + ": " + response.error);
    if (response.status != 200)
        return failed(shown + ": answer " + std::to_string(response.status));

    const ElementSetFile file = readTwoLineElements(response.body);
    // Only the set with the requested id is kept, even when the answer holds several.
    const TwoLineElements* set = elementSetOf(file, noradId);
    if (!set) {
        std::string why = shown + " holds no element set of satellite " + options.noradId;
        // Only the first parse problem is added, as the likely reason the set is missing.
        if (!file.problems.empty()) why += " (" + file.problems.front().message + ")";
        return failed(why);
    }

    // When STATE_DIRECTORY is unset, an empty string goes to elementSetPath.
    const char* stateDirectories = std::getenv("STATE_DIRECTORY");
    const std::filesystem::path path = elementSetPath(
        UserEnvironment::fromProcess(), stateDirectories ? stateDirectories : "", noradId);
    // The parent directories are made before the write, which would otherwise fail on a first run.
    if (const std::string why = makeDirectories(path.parent_path()); !why.empty())
        return failed(path.parent_path().string() + ": " + why);
    if (const std::string why = writeFileAtomically(path.string(), keptText(*set)); !why.empty())
        return failed(path.string() + ": " + why);

    const std::int64_t nowMs = wallClockMs();
    const std::string who = set->name.empty() ? "satellite " + options.noradId
                                              : set->name + " (" + options.noradId + ")";
    out << "element set of " << who << " from " << isoUtcText(set->epochMs) << ", "
        << ageText(set->epochMs, nowMs) << ", kept in " << path.string() << '\n';
    // Staleness is judged against now here, not against any prediction window.
    if (!elementSetAgeWarning(*set, nowMs).empty())
        err << "tq3-cli: warning: the newest element set " << shown << " gives is more than "
            << kStaleElementSetDays << " days from now: predictions from it drift\n";
    std::string refusal;
    // The set stays kept even when SGP4 refuses it; that is only a warning and the status stays 0.
    if (!Sgp4::create(*set, refusal))
        err << "tq3-cli: warning: predictions cannot use it: " << refusal << '\n';
    return 0;
}

} // namespace tq3
