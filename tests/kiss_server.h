#pragma once
// A real KISS server on the loopback interface for tests: it sends what the test tells it.
// Plain sockets, no event loop: it blocks only in accept() (bounded) and send().

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "tests/loopback_listener.h"

namespace tq3::test {

class KissServer {
public:
    explicit KissServer(std::uint16_t port = 0) { listen(port); }
    ~KissServer() {
        closeClient();
        stopListening();
    }
    KissServer(const KissServer&) = delete;
    KissServer& operator=(const KissServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port); the port may be one just left.
    bool listen(std::uint16_t port = 0) {
        m_listener = listenOnLoopback(port, 8, m_port);
        return m_listener >= 0;
    }
    std::uint16_t port() const { return m_port; }
    // Waits for the client and takes its connection.
    bool accept(int timeoutMs = 30000) {
        if (m_listener < 0) return false;
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) != 1) return false;
        closeClient();
        m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_client >= 0;
    }
    // Sends bytes whole (into the socket's buffer).
    void send(const std::vector<std::uint8_t>& bytes) {
        for (std::size_t done = 0; done < bytes.size() && m_client >= 0;) {
            const ssize_t n =
                ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Closes the connection in order: the client reads what was sent, then the end.
    void closeClient() {
        if (m_client >= 0) ::close(m_client);
        m_client = -1;
    }
    void stopListening() {
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
    }

private:
    int m_listener = -1;
    int m_client = -1;
    std::uint16_t m_port = 0;
};

} // namespace tq3::test
