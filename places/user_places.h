#pragma once
// Where the programs find their configuration and samples and where they put what they write:
// the user's freedesktop.org folders, the running program's folder, the installed samples.
// Nothing is ever written beside an installed program.

#include <filesystem>
#include <string>

namespace tq3 {

// The user's folders as the session's environment names them; an empty text is "not set".
struct UserEnvironment {
    std::string home;        // $HOME, else the account's home directory
    std::string configHome;  // $XDG_CONFIG_HOME
    std::string dataHome;    // $XDG_DATA_HOME
    std::string picturesDir; // $XDG_PICTURES_DIR, used when user-dirs.dirs does not name one

    // The running process's environment.
    static UserEnvironment fromProcess();
};

// The folder of the running executable; empty when the system does not say.
std::filesystem::path executableDirectory();

// $XDG_CONFIG_HOME/tq3, else ~/.config/tq3 (a relative $XDG_CONFIG_HOME is ignored).
std::filesystem::path userConfigDirectory(const UserEnvironment& env);
// $XDG_DATA_HOME/tq3, else ~/.local/share/tq3 (a relative $XDG_DATA_HOME is ignored).
std::filesystem::path userDataDirectory(const UserEnvironment& env);
// Where the day's live capture files go when none is configured: <data>/captures.
std::filesystem::path defaultCaptureDirectory(const UserEnvironment& env);
// Where a live station's daily capture files go when none is configured: under a service
// manager that gives the service state folders (stateDirectories: $STATE_DIRECTORY, colon
// separated), <first state folder>/captures; else the window's folder.
std::filesystem::path stationCaptureDirectory(const UserEnvironment& env,
                                              const std::string& stateDirectories);
// Where the satellite noradId's element set is kept by an update and read by predictions:
// <first state folder>/tle/<id>.tle under a service manager, else <data>/tle/<id>.tle.
std::filesystem::path elementSetPath(const UserEnvironment& env, const std::string& stateDirectories,
                                     int noradId);
// The user's pictures folder as xdg-user-dir PICTURES finds it: XDG_PICTURES_DIR of
// <config home>/user-dirs.dirs, else of the environment, else ~/Pictures.
std::filesystem::path picturesDirectory(const UserEnvironment& env);

// The folder of the samples shipped with the program: <exe>/../share/tq3/samples (an
// installed tree wherever it was moved, or the build tree), else the folder the program was
// built to be installed to; empty when neither exists.
std::filesystem::path samplesDirectory(const std::filesystem::path& executableDir);
// Whether path names a file inside samplesDir (after resolving links and "..").
bool isSampleFile(const std::filesystem::path& path, const std::filesystem::path& samplesDir);

// Makes directory and its missing parents, new ones readable by the user alone; returns an
// empty text or the reason it could not.
std::string makeDirectories(const std::filesystem::path& directory);

// Which conf.ini the window reads.
struct ConfigurationPlace {
    std::filesystem::path file; // the conf.ini to read
    bool portable = false;      // it lies beside the executable
    bool created = false;       // it was made from the sample just now
    std::string error;          // why the user's conf.ini could not be made, or empty
};
// conf.ini beside the executable when one is there (a portable copy), else the user's
// <config>/conf.ini, made from the sample conf.ini when it does not exist yet.
ConfigurationPlace locateConfiguration(const std::filesystem::path& executableDir,
                                       const UserEnvironment& env,
                                       const std::filesystem::path& samplesDir);

// The limits file the programs read: limits.ini beside conf.ini, that is beside the executable
// when a conf.ini is there, else in the user's configuration folder. Nothing is made.
std::filesystem::path limitsFilePlace(const std::filesystem::path& executableDir,
                                      const UserEnvironment& env);

} // namespace tq3
