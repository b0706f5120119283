#pragma once
// tq3-cli predict, and the predicted passes archive passes --tle sets beside the heard ones.

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "app/cli_options.h"
#include "orbit/sgp4.h"

namespace tq3 {

// The orbit of the satellite the options name (--norad, else the only set) in options.tlePath,
// with the file's faults and an age warning for [fromMs, toMs] said on err; none, said on err,
// when no usable set is there.
std::optional<Sgp4> readOrbit(const CliOptions& options, std::int64_t fromMs, std::int64_t toMs,
                              std::ostream& err);

// Runs "tq3-cli predict"; returns the exit status.
int runPredict(const CliOptions& options, std::ostream& out, std::ostream& err);

} // namespace tq3
