#pragma once
// The configuration tq3-cli reads: a station's file named on its command line or by systemd,
// else the desktop user's conf.ini, with TQ3_<KEY> environment variables over it.

#include <filesystem>
#include <functional>
#include <string>

#include "station/configuration.h"

namespace tq3 {

struct UserEnvironment;

struct StationConfiguration {
    std::string file;     // the file read; empty: none (the environment alone)
    Configuration config; // the file's settings with the environment's over them
    std::string fault;    // why the named file could not be read; nothing else is then read
    std::string notice;   // why the user's conf.ini could not be read (its settings left out)
};

// Reads named (--config FILE) when given, else $CONFIGURATION_DIRECTORY/station.conf (the
// first folder systemd names) when it is there, else conf.ini where the window finds it
// (beside the executable, else in the user's configuration folder) when it is there; nothing
// is ever made. Only a regular file is read. variable: an environment variable's value, or
// null.
StationConfiguration
readStationConfiguration(const std::string& named, const std::filesystem::path& executableDir,
                         const UserEnvironment& env,
                         const std::function<const char*(const std::string&)>& variable);

} // namespace tq3
