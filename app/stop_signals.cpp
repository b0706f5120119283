#include "app/stop_signals.h"

#include <ctime>

#include <pthread.h>

#include "archive/archive.h"

namespace tq3 {

ScratchRemovalOnStop::ScratchRemovalOnStop() {
    sigemptyset(&m_stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&m_stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &m_stopSignals, &m_formerMask);
    m_watcher = std::thread([this] {
        const timespec poll{0, 100'000'000}; // how soon the watcher notices its end
        while (!m_done.load()) {
            const int signal = sigtimedwait(&m_stopSignals, nullptr, &poll);
            if (signal <= 0) continue;
            removeOwnScratchFiles();
            // Ends the process as the signal would have: default action, delivered now.
            std::signal(signal, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            std::raise(signal);
        }
    });
}

ScratchRemovalOnStop::~ScratchRemovalOnStop() {
    m_done = true;
    m_watcher.join();
    pthread_sigmask(SIG_SETMASK, &m_formerMask, nullptr);
}

} // namespace tq3
