#pragma once
// Which configuration keys each tq3-cli command reads, the option each one stands for, and
// how the command line, the environment and the file are layered.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/cli_options.h"

namespace tq3 {

struct Configuration;

// What the configuration gave one command line.
struct ConfigurationUse {
    std::vector<std::string> refusals; // a setting the command reads could not be taken
    std::vector<std::string> warnings; // settings not taken that the command does not read
    std::set<std::string> filled;      // the options filled from it ("--db")
};

// Fills the options o.command reads from config where the command line left them out;
// given(option) tells whether it named one ("--live": with an endpoint). A key that stands
// for the link is read only by --live without an endpoint, the station's fields only with
// uploads on.
ConfigurationUse useConfiguration(const Configuration& config, CliOptions& o,
                                  const std::function<bool(const std::string&)>& given);

// The keys a command reads, for its help: "ARCHIVE (--db), LIMITS (--limits)"; empty: none.
std::string configurationKeysText(CliOptions::Command command);

// The help's paragraph: where the configuration is found, how it is layered, and each key with
// its option and the commands that read it.
std::string configurationHelp();

} // namespace tq3
