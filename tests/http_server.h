/*
 * Runs an HTTP server on the loopback interface for tests. A single thread accepts connections one
 * at a time, reads one request, records it, passes it to the handler and writes the reply before
 * closing the connection. The recorded requests and the handler are shared with the test thread
 * under a mutex, and an atomic flag tells the serving thread when to finish. start() always stops
 * any running server first, and the destructor stops it, so the thread is joined before the
 * object's members go away.
 */
#pragma once
// A real HTTP/1.1 server on the loopback interface for tests: it records each request and
// answers with what the test's handler returns. One thread, plain sockets, one request per
// connection ("Connection: close").

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/loopback_listener.h"

namespace tq3::test {

struct HttpRequest {
    std::string method;                         // "GET", "POST", ...
    std::string target;                         // path and query as sent: "/api/x?page=2"
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers; // extra headers, e.g. {"Retry-After", "1"}
    // The body is sent over and over until the client hangs up (or the server stops), without
    // a Content-Length unless headers name one: a broken or hostile server's endless answer.
    bool endless = false;

    HttpReply(int code = 200, std::string text = {}, std::string type = "application/json",
              std::map<std::string, std::string> extra = {})
        : status(code), body(std::move(text)), contentType(std::move(type)),
          headers(std::move(extra)) {}
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // Listens on 127.0.0.1:port (0: any free port) and serves until destroyed or stopped.
    explicit HttpServer(Handler handler, std::uint16_t port = 0) : m_handler(std::move(handler)) {
        // The result of start() is not checked here; listening() reports whether a socket was
        // opened.
        start(port);
    }
    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool listening() const { return m_listener >= 0; }
    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The requests served so far, in arrival order.
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::size_t requestCount() const {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }
    void setHandler(Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    // Stops listening: connections are refused until start() again (on the same port, when
    // it is given).
    void stop() {
        // The flag is cleared before the join so the serving loop can exit. That loop can still be
        // inside a request read that waits up to five seconds.
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
    }
    bool start(std::uint16_t port = 0) {
        // Stopping first joins any previous thread and closes the old socket before a new one is
        // opened.
        stop();
        // m_port is set to the port reported by listenOnLoopback, so when 0 is asked for, url()
        // still shows the port actually in use.
        m_listener = listenOnLoopback(port, 16, m_port);
        if (m_listener < 0) return false;
        m_running = true;
        m_thread = std::thread([this] { serve(); });
        return true;
    }

private:
    void serve() {
        while (m_running) {
            pollfd waiting{m_listener, POLLIN, 0};
            // The 50 ms poll timeout lets the loop notice a cleared m_running soon after stop() is
            // called.
            if (::poll(&waiting, 1, 50) != 1) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            HttpRequest request;
            // A request that cannot be read or parsed is closed without any reply and is not
            // recorded.
            if (readRequest(client, request)) {
                Handler handler;
                {
                    std::lock_guard lock(m_mutex);
                    // The request is recorded before the handler runs, so a handler calling
                    // requestCount() sees its own request. The handler is copied under the lock
                    // and called outside it, so it may call requests() without deadlock, and
                    // setHandler() cannot replace it mid-call.
                    m_requests.push_back(request);
                    handler = m_handler;
                }
                const HttpReply reply = handler(request);
                bool sent = sendAll(client, replyText(reply));
                // An endless body is resent until a send fails or the server is stopped; an empty
                // endless body sends nothing after the headers.
                while (sent && reply.endless && !reply.body.empty() && m_running)
                    sent = sendAll(client, reply.body);
            }
            ::close(client);
        }
    }

    static bool readRequest(int client, HttpRequest& request) {
        std::string data;
        std::size_t headerEnd = std::string::npos;
        // The deadline covers the whole request, headers and body together.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto receive = [&] {
            char buffer[8192];
            pollfd readable{client, POLLIN, 0};
            // A quiet 100 ms poll keeps waiting until the deadline. A closed peer or a receive
            // error ends the read at once.
            if (::poll(&readable, 1, 100) != 1) return std::chrono::steady_clock::now() < deadline;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(n));
            return true;
        };
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
            if (!receive()) return false;
        std::size_t lineEnd = data.find("\r\n");
        const std::string firstLine = data.substr(0, lineEnd);
        const std::size_t space1 = firstLine.find(' ');
        const std::size_t space2 = firstLine.find(' ', space1 + 1);
        if (space1 == std::string::npos || space2 == std::string::npos) return false;
        request.method = firstLine.substr(0, space1);
        request.target = firstLine.substr(space1 + 1, space2 - space1 - 1);
        // Each header line is split at its first colon. Lines without one are skipped.
        for (std::size_t at = lineEnd + 2; at < headerEnd;) {
            const std::size_t end = data.find("\r\n", at);
            const std::string line = data.substr(at, end - at);
            at = end + 2;
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
            // Only leading spaces are stripped from values, and a repeated header name keeps its
            // last value.
            request.headers[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
        }
        std::size_t length = 0;
        if (auto found = request.headers.find("content-length"); found != request.headers.end())
            length = std::stoul(found->second);
        // The body is read after the blank line. With headerEnd 40 and Content-Length 10, at least
        // 54 bytes are needed and the body is data[44, 54). Any extra bytes are ignored.
        while (data.size() < headerEnd + 4 + length)
            if (!receive()) return false;
        request.body = data.substr(headerEnd + 4, length);
        return true;
    }

    static std::string replyText(const HttpReply& reply) {
        std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           (reply.status < 300 ? "OK" : "Not OK") + "\r\n";
        text += "Content-Type: " + reply.contentType + "\r\n";
        // Only the exact spelling "Content-Length" among the extra headers suppresses the
        // automatic one. An endless reply never gets one unless given.
        if (!reply.endless && reply.headers.count("Content-Length") == 0)
            text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        text += "Connection: close\r\n";
        // Extra headers come after the built-in ones, so a name repeated here is sent twice.
        for (const auto& [name, value] : reply.headers)
            text += name + ": " + value + "\r\n";
        // An endless reply's body is left out here because serve() writes it afterwards.
        return text + "\r\n" + (reply.endless ? std::string() : reply.body);
    }

    // False when the client went away.
    static bool sendAll(int client, const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE signal.
            const ssize_t n = ::send(client, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // A send that writes nothing is treated as a gone client as well.
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<HttpRequest> m_requests;
    // Atomic because stop() writes it from the test thread while the serving thread reads it.
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    // A value of -1 means no socket is open; listening() tests this.
    int m_listener = -1;
    std::uint16_t m_port = 0;
};

} // namespace tq3::test
