#include "app/stop_signals.h"

#include <cstdlib>

#include <pthread.h>

#include "archive/archive.h"

namespace tq3 {

namespace {
// Sent to the watcher alone when its owner goes, so the end waits for no poll.
int watcherEndSignal() {
    return SIGRTMIN + 1;
}
} // namespace

StopSignals::StopSignals(std::function<void(int signal)> onStop) {
    sigemptyset(&m_stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, watcherEndSignal()})
        sigaddset(&m_stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &m_stopSignals, &m_formerMask);
    m_watcher = std::thread([this, onStop = std::move(onStop)] {
        for (;;) {
            int signal = 0;
            if (sigwait(&m_stopSignals, &signal) != 0) continue;
            if (signal != watcherEndSignal())
                onStop(signal);
            else if (m_done.load())
                return;
        }
    });
}

StopSignals::~StopSignals() {
    m_done = true;
    pthread_kill(m_watcher.native_handle(), watcherEndSignal());
    m_watcher.join();
    pthread_sigmask(SIG_SETMASK, &m_formerMask, nullptr);
}

void endBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal); // the default action of a stop signal ends the process
}

ScratchRemovalOnStop::ScratchRemovalOnStop()
    : m_stopSignals([](int signal) {
          removeOwnScratchFiles();
          endBySignal(signal);
      }) {}

} // namespace tq3
