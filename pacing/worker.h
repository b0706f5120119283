#pragma once
// The station's one worker: a thread of its own that takes what an owner hands over (frames for
// the archive, receptions for the uploader, capture blocks for the day's file) from a queue, so
// the owner's thread never waits on a disk, a server or a network. The worker wakes when items
// are handed over, when it is asked to stop, or at a deadline of its choosing (the next try of
// a backoff); the owner can wait until everything handed over is done, or the worker settled.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tq3 {

template <typename Item> class Worker {
public:
    using Clock = std::chrono::steady_clock;

    // bound: items waiting at most (0: no bound); what happens at the bound is the owner's
    // choice: offer refuses, handOver waits for room.
    explicit Worker(std::size_t bound = 0) : m_bound(bound) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Stops: the body is asked to end and joined.
    ~Worker() { stop(); }

    // Starts the thread running body; it ends when body returns (it should once stopping()
    // holds and it has done what it keeps for the end).
    void start(std::function<void()> body) {
        m_thread = std::thread([this, body = std::move(body)] {
            body();
            const std::lock_guard lock(m_mutex);
            m_ended = true;
            m_progress.notify_all();
        });
    }

    // ---- The owner's side (any thread).

    enum class Offered { taken, full, stopping };
    // Hands one item over unless the queue is at its bound or the worker stops; never waits.
    Offered offer(Item item) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) return Offered::stopping;
            if (m_bound > 0 && m_waiting.size() >= m_bound) return Offered::full;
            m_waiting.push_back(std::move(item));
            ++m_handed;
            m_settled = false;
            // The worker takes all that waits at once: a burst costs one wake-up.
            if (m_waiting.size() > 1) return Offered::taken;
        }
        m_wake.notify_one();
        return Offered::taken;
    }
    // Hands all of items over in order, waiting while the queue is at its bound (an empty
    // queue takes any number, so a large batch never waits forever); items is left empty.
    // False, with items untouched, when the worker stops.
    bool handOver(std::vector<Item>& items) {
        if (items.empty()) return true;
        const std::size_t count = items.size();
        {
            std::unique_lock lock(m_mutex);
            m_progress.wait(lock, [&] {
                return m_stopping || m_waiting.empty() || m_bound == 0 ||
                       m_waiting.size() + count <= m_bound;
            });
            if (m_stopping) return false;
            if (m_waiting.empty()) {
                m_waiting.swap(items); // items takes the buffer the worker gave back
            } else {
                m_waiting.insert(m_waiting.end(), std::make_move_iterator(items.begin()),
                                 std::make_move_iterator(items.end()));
            }
            items.clear();
            m_handed += count;
            m_settled = false;
        }
        m_wake.notify_one();
        return true;
    }
    // Waits until every item handed over so far is done (see done), or the worker ended.
    void drain() {
        std::unique_lock lock(m_mutex);
        m_progress.wait(lock, [this] { return m_done >= m_handed || m_ended; });
    }
    // Waits at most timeout until the worker says it settled (see settle) with nothing handed
    // over since, or it stops; true when that came.
    bool waitUntilSettled(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_progress.wait_for(lock, timeout,
                                   [this] { return m_settled || m_stopping || m_ended; });
    }
    // Asks the worker to stop, wakes it wherever it waits, and joins it. Nothing is handed over
    // from then on.
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_progress.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    // Items handed over and not yet taken.
    std::size_t waiting() const {
        const std::lock_guard lock(m_mutex);
        return m_waiting.size();
    }

    // ---- The worker's side (its own thread).

    // Waits until items wait or stop is asked, or until deadline when one is given; true when
    // items wait.
    bool waitForItems(std::optional<Clock::time_point> deadline = std::nullopt) {
        std::unique_lock lock(m_mutex);
        const auto woken = [this] { return !m_waiting.empty() || m_stopping; };
        if (deadline)
            m_wake.wait_until(lock, *deadline, woken);
        else
            m_wake.wait(lock, woken);
        return !m_waiting.empty();
    }
    // Waits until deadline or stop only: items handed over meanwhile wait. False on stop.
    bool pauseUntil(Clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        return !m_wake.wait_until(lock, deadline, [this] { return m_stopping; });
    }
    // Settles (see settle) when nothing waits, then waits as waitForItems does; true when
    // items wait.
    bool settleAndWait(Clock::time_point deadline) {
        std::unique_lock lock(m_mutex);
        if (m_waiting.empty()) {
            m_settled = true;
            m_progress.notify_all();
        }
        m_wake.wait_until(lock, deadline, [this] { return !m_waiting.empty() || m_stopping; });
        return !m_waiting.empty();
    }
    // Moves every waiting item to the end of into, in the order handed over; how many.
    std::size_t takeAll(std::vector<Item>& into) {
        std::size_t taken;
        {
            const std::lock_guard lock(m_mutex);
            taken = m_waiting.size();
            if (into.empty()) {
                into.swap(m_waiting);
            } else {
                into.insert(into.end(), std::make_move_iterator(m_waiting.begin()),
                            std::make_move_iterator(m_waiting.end()));
            }
            m_waiting.clear();
        }
        m_progress.notify_all(); // room for a waiting hand-over
        return taken;
    }
    // Puts items taken and not handled back ahead of what waits, in their order.
    void putBack(std::vector<Item>& items) {
        {
            const std::lock_guard lock(m_mutex);
            m_waiting.insert(m_waiting.begin(), std::make_move_iterator(items.begin()),
                             std::make_move_iterator(items.end()));
        }
        items.clear();
    }
    // count of the items taken are done (written, kept or failed): drain counts them.
    void done(std::size_t count) {
        {
            const std::lock_guard lock(m_mutex);
            m_done += count;
        }
        m_progress.notify_all();
    }
    // Nothing more can be done before new items or a deadline: waitUntilSettled returns.
    void settle() {
        {
            const std::lock_guard lock(m_mutex);
            m_settled = true;
        }
        m_progress.notify_all();
    }
    bool stopping() const {
        const std::lock_guard lock(m_mutex);
        return m_stopping;
    }

private:
    const std::size_t m_bound;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // items handed over, or stop: the worker's
    std::condition_variable m_progress; // taken, done, settled or ended: the owner's
    std::vector<Item> m_waiting;        // handed over, not yet taken
    std::uint64_t m_handed = 0;         // items handed over since the start
    std::uint64_t m_done = 0;           // of those, done
    bool m_stopping = false;
    bool m_settled = false;
    bool m_ended = false; // the body returned
    std::thread m_thread;
};

} // namespace tq3
