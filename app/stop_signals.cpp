#include "app/stop_signals.h"

#include <cstdlib>
#include <ctime>

#include <pthread.h>

#include "archive/archive.h"

namespace tq3 {

StopSignals::StopSignals(std::function<void(int signal)> onStop) {
    sigemptyset(&m_stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&m_stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &m_stopSignals, &m_formerMask);
    m_watcher = std::thread([this, onStop = std::move(onStop)] {
        const timespec poll{0, 100'000'000}; // how soon the watcher notices its end
        while (!m_done.load()) {
            const int signal = sigtimedwait(&m_stopSignals, nullptr, &poll);
            if (signal > 0) onStop(signal);
        }
    });
}

StopSignals::~StopSignals() {
    m_done = true;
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
