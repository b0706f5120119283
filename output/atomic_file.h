#pragma once
// Files written whole or not at all: readers of the file see the old one or the whole new one.

#include <string>
#include <string_view>

#include "places/write_all.h"

namespace tq3 {

// A file replaced whole: bytes go to a temporary file beside it, are synced to disk, and the
// temporary file is renamed over it. A file that is not a regular one (a device, a pipe) is
// written directly. A symbolic link's target is replaced, not the link.
class AtomicFile {
public:
    explicit AtomicFile(std::string path);
    // Removes the temporary file unless committed.
    ~AtomicFile() { discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Makes the temporary file (or opens a device); returns an empty text or the reason.
    std::string open();
    // The temporary file while it exists, else empty (a stop signal may remove it).
    const std::string& temporaryPath() const { return m_temporary; }
    // The file finally written (the link's target for a symbolic link).
    const std::string& path() const { return m_path; }
    // Adds bytes; a failure is kept and said by commit().
    void write(std::string_view bytes);
    // Syncs and renames into place with the old file's permissions (new files get 0666 less the
    // umask); returns an empty text or the reason, the old file then left as it was.
    std::string commit();
    // Leaves the file as it was.
    void discard();

private:
    std::string m_path;
    std::string m_temporary; // while it exists
    int m_fd = -1;
    std::string m_error; // the first failure of a write
};

// Writes bytes whole to path; returns an empty text or the reason (the old file stays).
std::string writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace tq3
