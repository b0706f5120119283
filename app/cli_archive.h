#pragma once
// tq3-cli archive import|export: the mission archive from the command line.

#include <iosfwd>

#include "app/cli_options.h"

namespace tq3 {

// Runs "tq3-cli archive import" or "archive export" as options say; returns the exit status.
int runArchiveCommand(const CliOptions& options, std::ostream& out, std::ostream& err);

} // namespace tq3
