#pragma once
// A serial TNC stand-in: a pseudo terminal whose slave side is reached through a link in a
// folder (as udev names a USB adapter), so that the "device" can be unplugged (the master
// closed) and plugged in again (a new terminal behind the same name).

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace tq3::test {

class PseudoTerminal {
public:
    // Makes the terminal and the link at path to its slave side.
    explicit PseudoTerminal(std::string path) : m_path(std::move(path)) { plugIn(); }
    ~PseudoTerminal() { unplug(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return m_path; }
    bool isOpen() const { return m_master >= 0; }

    // Writes bytes as the TNC would send them; false when not all were written.
    bool send(const std::vector<std::uint8_t>& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The device goes away: the slave side reads an error, the name leads nowhere.
    void unplug() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    // A new terminal behind the same name.
    void plugIn() {
        unplug();
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // A program started later must not hold the master too, or unplugging hangs up nothing.
        if (m_master >= 0) ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        std::filesystem::create_symlink(::ptsname(m_master), m_path);
    }

private:
    std::string m_path;
    int m_master = -1;
};

} // namespace tq3::test
