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

// The path that names standard input ("-", as command-line tools take it).
inline constexpr const char* kStandardInputPath = "-";

// An input file open for reading: a regular file, read at any offset, or a stream read front
// to back. A file that shrinks while it is read ends early; it never kills the reader.
class InputFile {
public:
    // Opens path; kStandardInputPath reads the process's standard input (a stream, or the file
    // it was redirected from).
    InputFile(const std::string& path, StreamInputs streams);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; } // empty, or why reading failed
    std::uint64_t size() const { return m_size; } // bytes of a regular file when it was opened

    // The first bytes (up to n, fewer only at the end), without consuming them: read() still
    // begins with them. Call before any read().
    std::span<const std::uint8_t> peek(std::size_t n);
    // Makes a stream readable at any offset: copies what it still holds into an unlinked
    // temporary file (in $TMPDIR, else /tmp) and reads that from then on. Returns an empty
    // text, or why the copy failed (error() then says so too).
    std::string spoolStream();

    // Reads the next bytes into out; returns how many (0 at the end or on a failure).
    std::size_t read(std::span<std::uint8_t> out);
    // Reads out.size() bytes at offset of a regular file; returns how many: fewer only when the
    // file shrank or failed since it was opened (error() then says so).
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out);

private:
    std::size_t readFromFile(std::span<std::uint8_t> out); // read() without the peeked bytes

    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_stream = false;             // a pipe, FIFO or device: read front to back
    std::vector<std::uint8_t> m_ahead; // peeked bytes that read() hands out first
    std::size_t m_aheadUsed = 0;       // of m_ahead, bytes handed out already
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
