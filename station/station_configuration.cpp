#include "station/station_configuration.h"

#include "places/user_places.h"
#include "sources/input_files.h"

namespace tq3 {

namespace {
namespace fs = std::filesystem;

bool present(const fs::path& path) {
    std::error_code failed;
    return fs::symlink_status(path, failed).type() != fs::file_type::not_found;
}

// The file to read and whether it was named (a fault to stop at) rather than found.
std::pair<std::string, bool>
configurationFile(const std::string& named, const fs::path& executableDir,
                  const UserEnvironment& env,
                  const std::function<const char*(const std::string&)>& variable) {
    if (!named.empty()) return {named, true};
    if (const char* directories = variable("CONFIGURATION_DIRECTORY");
        directories && *directories) {
        const std::string_view all(directories);
        const fs::path file = fs::path(all.substr(0, all.find(':'))) / "station.conf";
        return {present(file) ? file.string() : std::string{}, true};
    }
    if (!executableDir.empty() && present(executableDir / "conf.ini"))
        return {(executableDir / "conf.ini").string(), false};
    if (const fs::path user = userConfigDirectory(env) / "conf.ini"; present(user))
        return {user.string(), false};
    return {{}, false};
}
} // namespace

StationConfiguration
readStationConfiguration(const std::string& named, const fs::path& executableDir,
                         const UserEnvironment& env,
                         const std::function<const char*(const std::string&)>& variable) {
    StationConfiguration station;
    const auto [file, stopAtFault] = configurationFile(named, executableDir, env, variable);
    if (!file.empty()) {
        const FileBytes bytes = readFileBytes(file, StreamInputs::refused);
        if (!bytes.ok()) {
            const std::string why = file + " could not be read (" + bytes.error + ")";
            if (stopAtFault) {
                station.fault = why;
                return station;
            }
            station.notice = why + ": its settings are left out";
        } else {
            station.file = file;
            const auto text = bytes.bytes();
            station.config =
                parseConfiguration({reinterpret_cast<const char*>(text.data()), text.size()}, file);
        }
    }
    readEnvironmentSettings(station.config, variable);
    return station;
}

} // namespace tq3
