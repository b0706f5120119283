/*
 * Replaces a file whole by writing a temporary beside it and renaming it over the target. Calls go
 * open, then write any number of times, then commit or discard; the destructor discards, so an
 * uncommitted temporary is unlinked. write keeps only the first failure, and commit reports it.
 */
#include "output/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tq3 {

namespace {
mode_t defaultMode() {
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
} // namespace

AtomicFile::AtomicFile(std::string path) : m_path(std::move(path)) {
    std::error_code ignored;
    // canonical fails for a path that does not exist yet, and the given path is then kept.
    const auto target = std::filesystem::canonical(m_path, ignored); // through symbolic links
    if (!target.empty()) m_path = target.string();
}

std::string AtomicFile::open() {
    // Reopening drops any earlier temporary and clears the kept error.
    discard();
    m_error.clear();
    struct stat info {};
    if (::stat(m_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        return m_fd < 0 ? std::strerror(errno) : std::string();
    }
    std::string temporary = m_path + ".XXXXXX";
    // mkostemp replaces the XXXXXX in place, so temporary then names the file actually made.
    m_fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (m_fd < 0) return std::strerror(errno);
    m_temporary = std::move(temporary);
    return {};
}

void AtomicFile::write(std::string_view bytes) {
    if (m_error.empty() && m_fd >= 0) m_error = writeAllBytes(m_fd, bytes);
}

std::string AtomicFile::commit() {
    if (m_fd < 0) return m_error.empty() ? "not open" : m_error;
    if (m_temporary.empty()) { // a device, written directly
        if (::close(m_fd) != 0 && m_error.empty()) m_error = std::strerror(errno);
        m_fd = -1;
        return m_error;
    }
    struct stat old {};
    // The mode is taken from the file being replaced; 07777 keeps the setuid, setgid and sticky
    // bits.
    const mode_t mode = ::stat(m_path.c_str(), &old) == 0 ? (old.st_mode & 07777) : defaultMode();
    if (m_error.empty() && ::fchmod(m_fd, mode) != 0) m_error = std::strerror(errno);
    if (m_error.empty() && ::fsync(m_fd) != 0) m_error = std::strerror(errno);
    if (::close(m_fd) != 0 && m_error.empty()) m_error = std::strerror(errno);
    m_fd = -1;
    if (m_error.empty() && ::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        m_error = std::strerror(errno);
    // On any failure the temporary is removed and the old file stays as it was.
    if (!m_error.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
    return m_error;
}

void AtomicFile::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

std::string writeFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    if (std::string reason = file.open(); !reason.empty()) return reason;
    file.write(bytes);
    return file.commit();
}

} // namespace tq3
