#pragma once
// A mission archive in a temporary directory for the history tests.

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "tests/temp_dir.h"

namespace tq3::test {

// A new SQLite archive in a temporary directory; the test fails when it cannot be made.
struct TempArchive {
    TempArchive() {
        std::string error;
        archive = openArchive(location, error);
        EXPECT_TRUE(archive) << error;
    }
    // Another connection to the same archive, as a second program would open it.
    std::unique_ptr<Archive> open() const {
        std::string error;
        auto other = openArchive(location, error);
        EXPECT_TRUE(other) << error;
        return other;
    }
    TempDir dir;
    std::string location = dir.file("archive.sqlite");
    std::unique_ptr<Archive> archive;
};

} // namespace tq3::test
