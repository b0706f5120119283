// Where the programs find their configuration and samples and put what they write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "places/user_places.h"
#include "tests/temp_dir.h"

using namespace tq3;
using namespace tq3::test;
namespace fs = std::filesystem;

namespace {
// Keeps only the rwx bits, and gives 0 when stat fails, since its result is not checked.
mode_t permissions(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}
} // namespace

TEST(UserPlaces, baseFoldersFollowTheEnvironmentAndIgnoreRelativeValues) {
    struct Case {
        UserEnvironment env;
        const char* config;
        const char* data;
    };
    for (const Case& c : {
             // UserEnvironment's fields are, in order, the home folder, $XDG_CONFIG_HOME,
             // $XDG_DATA_HOME and $XDG_PICTURES_DIR. Relative values such as "cfg" or "./dat" are
             // treated as unset, which falls back to folders under home.
             Case{{"/home/op", "", "", ""}, "/home/op/.config/tq3", "/home/op/.local/share/tq3"},
             Case{{"/home/op", "/cfg", "/dat", ""}, "/cfg/tq3", "/dat/tq3"},
             Case{{"/home/op", "cfg", "./dat", ""},
                  "/home/op/.config/tq3",
                  "/home/op/.local/share/tq3"},
         }) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(userConfigDirectory(c.env), fs::path(c.config));
        EXPECT_EQ(userDataDirectory(c.env), fs::path(c.data));
        // Captures go into a "captures" folder below the data directory.
        EXPECT_EQ(defaultCaptureDirectory(c.env), fs::path(c.data) / "captures");
    }
}

TEST(UserPlaces, picturesFolderIsFoundAsXdgUserDirFindsIt) {
    struct Case {
        std::optional<std::string> userDirs; // user-dirs.dirs, when there is one
        std::string environment;             // $XDG_PICTURES_DIR
        std::string expected;                // "~" stands for the home folder
    };
    // The cases show the reading rules. A quoted or unquoted value is accepted, and a trailing CR
    // is dropped. Escaped quotes are unescaped, and commented lines are skipped. A value that is
    // neither "$HOME/..." nor absolute is ignored. The file's entry wins over the environment, the
    // environment is used only when the file names no pictures folder, and a relative environment
    // value is ignored.
    const std::vector<Case> cases = {
        {std::nullopt, "", "~/Pictures"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "", "~/Bilder"},
        {"XDG_PICTURES_DIR=\"/srv/shots\"", "", "/srv/shots"}, // no final line break
        {"XDG_PICTURES_DIR=$HOME/Fotos\r\n", "", "~/Fotos"},
        {"XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n", "", "~/My \"Shots\""},
        {"# XDG_PICTURES_DIR=\"$HOME/Old\"\n", "", "~/Pictures"},
        {"XDG_PICTURES_DIR=\"Pictures\"\n", "", "~/Pictures"}, // neither $HOME/ nor absolute
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/env/pictures", "/env/pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Files\"\n", "/env/pictures", "~/Files"},
        {std::nullopt, "relative", "~/Pictures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userDirs.value_or("(no user-dirs.dirs)") + " / " + c.environment);
        // Each case gets a fresh home so no earlier file is read.
        TempDir home;
        if (c.userDirs) {
            fs::create_directories(home.path() / ".config");
            home.write(".config/user-dirs.dirs", *c.userDirs);
        }
        const UserEnvironment env{home.path().string(), "", "", c.environment};
        // "~" at the start of an expected value is replaced by this case's home path.
        const std::string expected =
            c.expected.starts_with("~") ? home.path().string() + c.expected.substr(1) : c.expected;
        EXPECT_EQ(picturesDirectory(env), fs::path(expected));
    }
    // user-dirs.dirs lives in $XDG_CONFIG_HOME when that is set.
    TempDir home, config;
    // Under $XDG_CONFIG_HOME the file lies directly in that folder, not below a ".config" folder.
    config.write("user-dirs.dirs", std::string("XDG_PICTURES_DIR=\"/elsewhere\"\n"));
    EXPECT_EQ(picturesDirectory({home.path().string(), config.path().string(), "", ""}),
              fs::path("/elsewhere"));
}

TEST(UserPlaces, portableConfIniBesideTheProgramWins) {
    TempDir program, home, samples;
    samples.write("conf.ini", std::string("TCP_PORT=8001\n"));
    program.write("conf.ini", std::string("TCP_PORT=9000\n"));
    const UserEnvironment env{home.path().string(), "", "", ""};
    // A conf.ini in the program folder is used even though a sample exists, and it is marked
    // portable.
    const ConfigurationPlace place = locateConfiguration(program.path(), env, samples.path());
    EXPECT_EQ(place.file, program.path() / "conf.ini");
    EXPECT_TRUE(place.portable);
    EXPECT_FALSE(place.created);
    // A portable configuration makes no user configuration folder.
    EXPECT_FALSE(fs::exists(userConfigDirectory(env))); // nothing made for the user
}

TEST(UserPlaces, limitsIniLiesBesideTheConfIniInUse) {
    TempDir program, home;
    const UserEnvironment env{home.path().string(), "", "", ""};
    // No portable conf.ini: the user's folder, and nothing is made there.
    EXPECT_EQ(limitsFilePlace(program.path(), env), home.path() / ".config/tq3/limits.ini");
    EXPECT_FALSE(fs::exists(userConfigDirectory(env)));
    // An empty program path also falls back to the user's folder.
    EXPECT_EQ(limitsFilePlace({}, env), home.path() / ".config/tq3/limits.ini");
    program.write("conf.ini", std::string("TCP_PORT=9000\n"));
    EXPECT_EQ(limitsFilePlace(program.path(), env), program.path() / "limits.ini");
}

// On first start the sample is copied into ~/.config/tq3/conf.ini with mode 0600, inside a folder
// with mode 0700. A later call finds the user's edited file and keeps it as it is.
TEST(UserPlaces, firstStartMakesTheUserConfIniFromTheSampleAndNeverReplacesIt) {
    TempDir program, home, samples;
    const std::string sample = "# sample\nTCP_SERVER=localhost\nTCP_PORT=8001\n";
    samples.write("conf.ini", sample);
    const UserEnvironment env{home.path().string(), "", "", ""};

    const ConfigurationPlace first = locateConfiguration(program.path(), env, samples.path());
    EXPECT_EQ(first.file, home.path() / ".config/tq3/conf.ini");
    EXPECT_FALSE(first.portable);
    EXPECT_TRUE(first.created);
    EXPECT_EQ(first.error, "");
    // The copy matches the sample byte for byte.
    EXPECT_EQ(TempDir::read(first.file), sample);
    EXPECT_EQ(permissions(first.file), 0600u); // it may come to hold a server's password
    EXPECT_EQ(permissions(home.path() / ".config/tq3"), 0700u);
    // The program folder stays empty: its iterator equals the end iterator.
    EXPECT_EQ(fs::directory_iterator(program.path()), fs::directory_iterator()); // nothing beside

    home.write(".config/tq3/conf.ini", std::string("TCP_PORT=8100\n")); // the user's edit
    const ConfigurationPlace later = locateConfiguration(program.path(), env, samples.path());
    EXPECT_EQ(later.file, first.file);
    EXPECT_FALSE(later.created);
    EXPECT_EQ(TempDir::read(later.file), "TCP_PORT=8100\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / ".config/tq3"),
                            fs::directory_iterator()),
              1);
}

TEST(UserPlaces, withoutASampleOrAWritableFolderNoConfIniIsMade) {
    TempDir program, home, samples;
    const UserEnvironment env{home.path().string(), "", "", ""};
    // No sample: the user's path is read, and it is missing (the defaults).
    ConfigurationPlace place = locateConfiguration(program.path(), env, {});
    EXPECT_EQ(place.file, home.path() / ".config/tq3/conf.ini");
    EXPECT_FALSE(place.created);
    EXPECT_EQ(place.error, "");
    place = locateConfiguration(program.path(), env, samples.path()); // folder without conf.ini
    EXPECT_FALSE(place.created);
    EXPECT_FALSE(fs::exists(place.file));

    // A configuration folder that cannot be made is reported.
    samples.write("conf.ini", std::string("TCP_PORT=8001\n"));
    // A regular file given as $XDG_CONFIG_HOME makes the tq3 folder impossible to create. The
    // error names that file and gives the system's message.
    const std::string plain = home.write("plain", std::string("x"));
    place =
        locateConfiguration(program.path(), {home.path().string(), plain, "", ""}, samples.path());
    EXPECT_EQ(place.file, fs::path(plain) / "tq3/conf.ini");
    EXPECT_FALSE(place.created);
    EXPECT_EQ(place.error, plain + ": Not a directory");
}

TEST(UserPlaces, makeDirectoriesMakesPrivateFoldersAndSaysWhyNot) {
    TempDir dir;
    // An empty string means success; intermediate folders are made with mode 0700.
    EXPECT_EQ(makeDirectories(dir.path() / "a/b/c"), "");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
    EXPECT_EQ(permissions(dir.path() / "a/b"), 0700u);
    EXPECT_EQ(makeDirectories(dir.path() / "a/b/c"), ""); // already there
    const std::string plain = dir.write("plain", std::string("x"));
    // The error names the existing file that blocks the path, not the full path that was asked
    // for.
    EXPECT_EQ(makeDirectories(fs::path(plain) / "d"), plain + ": Not a directory"); // the culprit
    EXPECT_EQ(makeDirectories(plain), plain + ": Not a directory");
}

TEST(UserPlaces, samplesAreFoundBesideTheProgramAndRecognisedWhateverTheSpelling) {
    TempDir prefix, elsewhere;
    fs::create_directories(prefix.path() / "bin");
    fs::create_directories(prefix.path() / "share/tq3/samples");
    fs::create_directories(prefix.path() / "share/tq3/samples2");
    const std::string sample = prefix.write("share/tq3/samples/pass.kss", std::string("x"));
    // A second folder holds a file of the same name, to show that the name alone does not make a
    // sample.
    prefix.write("share/tq3/samples2/pass.kss", std::string("x"));
    // From the program's bin folder the samples are found under ../share/tq3/samples, returned in
    // canonical form.
    const fs::path samples = samplesDirectory(prefix.path() / "bin");
    EXPECT_EQ(samples, fs::canonical(prefix.path() / "share/tq3/samples"));

    fs::create_symlink(prefix.path() / "share/tq3/samples", elsewhere.path() / "link");
    const std::string copy = elsewhere.write("pass.kss", std::string("x"));
    struct Case {
        fs::path path;
        bool sample;
    };
    // The cases show that paths are compared after resolving: a ".." path and a path through a
    // symlinked folder match. A copy elsewhere, a same-named file in another folder, the samples
    // folder itself and a missing file do not.
    for (const Case& c : {
             Case{sample, true},
             Case{prefix.path() / "bin/../share/tq3/samples/pass.kss", true},
             Case{elsewhere.path() / "link/pass.kss", true},
             Case{copy, false},
             Case{prefix.path() / "share/tq3/samples2/pass.kss", false},
             Case{prefix.path() / "share/tq3/samples", false},
             Case{prefix.path() / "share/tq3/samples/missing.kss", false},
         }) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(isSampleFile(c.path, samples), c.sample);
    }
    // An empty samples path makes no file a sample.
    EXPECT_FALSE(isSampleFile(sample, {})); // no samples folder: nothing is a sample
}

// A live station's captures: under a service manager's state folder (the first of several),
// else where the window keeps them.
TEST(UserPlaces, stationCapturesGoUnderTheServiceStateFolderElseTheWindows) {
    struct Case {
        std::string states; // $STATE_DIRECTORY
        std::string dataHome;
        std::string expected;
    };
    // $STATE_DIRECTORY may list several folders separated by ':', and the first is used. An empty
    // or relative value falls back to the data home, and then to the home folder's default.
    const Case cases[] = {
        {"/var/lib/tq3", "/data", "/var/lib/tq3/captures"},
        {"/var/lib/tq3:/var/lib/tq3-second", "", "/var/lib/tq3/captures"},
        {"", "/data", "/data/tq3/captures"},
        {"", "", "/home/op/.local/share/tq3/captures"},
        {"relative", "/data", "/data/tq3/captures"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.states + " / " + c.dataHome);
        // Only the home folder and the data home are set here.
        const UserEnvironment env{"/home/op", "", c.dataHome, ""};
        EXPECT_EQ(stationCaptureDirectory(env, c.states), fs::path(c.expected));
    }
}
