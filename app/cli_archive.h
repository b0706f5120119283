#pragma once
// tq3-cli archive import|export|passes|check: the mission archive from the command line.

#include <iosfwd>

#include "app/cli_options.h"

namespace tq3 {

// Runs "tq3-cli archive import", "export", "passes" or "check" as options say; returns the
// exit status.
int runArchiveCommand(const CliOptions& options, std::ostream& out, std::ostream& err);

} // namespace tq3
