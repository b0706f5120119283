#include "sources/link_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/serial_port.hpp>

namespace tq3 {

std::string LinkTransport::failureText(const std::error_code& error) const {
    return error == asio::error::eof ? endText() : error.message();
}

bool heldByAnotherReader(const std::error_code& error) {
    return error == std::errc::device_or_resource_busy;
}

namespace {
// The process that holds an flock on device, as /proc/locks lists it ("1: FLOCK ADVISORY
// WRITE 4242 00:19:5 0 EOF", the device in hex, the inode in decimal); 0 when unknown.
long flockHolder(const std::string& device) {
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> id >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
            major == ::major(status.st_dev) && minor == ::minor(status.st_dev) &&
            inode == status.st_ino)
            return pid;
    }
    return 0;
}
// A TCP client: the name resolved (a numeric address needs no look-up), then each of its
// addresses tried in turn until one accepts.
class TcpTransport : public LinkTransport {
public:
    TcpTransport(asio::io_context& io, std::string host, int port)
        : m_resolver(io), m_socket(io), m_host(std::move(host)), m_port(port) {}

    void open(Progress progress, Opened opened) override {
        std::error_code notNumeric;
        const asio::ip::address address = asio::ip::make_address(m_host, notNumeric);
        if (!notNumeric) {
            progress(LinkState::Connecting);
            const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(m_port));
            m_socket.async_connect(endpoint,
                                   [opened](const std::error_code& error) { opened(error); });
            return;
        }
        progress(LinkState::ResolvingHost);
        m_resolver.async_resolve(
            m_host, std::to_string(m_port), asio::ip::resolver_base::numeric_service,
            [this, alive = std::weak_ptr<bool>(m_alive), progress,
             opened](const std::error_code& error,
                     const asio::ip::tcp::resolver::results_type& endpoints) {
                if (alive.expired()) return; // closed and gone: the link has moved on
                if (error) {
                    opened(error);
                    return;
                }
                progress(LinkState::Connecting);
                asio::async_connect(m_socket, endpoints,
                                    [opened](const std::error_code& failed,
                                             const asio::ip::tcp::endpoint&) { opened(failed); });
            });
    }

    void readSome(std::span<std::uint8_t> buffer, Received received) override {
        m_socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(received));
    }

    void close() override {
        m_resolver.cancel();
        std::error_code ignored;
        m_socket.close(ignored);
    }

private:
    asio::ip::tcp::resolver m_resolver;
    asio::ip::tcp::socket m_socket;
    std::string m_host;
    int m_port;
    // Expires with the transport: a look-up that finishes after it reaches no socket.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A serial port: opening it is immediate, so the outcome is posted to keep open()'s contract
// (reported later, never from within the call). A device that goes away (an adapter pulled, a
// pseudo terminal's master closed) ends the read with an error, as a lost connection does.
class SerialTransport : public LinkTransport {
public:
    SerialTransport(asio::io_context& io, std::string device, int baud)
        : m_io(io), m_port(io), m_device(std::move(device)), m_baud(baud) {}

    void open(Progress progress, Opened opened) override {
        progress(LinkState::Connecting);
        std::error_code error;
        m_port.open(m_device, error);
        // One reader: TIOCEXCL turns away later opens but root's; the flock turns away root too.
        if (!error) ::ioctl(m_port.native_handle(), TIOCEXCL);
        if (!error && ::flock(m_port.native_handle(), LOCK_EX | LOCK_NB) != 0)
            error = std::error_code(errno == EWOULDBLOCK ? EBUSY : errno, std::generic_category());
        if (heldByAnotherReader(error)) m_holder = flockHolder(m_device);
        // Raw 8N1 without flow control: KISS frames carry any byte, XON/XOFF included.
        using asio::serial_port_base;
        if (!error) m_port.set_option(serial_port_base::baud_rate(m_baud), error);
        if (!error) m_port.set_option(serial_port_base::character_size(8), error);
        if (!error)
            m_port.set_option(serial_port_base::parity(serial_port_base::parity::none), error);
        if (!error)
            m_port.set_option(serial_port_base::stop_bits(serial_port_base::stop_bits::one), error);
        if (!error)
            m_port.set_option(serial_port_base::flow_control(serial_port_base::flow_control::none),
                              error);
        if (error) {
            std::error_code ignored;
            m_port.close(ignored);
        }
        asio::post(m_io, [alive = std::weak_ptr<bool>(m_alive), opened, error] {
            if (!alive.expired()) opened(error);
        });
    }

    void readSome(std::span<std::uint8_t> buffer, Received received) override {
        m_port.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(received));
    }

    // A pseudo terminal hung up by its master (or a port by its driver) reads as end of file.
    std::string endText() const override { return "the device hung up"; }

    std::string failureText(const std::error_code& error) const override {
        if (heldByAnotherReader(error))
            return "in use by another program" +
                   (m_holder > 0 ? " (process " + std::to_string(m_holder) + ")" : std::string()) +
                   "; a serial TNC has one reader";
        if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
            return error.message() +
                   "; serial devices are for members of the dialout group: sudo usermod -aG "
                   "dialout $USER, then log in again";
        return LinkTransport::failureText(error);
    }

    void close() override {
        m_alive.reset(); // an outcome still posted reaches no one
        std::error_code ignored;
        m_port.close(ignored);
    }

private:
    asio::io_context& m_io;
    asio::serial_port m_port;
    std::string m_device;
    int m_baud;
    long m_holder = 0; // the process holding the device when the open found it held
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
} // namespace

TransportMaker serialTransport(std::string device, int baud) {
    return [device = std::move(device), baud](asio::io_context& io) {
        return std::make_unique<SerialTransport>(io, device, baud);
    };
}

bool namesSerialDevice(const std::string& endpoint) {
    return endpoint.find('/') != std::string::npos;
}

bool isSerialSpeed(int baud) {
    static constexpr int kRates[] = {
        50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
        2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
        576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

TransportMaker tcpTransport(std::string host, int port) {
    return [host = std::move(host), port](asio::io_context& io) {
        return std::make_unique<TcpTransport>(io, host, port);
    };
}

std::string tcpEndpointProblem(const std::string& host, int port) {
    if (host.empty() || port < 1 || port > 65535)
        return "no TCP server configured (TCP_SERVER and TCP_PORT in conf.ini)";
    return {};
}

} // namespace tq3
