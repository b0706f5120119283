#pragma once
// A listening TCP socket on 127.0.0.1 for the tests' real servers.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tq3::test {

// Listens on 127.0.0.1:port (0: any free port; a port just left may be taken again) and puts
// the port bound in bound; the socket, or -1 on failure.
inline int listenOnLoopback(std::uint16_t port, int backlog, std::uint16_t& bound) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener);
        return -1;
    }
    bound = ntohs(address.sin_port);
    return listener;
}

} // namespace tq3::test
