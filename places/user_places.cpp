/*
 * Works out where the programs read configuration and samples and where they write, from a
 * snapshot of the environment, the user's user-dirs.dirs and the executable's folder.
 * UserEnvironment::fromProcess gathers HOME and the XDG values, and every path function takes that
 * snapshot instead of reading the process itself. A conf.ini beside the executable wins over the
 * user's one, and limitsFilePlace repeats that same test so limits.ini sits beside the chosen
 * conf.ini. When the user's conf.ini is missing, locateConfiguration copies the sample into a
 * folder made by makeDirectories and never replaces a file that appeared meanwhile.
 */
#include "places/user_places.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "places/write_all.h"

namespace tq3 {

namespace {
namespace fs = std::filesystem;

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The base directory named by an environment value, else home/fallback. Relative values are
// invalid by the base directory rules and ignored.
fs::path baseDirectory(const std::string& value, const UserEnvironment& env, const char* fallback) {
    // Only a value starting with '/' counts: XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share, and an empty HOME falls back to the root folder.
    if (!value.empty() && value.front() == '/') return value;
    return fs::path(env.home.empty() ? "/" : env.home) / fallback;
}

fs::path configHome(const UserEnvironment& env) {
    return baseDirectory(env.configHome, env, ".config");
}

// The value of key in user-dirs.dirs text, a shell fragment of KEY="VALUE" lines whose values
// are "$HOME/..." or absolute; empty when the key is not there or its value is neither.
fs::path userDirsValue(const std::string& text, const std::string& key, const std::string& home) {
    fs::path found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line.erase(0, first);
        // Leading blanks and '#' lines are skipped, and '=' must follow the key directly, so a
        // line 'XDG_PICTURES_DIR = ...' never matches.
        if (!line.starts_with(key + "=")) continue;
        std::string raw = line.substr(key.size() + 1);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
            raw.pop_back();
        std::string value;
        // Example: XDG_PICTURES_DIR="$HOME/Bilder" is unquoted to $HOME/Bilder and becomes
        // <home>/Bilder below; an unquoted value is taken as written.
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            // Inside double quotes a backslash escapes ", \, $ and `.
            for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
                // The i + 2 bound keeps the closing quote from being taken as an escaped
                // character.
                if (raw[i] == '\\' && i + 2 < raw.size() && std::strchr("\"\\$`", raw[i + 1])) ++i;
                value += raw[i];
            }
        } else {
            value = raw;
        }
        // substr(6) drops "$HOME/"; for a bare $HOME the min keeps the index in range and the
        // result is the home folder.
        if (value == "$HOME" || value.starts_with("$HOME/"))
            found = fs::path(home) / value.substr(std::min<std::size_t>(value.size(), 6));
        else if (!value.empty() && value.front() == '/')
            found = value;
        else
            found.clear(); // a later line of the same key replaces an earlier one, as in a shell
    }
    return found;
}
} // namespace

UserEnvironment UserEnvironment::fromProcess() {
    UserEnvironment env;
    env.home = environmentText("HOME");
    // The password database is asked only when HOME is unset or empty; if it fails too, or 16384
    // bytes are too few, home stays empty and the path functions fall back to '/'.
    if (env.home.empty()) {
        struct passwd entry {};
        struct passwd* result = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
            result && result->pw_dir)
            env.home = result->pw_dir;
    }
    env.configHome = environmentText("XDG_CONFIG_HOME");
    env.dataHome = environmentText("XDG_DATA_HOME");
    env.picturesDir = environmentText("XDG_PICTURES_DIR");
    return env;
}

fs::path executableDirectory() {
    std::error_code failed;
    // /proc/self/exe exists on Linux; on any failure the empty result makes callers skip the
    // portable conf.ini and the build-relative samples.
    const fs::path self = fs::read_symlink("/proc/self/exe", failed);
    return failed ? fs::path() : self.parent_path();
}

fs::path userConfigDirectory(const UserEnvironment& env) {
    return configHome(env) / "tq3";
}

fs::path userDataDirectory(const UserEnvironment& env) {
    return baseDirectory(env.dataHome, env, ".local/share") / "tq3";
}

fs::path defaultCaptureDirectory(const UserEnvironment& env) {
    return userDataDirectory(env) / "captures";
}

fs::path elementSetPath(const UserEnvironment& env, const std::string& stateDirectories,
                        int noradId) {
    // Only the first colon-separated entry is used: "/var/lib/tq3:/srv/x" with id 12345 gives
    // /var/lib/tq3/tle/12345.tle, while an empty or relative entry falls back to the user's data
    // folder.
    const fs::path state = stateDirectories.substr(0, stateDirectories.find(':'));
    const fs::path folder = state.is_absolute() ? state : userDataDirectory(env);
    return folder / "tle" / (std::to_string(noradId) + ".tle");
}

fs::path stationCaptureDirectory(const UserEnvironment& env, const std::string& stateDirectories) {
    // Several folders are separated by colons; the first is the service's own.
    const fs::path state = stateDirectories.substr(0, stateDirectories.find(':'));
    if (state.is_absolute()) return state / "captures";
    return defaultCaptureDirectory(env);
}

fs::path picturesDirectory(const UserEnvironment& env) {
    std::ifstream in(configHome(env) / "user-dirs.dirs", std::ios::binary);
    if (in) {
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // A usable user-dirs.dirs entry wins over the environment value; a file without one falls
        // through to it.
        if (fs::path named = userDirsValue(text, "XDG_PICTURES_DIR", env.home); !named.empty())
            return named;
    }
    if (!env.picturesDir.empty() && env.picturesDir.front() == '/') return env.picturesDir;
    return fs::path(env.home.empty() ? "/" : env.home) / "Pictures";
}

fs::path samplesDirectory(const fs::path& executableDir) {
    std::vector<fs::path> candidates;
    // The folder relative to the executable is tried first; canonical fails on a missing path,
    // which skips that candidate.
    if (!executableDir.empty()) candidates.push_back(executableDir / ".." / TQ3_SAMPLES_SUBDIR);
    candidates.emplace_back(TQ3_INSTALL_SAMPLES_DIR);
    for (const fs::path& candidate : candidates) {
        std::error_code failed;
        const fs::path resolved = fs::canonical(candidate, failed);
        if (!failed && fs::is_directory(resolved, failed)) return resolved;
    }
    return {};
}

bool isSampleFile(const fs::path& path, const fs::path& samplesDir) {
    if (samplesDir.empty() || path.empty()) return false;
    std::error_code failed;
    const fs::path file = fs::canonical(path, failed);
    if (failed) return false;
    const fs::path folder = fs::canonical(samplesDir, failed);
    if (failed) return false;
    const fs::path inside = file.lexically_relative(folder);
    // lexically_relative gives "." for the folder itself, a path starting with ".." for anything
    // outside and an empty path when there is no common root, so only entries strictly below
    // count: <samples>/a/b.kss gives a/b.kss.
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

std::string makeDirectories(const fs::path& directory) {
    fs::path partial;
    // Each component is made in turn, so /home/u/.config/tq3 tries /, /home, /home/u and so on;
    // 0700 is further narrowed by the umask, and existing folders keep their mode.
    for (const fs::path& part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int error = errno;
        std::error_code failed;
        // EEXIST on something that is not a folder is reported as ENOTDIR, naming the part that
        // blocks the path.
        if (error == EEXIST && fs::is_directory(partial, failed)) continue;
        return partial.string() + ": " + std::strerror(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

ConfigurationPlace locateConfiguration(const fs::path& executableDir, const UserEnvironment& env,
                                       const fs::path& samplesDir) {
    std::error_code failed;
    if (!executableDir.empty()) {
        const fs::path portable = executableDir / "conf.ini";
        // symlink_status counts any entry, even a dangling link, as present, so it is returned and
        // never replaced.
        if (fs::symlink_status(portable, failed).type() != fs::file_type::not_found)
            return {portable, true, false, {}};
    }
    ConfigurationPlace place{userConfigDirectory(env) / "conf.ini", false, false, {}};
    if (fs::symlink_status(place.file, failed).type() != fs::file_type::not_found) return place;
    if (samplesDir.empty()) return place; // nothing to make it from: the defaults
    std::ifstream sample(samplesDir / "conf.ini", std::ios::binary);
    if (!sample) return place;
    const std::string text{std::istreambuf_iterator<char>(sample),
                           std::istreambuf_iterator<char>()};
    if (const std::string reason = makeDirectories(place.file.parent_path()); !reason.empty()) {
        place.error = reason;
        return place;
    }
    // Written under a temporary name and linked into place: a half-written file is never
    // read, and a conf.ini that appeared meanwhile (another start) is never replaced. Only the
    // user reads it: it may come to hold an archive server's password.
    std::string temporary = (place.file.parent_path() / ".conf.ini.XXXXXX").string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        place.error = place.file.parent_path().string() + ": " + std::strerror(errno);
        return place;
    }
    if (const std::string reason = writeAllBytes(fd, text); !reason.empty())
        place.error = temporary + ": " + reason;
    if (::close(fd) != 0 && place.error.empty())
        place.error = temporary + ": " + std::strerror(errno);
    if (place.error.empty()) {
        // link fails with EEXIST when conf.ini appeared after the check above; that is no error,
        // created stays false and the existing file is read.
        if (::link(temporary.c_str(), place.file.c_str()) == 0)
            place.created = true;
        else if (errno != EEXIST)
            place.error = place.file.string() + ": " + std::strerror(errno);
    }
    ::unlink(temporary.c_str());
    return place;
}

fs::path limitsFilePlace(const fs::path& executableDir, const UserEnvironment& env) {
    std::error_code failed;
    // The same presence test as the portable branch of locateConfiguration; the user's folder is
    // not created here.
    if (!executableDir.empty() &&
        fs::symlink_status(executableDir / "conf.ini", failed).type() != fs::file_type::not_found)
        return executableDir / "limits.ini";
    return userConfigDirectory(env) / "limits.ini";
}

} // namespace tq3
