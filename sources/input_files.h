#pragma once
// Whole-file reads and the reading order of selected input files.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tq3 {

// The whole content of a file, mapped into memory in one go (read, where it cannot be mapped).
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::span<const std::uint8_t> bytes() const {
        return m_mapped ? std::span<const std::uint8_t>(m_mapped, m_mappedSize)
                        : std::span<const std::uint8_t>(m_owned);
    }
    bool ok() const { return error.empty(); }

    std::string error; // empty when the file was read; otherwise the reason

private:
    friend FileBytes readFileBytes(const std::string& path);
    void release();

    std::vector<std::uint8_t> m_owned;
    const std::uint8_t* m_mapped = nullptr;
    std::size_t m_mappedSize = 0;
};

// Reads the whole file; on failure the bytes are empty and error says why.
FileBytes readFileBytes(const std::string& path);

// Sorts paths alphabetically, ignoring letter case, keeping the order of equal ones.
void sortInputPaths(std::vector<std::string>& paths);

} // namespace tq3
