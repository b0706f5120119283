#pragma once
// The mission's passes and battery thresholds read on a thread of their own, on a connection of
// their own: over a million frames they take more than a second of CPU, which a window must not
// wait for.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "mission_history/history_limits.h"
#include "monitoring/passes.h"

namespace tq3 {

// What one reading of the whole archive found.
struct PassReading {
    std::uint64_t generation = 0; // the request it answers: later requests have higher numbers
    std::int64_t mark = -1;       // the archive's change mark read before it (-1: unknown)
    std::vector<Pass> passes;     // every pass of the mission, oldest first, without spans
    ThresholdSteps thresholds;
    std::string error;       // empty: read; otherwise why not (passes and thresholds empty)
    std::int64_t costMs = 0; // how long the reading took
};

// Reads passes and thresholds of the archive at a location, read-only, on its own thread.
// Requests made while a reading runs are answered together by one reading after it.
class PassReader {
public:
    // location: a SQLite path or postgresql:// URL, opened read-only at the first request;
    // gapMs: more between receptions starts a new pass. onRead is called on the reader's
    // thread with each reading, never after the destructor has returned.
    PassReader(std::string location, std::int64_t gapMs, std::function<void(PassReading)> onRead);
    PassReader(const PassReader&) = delete;
    PassReader& operator=(const PassReader&) = delete;
    // Stops a reading under way (within a frame of the pass search) and waits for the thread.
    ~PassReader();

    // Asks for a reading of the archive as it is now; the generation its answer will carry.
    std::uint64_t request();

private:
    void run(std::stop_token stop);

    std::string m_location;
    std::int64_t m_gapMs;
    std::function<void(PassReading)> m_onRead;
    std::mutex m_mutex;
    std::condition_variable_any m_requested;
    std::uint64_t m_generation = 0; // the latest request's number (guarded by m_mutex)
    std::jthread m_thread;          // last: started once everything above is there
};

} // namespace tq3
