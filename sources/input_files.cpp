#include "sources/input_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq3 {

InputFile::InputFile(const std::string& path, StreamInputs streams) {
    // Without waiting, a FIFO opens at once (and is then refused) instead of blocking.
    const int flags = O_RDONLY | O_CLOEXEC | (streams == StreamInputs::refused ? O_NONBLOCK : 0);
    m_fd = ::open(path.c_str(), flags);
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
    }
    if (!ok()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::size_t InputFile::read(std::span<std::uint8_t> out) {
    if (m_fd < 0) return 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        m_error = std::strerror(errno);
        return 0;
    }
}

std::size_t InputFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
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
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    };
    std::stable_sort(paths.begin(), paths.end(), lessIgnoringCase);
}

} // namespace tq3
