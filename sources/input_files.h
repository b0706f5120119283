#pragma once
// Whole-file reads and the reading order of selected input files.

#include <cstdint>
#include <string>
#include <vector>

namespace tq3 {

struct FileBytes {
    std::vector<std::uint8_t> bytes;
    std::string error; // empty when the file was read; otherwise the reason
    bool ok() const { return error.empty(); }
};

// Reads the whole file in one go.
FileBytes readFileBytes(const std::string& path);

// Sorts paths alphabetically, ignoring letter case, keeping the order of equal ones.
void sortInputPaths(std::vector<std::string>& paths);

} // namespace tq3
