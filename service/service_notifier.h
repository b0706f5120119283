#pragma once
// Tells the service manager how a station runs: ready, a status line, the watchdog's
// keep-alive, stopping. One datagram per message to the AF_UNIX socket NOTIFY_SOCKET names,
// as the manager's notification protocol describes; no library is needed.

#include <chrono>
#include <string>
#include <string_view>

namespace tq3 {

class ServiceNotifier {
public:
    // Speaks to no one: every message is dropped.
    ServiceNotifier() = default;
    // Speaks to the socket at socketPath ("@name" is in the abstract namespace); watchdog is
    // the manager's watchdog timeout, zero when it keeps none.
    explicit ServiceNotifier(const std::string& socketPath,
                             std::chrono::microseconds watchdog = std::chrono::microseconds(0));
    // From the process's environment: NOTIFY_SOCKET, and WATCHDOG_USEC when WATCHDOG_PID is
    // this process or absent.
    static ServiceNotifier fromEnvironment();
    ~ServiceNotifier();
    ServiceNotifier(ServiceNotifier&& other) noexcept;
    ServiceNotifier& operator=(ServiceNotifier&& other) noexcept;
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // A manager listens.
    bool active() const { return m_socket >= 0; }
    // How often the keep-alive is due (half the manager's timeout); zero: no watchdog.
    std::chrono::microseconds watchdogInterval() const { return m_watchdog / 2; }

    // Sends "KEY=value" lines as one datagram; false when no manager took it. Safe from any
    // thread.
    bool send(std::string_view message) const;
    bool ready(std::string_view status) const {
        return send("READY=1\nSTATUS=" + std::string(status));
    }
    bool status(std::string_view text) const { return send("STATUS=" + std::string(text)); }
    bool watchdog() const { return send("WATCHDOG=1"); }
    bool stopping() const { return send("STOPPING=1"); }

private:
    int m_socket = -1;
    std::string m_address; // the sockaddr_un bytes, as long as they are meant
    std::chrono::microseconds m_watchdog{0};
};

} // namespace tq3
