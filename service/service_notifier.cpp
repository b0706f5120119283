/*
 * Sends service-manager notifications as datagrams over an AF_UNIX socket. fromEnvironment reads
 * NOTIFY_SOCKET and the watchdog variables and passes them to the constructor. The constructor
 * builds the socket address once, opens an unbound datagram socket and keeps the address bytes,
 * and send addresses each message with sendto. When the path is refused or the socket fails,
 * m_socket stays -1 and every send returns false. The object is move-only: a move hands the
 * descriptor over and leaves -1 behind, so the descriptor is closed exactly once.
 */
#include "service/service_notifier.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tq3 {

namespace {
// A decimal number of the whole text, or -1.
long long wholeNumber(const char* text) {
    if (!text || !*text) return -1;
    char* end = nullptr;
    // errno is cleared first so that an overflow (ERANGE) can be told apart from a real value;
    // trailing characters or a negative number also give -1, so "12s" gives -1.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= 0 ? value : -1;
}
} // namespace

ServiceNotifier::ServiceNotifier(const std::string& socketPath,
                                 std::chrono::microseconds watchdog) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name or an absolute path; anything else is no manager's socket.
    if (socketPath.size() < 2 || (socketPath[0] != '@' && socketPath[0] != '/') ||
        socketPath.size() >= sizeof address.sun_path)
        return;
    // The size check leaves at least one zeroed byte after a filesystem path, so the terminating
    // NUL counted in length below is already there.
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    // A leading NUL in place of '@' marks the abstract namespace, so "@sock" becomes "\0sock".
    if (socketPath[0] == '@') address.sun_path[0] = '\0';
    // An abstract name is as long as it is, with no terminating NUL.
    const std::size_t length =
        offsetof(sockaddr_un, sun_path) + socketPath.size() + (socketPath[0] == '@' ? 0 : 1);
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) return;
    m_address.assign(reinterpret_cast<const char*>(&address), length);
    m_watchdog = watchdog;
}

ServiceNotifier ServiceNotifier::fromEnvironment() {
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (!socketPath) return {};
    std::chrono::microseconds watchdog{0};
    // A missing or malformed WATCHDOG_USEC gives -1 and a zero gives 0; both leave the watchdog
    // off.
    const long long usec = wholeNumber(std::getenv("WATCHDOG_USEC"));
    const char* pidText = std::getenv("WATCHDOG_PID");
    // The keep-alive is ours only when the manager meant this process.
    if (usec > 0 && (!pidText || wholeNumber(pidText) == ::getpid()))
        watchdog = std::chrono::microseconds(usec);
    return ServiceNotifier(socketPath, watchdog);
}

ServiceNotifier::~ServiceNotifier() {
    if (m_socket >= 0) ::close(m_socket);
}

ServiceNotifier::ServiceNotifier(ServiceNotifier&& other) noexcept
    : m_socket(other.m_socket), m_address(std::move(other.m_address)),
      m_watchdog(other.m_watchdog) {
    // The source can no longer close a descriptor it does not own.
    other.m_socket = -1;
}

ServiceNotifier& ServiceNotifier::operator=(ServiceNotifier&& other) noexcept {
    if (this != &other) {
        // This object's own descriptor is closed first, or it would leak when replaced.
        if (m_socket >= 0) ::close(m_socket);
        m_socket = other.m_socket;
        m_address = std::move(other.m_address);
        m_watchdog = other.m_watchdog;
        other.m_socket = -1;
    }
    return *this;
}

bool ServiceNotifier::send(std::string_view message) const {
    if (m_socket < 0) return false;
    for (;;) {
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE. A call interrupted by a signal is
        // retried, and any other failure returns false.
        const ssize_t sent = ::sendto(m_socket, message.data(), message.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(m_address.data()),
                                      static_cast<socklen_t>(m_address.size()));
        if (sent >= 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace tq3
