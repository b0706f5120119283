#pragma once
// Waiting in tests that need the Qt event loop to run meanwhile.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace tq3::test {

// Runs events until done() holds or the time is up; returns done(). The bound is generous:
// a busy machine may take long, and a wait that holds returns at once.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return done();
}

} // namespace tq3::test
