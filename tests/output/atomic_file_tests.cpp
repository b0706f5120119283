/*
 * Tests a writer that gives a target file either the whole new content or leaves its old content,
 * with no temporary file left in the directory. Each case reads the target back and lists the
 * directory afterwards. A replaced file keeps its permission bits, and a symlink stays a link
 * while the file it points to is rewritten. A device path is written in place, and its write
 * failure comes back as text. For open(), commit() and writeFileAtomically(), an empty string
 * means success and any other string is the reason it failed.
 */
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "output/atomic_file.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::TempDir;

namespace {
// The names in the directory, so a left-over temporary file shows.
std::vector<std::string> namesIn(const TempDir& dir) {
    // Sorted so the comparison does not depend on the order in which the directory is iterated.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The stat result is not checked: if it fails, info stays zeroed and 0 is returned. The 07777 mask
// keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}
} // namespace

TEST(AtomicFile, replacesWholeOrLeavesTheOldFile) {
    struct Case {
        const char* name;
        bool exists;       // out.csv holds "old" beforehand
        bool blocked;      // the target lies under a regular file
        bool committed;    // commit() or discard()
        std::string after; // out.csv's content afterwards ("-" for none)
    };
    const std::vector<Case> cases = {
        {"new file", false, false, true, "new"},
        {"replaced file", true, false, true, "new"},
        {"discarded", true, false, false, "old"},
        {"discarded new file", false, false, false, "-"},
        {"cannot be made", true, true, true, "old"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string target = dir.file("out.csv");
        if (c.exists) dir.write("out.csv", std::string("old"));
        // In a blocked case out.csv is a regular file holding "old", so no file can be made below
        // it. open() and commit() must both report a reason, and out.csv must still read "old".
        const std::string path = c.blocked ? target + "/inside.csv" : target;
        AtomicFile file(path);
        const std::string opened = file.open();
        EXPECT_EQ(opened.empty(), !c.blocked) << c.name;
        // write() is called even after a failed open, so that path must not change the target
        // either.
        file.write("new");
        if (c.committed) {
            const std::string reason = file.commit();
            EXPECT_EQ(reason.empty(), !c.blocked) << c.name << ": " << reason;
        } else {
            file.discard();
        }
        // "-" is the test's marker for a target that does not exist afterwards.
        EXPECT_EQ(std::filesystem::exists(target) ? TempDir::read(target) : "-", c.after) << c.name;
        // No temporary file stays behind.
        EXPECT_EQ(namesIn(dir),
                  c.after == "-" ? std::vector<std::string>{} : std::vector<std::string>{"out.csv"})
            << c.name;
    }
}

TEST(AtomicFile, keepsTheReplacedFilesPermissionsAndFollowsLinks) {
    TempDir dir;
    const std::string real = dir.write("real.csv", std::string("old"));
    ::chmod(real.c_str(), 0640);
    const std::string link = dir.file("link.csv");
    std::filesystem::create_symlink(real, link);
    EXPECT_EQ(writeFileAtomically(link, "new"), "");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(real), "new");
    // 0640 is checked on the real file, because the link's own mode is not what the writer has to
    // keep.
    EXPECT_EQ(modeOf(real), 0640u);
}

TEST(AtomicFile, aDeviceIsWrittenDirectlyAndItsFailureSaid) {
    EXPECT_EQ(writeFileAtomically("/dev/null", "bytes"), "");
    // Writes to /dev/full fail with ENOSPC, and the reason returned is the system's message text
    // for that error.
    EXPECT_EQ(writeFileAtomically("/dev/full", "bytes"), "No space left on device");
}
