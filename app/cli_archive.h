#pragma once
// tq3-cli archive import|export: the mission archive from the command line.

#include <iosfwd>
#include <string>
#include <vector>

namespace tq3 {

// Runs "tq3-cli archive ..." with the arguments after "archive"; returns the exit status.
int runArchiveCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace tq3
