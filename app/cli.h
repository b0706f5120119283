#pragma once
// The command-line tool: batch export of capture files and SatNOGS exports.

#include <iosfwd>
#include <string>
#include <vector>

namespace tq3 {

// Runs tq3-cli with args (without the program name); returns the exit status.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace tq3
