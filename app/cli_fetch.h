#pragma once
// tq3-cli fetch: the frames the SatNOGS DB holds of a satellite, page by page into the archive.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/cli_options.h"

namespace tq3 {

// The public SatNOGS DB's telemetry endpoint.
inline constexpr const char* kSatnogsDbTelemetryApi = "https://db.satnogs.org/api/telemetry/";
// The environment variable that holds the API token when no --token-file names one.
inline constexpr const char* kSatnogsTokenVariable = "TQ3_SATNOGS_TOKEN";


// Runs "tq3-cli fetch" as options say; returns the exit status. Progress and the summary go to
// err; the token never does.
int runFetchCommand(const CliOptions& options, std::ostream& err);

} // namespace tq3
