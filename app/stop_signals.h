#pragma once
// The stop signals (SIGINT, SIGTERM, SIGHUP): taken one way by every tq3-cli command.

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace tq3 {

// While it lives, the stop signals are blocked and taken by a thread of its own, which hands
// each to onStop there (so onStop may do what a signal handler may not: take locks, remove
// files, stop an event loop). Made before any other thread starts (they inherit the blocked
// signals); the signals' former handling comes back when it goes.
class StopSignals {
public:
    explicit StopSignals(std::function<void(int signal)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    sigset_t m_stopSignals{};
    sigset_t m_formerMask{};
    std::atomic<bool> m_done = false;
    std::thread m_watcher;
};

// Ends the process as signal would have: its default action, delivered now.
[[noreturn]] void endBySignal(int signal);

// An import's stop: this process's unfinished import scratch files are removed, then the
// process ends by the signal.
class ScratchRemovalOnStop {
public:
    ScratchRemovalOnStop();

private:
    StopSignals m_stopSignals;
};

} // namespace tq3
