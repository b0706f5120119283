#pragma once
// tq3-cli archive import|export|passes|check: the mission archive from the command line.

#include <iosfwd>
#include <string>

#include "app/cli_options.h"

namespace tq3 {

// Runs "tq3-cli archive import", "export", "passes" or "check" as options say; returns the
// exit status.
int runArchiveCommand(const CliOptions& options, std::ostream& out, std::ostream& err);

// Writes text to out (outputPath empty) or to outputPath, replaced whole; 0, else 1 with the
// failure said on err.
int writeWhole(const std::string& text, const std::string& outputPath, std::ostream& out,
               std::ostream& err);

} // namespace tq3
