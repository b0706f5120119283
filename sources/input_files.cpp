#include "sources/input_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tq3 {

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
    } else {
        result.bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        for (;;) {
            if (done == result.bytes.size()) result.bytes.resize(done + 65536); // grew, or no size
            const ssize_t n = ::read(fd, result.bytes.data() + done, result.bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.error = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        result.bytes.resize(done);
    }
    ::close(fd);
    if (!result.ok()) result.bytes.clear();
    return result;
}

void sortInputPaths(std::vector<std::string>& paths) {
    const auto lessIgnoringCase = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
                return std::tolower(x) < std::tolower(y);
            });
    };
    std::stable_sort(paths.begin(), paths.end(), lessIgnoringCase);
}

} // namespace tq3
