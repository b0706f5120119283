#pragma once
// tq3-cli tle update: the satellite's current element set, fetched and kept where predictions
// read it.

#include <iosfwd>
#include <string>

#include "app/cli_options.h"

namespace tq3 {

// The public GP service's element set of satellite noradId, in the two-line text form.
std::string defaultElementSetUrl(const std::string& noradId);

// Runs "tq3-cli tle update" as options say; returns the exit status. The kept set's epoch and
// age go to out, faults and the age warning to err.
int runTleUpdate(const CliOptions& options, std::ostream& out, std::ostream& err);

} // namespace tq3
