#pragma once
// tq3-cli fetch: the frames the SatNOGS DB holds of a satellite, page by page into the archive.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/cli_options.h"

namespace tq3 {

// The public SatNOGS DB's telemetry endpoint.
inline constexpr const char* kSatnogsDbTelemetryApi = "https://db.satnogs.org/api/telemetry/";
// The environment variable that holds the API token when no --token-file names one.
inline constexpr const char* kSatnogsTokenVariable = "TQ3_SATNOGS_TOKEN";

// How fetch waits for a server that is away or busy, and how much of a page it reads.
struct FetchPacing {
    // A page that got no answer (refused, reset, timed out) or a 429/503 naming no wait is
    // tried again after this.
    std::chrono::milliseconds waitWithoutRetryAfter{10'000};
    std::chrono::milliseconds longestWait{120'000}; // a Retry-After beyond this is cut to it
    int waitsPerPage = 5; // waits per page at most; then the page has failed
    std::size_t maxPageBytes = std::size_t{64} << 20; // a larger page is not read
    // Requests start at least this far apart: the DB's published rate for telemetry reads is
    // 6 a minute, and a faster fetch earns a 429 for most pages.
    std::chrono::milliseconds pageInterval{10'000};
    // A run re-reads this far below the fetch mark: receptions reach the DB late, with older
    // times, and those archived already are repeats that cost nothing.
    std::chrono::milliseconds overlap{std::chrono::hours(48)};
    // A reception dated later than now by more than this never moves the fetch mark.
    std::chrono::milliseconds futureMargin{std::chrono::minutes(10)};
};

// Runs "tq3-cli fetch" as options say; returns the exit status. Progress and the summary go to
// err; the token never does.
int runFetchCommand(const CliOptions& options, std::ostream& err, const FetchPacing& pacing = {});

} // namespace tq3
