#pragma once
// Input files read in pieces (never mapped, never read whole), and their reading order.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tq3 {

// How an input that is not a regular file is opened.
enum class StreamInputs {
    refused, // only regular files are read; a FIFO never blocks the caller
    waited,  // a pipe, a FIFO or a device is read as a stream (opening a FIFO waits for its writer)
};

// An input file open for reading: a regular file, read at any offset, or a stream read front
// to back. A file that shrinks while it is read ends early; it never kills the reader.
class InputFile {
public:
    InputFile(const std::string& path, StreamInputs streams);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; } // empty, or why reading failed
    std::uint64_t size() const { return m_size; } // bytes of a regular file when it was opened

    // Reads the next bytes into out; returns how many (0 at the end or on a failure).
    std::size_t read(std::span<std::uint8_t> out);
    // Reads out.size() bytes at offset of a regular file; returns how many: fewer only when the
    // file shrank or failed since it was opened (error() then says so).
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out);

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::string m_error;
};

// The whole content of a small file (conf.ini, an export to be repaired), read into memory.
class FileBytes {
public:
    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    bool ok() const { return error.empty(); }

    std::string error; // empty when the file was read; otherwise the reason

private:
    friend FileBytes readFileBytes(const std::string& path, StreamInputs streams);
    std::vector<std::uint8_t> m_bytes;
};

// Reads the whole file; on failure the bytes are empty and error says why.
FileBytes readFileBytes(const std::string& path, StreamInputs streams = StreamInputs::waited);

// Sorts paths alphabetically, ignoring letter case, keeping the order of equal ones.
void sortInputPaths(std::vector<std::string>& paths);

} // namespace tq3
