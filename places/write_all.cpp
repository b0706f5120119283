/*
 * Loops write until every byte is out or a real error stops it, so callers never see short writes;
 * the count reached is reported even on failure.
 */
#include "places/write_all.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tq3 {

std::string writeAllBytes(int fd, std::string_view bytes, std::size_t* written) {
    std::size_t done = 0;
    std::string error;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted call wrote nothing and is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written) *written = done;
    return error;
}

} // namespace tq3
