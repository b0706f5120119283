#pragma once
// A real KISS server on the loopback interface for tests: it sends what the test tells it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <functional>
#include <vector>

namespace tq3::test {

// Runs events until done() holds or the time is up; returns done().
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return done();
}

class KissServer {
public:
    explicit KissServer(quint16 port = 0) { listen(port); }
    bool listen(quint16 port = 0) {
        const bool ok = m_server.listen(QHostAddress::LocalHost, port);
        if (ok) m_port = m_server.serverPort();
        return ok;
    }
    quint16 port() const { return m_port; }
    // Waits for the client and takes its connection.
    bool accept(int timeoutMs = 5000) {
        if (!waitUntil([this] { return m_server.hasPendingConnections(); }, timeoutMs))
            return false;
        m_client = m_server.nextPendingConnection();
        return m_client != nullptr;
    }
    void send(const std::vector<std::uint8_t>& bytes) {
        m_client->write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qint64>(bytes.size()));
        m_client->flush();
        waitUntil([this] { return m_client->bytesToWrite() == 0; });
    }
    void closeClient() {
        m_client->disconnectFromHost();
        waitUntil([this] { return m_client->state() == QAbstractSocket::UnconnectedState; });
    }
    void stopListening() { m_server.close(); }

private:
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    quint16 m_port = 0;
};

} // namespace tq3::test
