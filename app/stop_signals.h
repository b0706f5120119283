#pragma once
// An import that a stop signal ends leaves no scratch file behind.

#include <atomic>
#include <csignal>
#include <thread>

namespace tq3 {

// While it lives, SIGINT, SIGTERM and SIGHUP are taken by a thread of its own, which removes
// this process's unfinished import scratch files and then ends the process by the same
// signal. Made before any other thread of the import starts (they inherit the blocked
// signals); the signals' former handling comes back when it goes.
class ScratchRemovalOnStop {
public:
    ScratchRemovalOnStop();
    ~ScratchRemovalOnStop();
    ScratchRemovalOnStop(const ScratchRemovalOnStop&) = delete;
    ScratchRemovalOnStop& operator=(const ScratchRemovalOnStop&) = delete;

private:
    sigset_t m_stopSignals{};
    sigset_t m_formerMask{};
    std::atomic<bool> m_done = false;
    std::thread m_watcher;
};

} // namespace tq3
