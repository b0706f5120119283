#include "sources/input_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq3 {

FileBytes::FileBytes(FileBytes&& other) noexcept
    : error(std::move(other.error)), m_owned(std::move(other.m_owned)), m_mapped(other.m_mapped),
      m_mappedSize(other.m_mappedSize) {
    other.m_mapped = nullptr;
    other.m_mappedSize = 0;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        release();
        error = std::move(other.error);
        m_owned = std::move(other.m_owned);
        m_mapped = other.m_mapped;
        m_mappedSize = other.m_mappedSize;
        other.m_mapped = nullptr;
        other.m_mappedSize = 0;
    }
    return *this;
}

FileBytes::~FileBytes() {
    release();
}

void FileBytes::release() {
    if (m_mapped) ::munmap(const_cast<std::uint8_t*>(m_mapped), m_mappedSize);
    m_mapped = nullptr;
    m_mappedSize = 0;
}

FileBytes readFileBytes(const std::string& path) {
    FileBytes result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = std::strerror(errno);
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        result.error = std::strerror(EISDIR);
    } else if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped == MAP_FAILED) {
            result.error = std::strerror(errno);
        } else {
            result.m_mapped = static_cast<const std::uint8_t*>(mapped);
            result.m_mappedSize = size;
        }
    } else {
        // A pipe or a device: read until its end.
        std::size_t done = 0;
        for (;;) {
            if (done == result.m_owned.size()) result.m_owned.resize(done + 65536);
            const ssize_t n =
                ::read(fd, result.m_owned.data() + done, result.m_owned.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.error = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        result.m_owned.resize(done);
    }
    ::close(fd);
    if (!result.ok()) {
        result.release();
        result.m_owned.clear();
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
