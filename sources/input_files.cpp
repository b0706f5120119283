/*
 * Opens input files and reads them either front to back or at given offsets. The constructor sorts
 * the descriptor into kinds: a regular file records its size, a directory fails, other kinds fail
 * when refused, and anything else is a stream. peek reads ahead into m_ahead, which read hands out
 * before it goes back to the file. spoolStream drains a stream through read into an unlinked
 * temporary file and swaps descriptors so readAt can work on it. Errors are kept as text, and ok()
 * means that text is empty.
 */
#include "sources/input_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq3 {

InputFile::InputFile(const std::string& path, StreamInputs streams) {
    // Without waiting, a FIFO opens at once (and is then refused) instead of blocking.
    const int flags = O_RDONLY | O_CLOEXEC | (streams == StreamInputs::refused ? O_NONBLOCK : 0);
    // Standard input is duplicated rather than used directly, so the destructor's close never
    // closes descriptor 0; the copy is close-on-exec like the opened files.
    m_fd = path == kStandardInputPath ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                      : ::open(path.c_str(), flags);
    if (m_fd < 0) {
        m_error = std::strerror(errno);
        return;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        m_error = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        m_error = std::strerror(EISDIR);
    } else if (S_ISREG(info.st_mode)) {
        m_size = static_cast<std::uint64_t>(info.st_size);
    } else if (streams == StreamInputs::refused) {
        m_error = "not a regular file";
    } else {
        m_stream = true;
    }
    // Any error closes the descriptor and sets m_fd to -1, so readFromFile and readAt return
    // nothing afterwards.
    if (!ok()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::size_t InputFile::read(std::span<std::uint8_t> out) {
    if (m_aheadUsed < m_ahead.size()) {
        const std::size_t n = std::min(out.size(), m_ahead.size() - m_aheadUsed);
        // Peeked bytes are served first, and a read that ends inside them does not touch the file,
        // so it can return fewer bytes than asked: 10 peeked bytes and an out of 16 return 10.
        std::copy_n(m_ahead.begin() + static_cast<std::ptrdiff_t>(m_aheadUsed), n, out.begin());
        m_aheadUsed += n;
        return n;
    }
    return readFromFile(out);
}

std::size_t InputFile::readFromFile(std::span<std::uint8_t> out) {
    if (m_fd < 0) return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, out.data(), out.size());
        // A return of 0 is the end of the file. An interrupted read is retried, and any other
        // failure records its text and looks like the end, so callers must check ok().
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        m_error = std::strerror(errno);
        return 0;
    }
}

std::span<const std::uint8_t> InputFile::peek(std::size_t n) {
    // Reads in a loop because a pipe can return fewer bytes than asked, stopping early only at the
    // end or on failure; m_ahead is then trimmed to what arrived.
    m_ahead.resize(n);
    std::size_t done = 0;
    while (done < n) {
        const std::size_t got = readFromFile({m_ahead.data() + done, n - done});
        if (got == 0) break;
        done += got;
    }
    m_ahead.resize(done);
    m_aheadUsed = 0;
    return m_ahead;
}

std::string InputFile::spoolStream() {
    // A file that failed to open returns its error; a regular file needs no spool and returns
    // empty text.
    if (m_fd < 0) return m_error;
    if (!m_stream) return {};
    const char* tmp = std::getenv("TMPDIR");
    const std::string directory = tmp && *tmp ? tmp : "/tmp";
    // O_TMPFILE creates an unnamed file in the directory that disappears when it is closed.
    int spool = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool < 0) { // a file system without unnamed files: a named one, unlinked at once
        std::string pattern = directory + "/tq3-input-XXXXXX";
        spool = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (spool >= 0) ::unlink(pattern.c_str());
    }
    if (spool < 0) {
        m_error = "cannot hold the stream in " + directory + ": " + std::strerror(errno);
        return m_error;
    }
    std::vector<std::uint8_t> piece(1 << 20);
    std::uint64_t size = 0;
    // Copies through read so that bytes already peeked come first; the inner loop keeps writing
    // after a partial write until the whole piece is out.
    while (const std::size_t n = read(piece)) {
        for (std::size_t done = 0; done < n;) {
            const ssize_t written = ::write(spool, piece.data() + done, n - done);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) {
                m_error = "cannot hold the stream in " + directory + ": " + std::strerror(errno);
                ::close(spool);
                return m_error;
            }
            done += static_cast<std::size_t>(written);
        }
        size += n;
    }
    // A read failure ends the loop just like the end of the file; it is caught here so a partial
    // copy never replaces the stream.
    if (!ok()) {
        ::close(spool);
        return m_error;
    }
    ::close(m_fd);
    m_fd = spool;
    m_size = size;
    m_stream = false;
    return {};
}

std::size_t InputFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    // pread leaves the file offset alone, so readAt and read do not move each other's position. A
    // zero return before out is full means the file is now shorter than it was, and that is
    // recorded as an error.
    while (m_fd >= 0 && done < out.size()) {
        const ssize_t n =
            ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) m_error = std::strerror(errno);
        if (n == 0) m_error = "the file shrank while it was read";
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

FileBytes readFileBytes(const std::string& path, StreamInputs streams) {
    FileBytes result;
    InputFile file(path, streams);
    if (!file.ok()) {
        result.error = file.error();
        return result;
    }
    std::size_t done = 0;
    for (;;) {
        // Grows the buffer by 64 KiB whenever it is full and trims it to the bytes read at the
        // end; a failure clears any bytes already read, so callers never see part of a file.
        if (done == result.m_bytes.size()) result.m_bytes.resize(done + 65536);
        const std::size_t n =
            file.read({result.m_bytes.data() + done, result.m_bytes.size() - done});
        if (n == 0) break;
        done += n;
    }
    result.m_bytes.resize(done);
    if (!file.ok()) {
        result.error = file.error();
        result.m_bytes.clear();
    }
    return result;
}

void sortInputPaths(std::vector<std::string>& paths) {
    const auto lessIgnoringCase = [](const std::string& a, const std::string& b) {
        // Compares the tolower of each byte taken as unsigned char, so "b.kss" sorts before
        // "C.kss"; the stable sort keeps paths that differ only in case in the order they were
        // given.
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    };
    std::stable_sort(paths.begin(), paths.end(), lessIgnoringCase);
}

} // namespace tq3
