#pragma once
// Uploads the station's own receptions to a SiDS server from a thread of its own, with the
// archive as the outbox: a reception is recorded there under the station before it is posted,
// claimed while it is posted, and marked with the server's answer right after, so other
// uploaders of the outbox never post it too and nothing is lost across outages and restarts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_outbox.h"
#include "exchange/sids.h"
#include "pacing/backoff.h"
#include "pacing/worker.h"

namespace tq3 {

class SidsUploader {
public:
    // Receptions held in memory at most while the outbox cannot be opened or written (about
    // 23 MB); later ones are counted as unkept, and the daily capture files hold them.
    static constexpr std::size_t kHeldAtMost = 65536;

    struct Counts {
        std::int64_t sent = 0;           // accepted by the server in this session
        std::int64_t queued = 0;         // waiting to be posted: in memory and all the outbox holds
        std::int64_t refused = 0;        // refused by the server (a 4xx): said, not retried
        std::int64_t refusedLocally = 0; // without a usable reception time: never posted
        std::int64_t unkept = 0; // never recorded in the outbox: beyond kHeldAtMost, or at stop
        std::string lastRefusal; // the server's words for the last refusal
        bool waiting = false;    // the server is away or asked to wait
    };
    struct Timing {
        // Waits after failed posts: from 1 s doubling to 5 min; a server's Retry-After is
        // honoured between 1 s and an hour.
        BackoffPolicy retries{std::chrono::seconds(1), std::chrono::minutes(5),
                              std::chrono::seconds(1), std::chrono::hours(1)};
        std::chrono::milliseconds recheck{30'000};       // an idle worker looks at the outbox again
        std::chrono::milliseconds gathering{100}; // a burst's frames gathered into one record
    };

    // Starts the worker, which opens the archive at location (a writer) as the outbox for
    // target. onNotice gets one line for an outage, its end, each refusal and a fault; it is
    // called on the worker's thread.
    SidsUploader(std::string location, UploadTarget target,
                 std::function<void(const std::string&)> onNotice, Timing timing);
    SidsUploader(std::string location, UploadTarget target,
                 std::function<void(const std::string&)> onNotice)
        : SidsUploader(std::move(location), std::move(target), std::move(onNotice), Timing{}) {}
    SidsUploader(const SidsUploader&) = delete;
    SidsUploader& operator=(const SidsUploader&) = delete;
    // Stops (see stop).
    ~SidsUploader();

    // Hands one own reception to the worker: a copy under a lock, never a wait on the network
    // or the archive.
    void enqueue(const Reception& reception);
    // Records what was handed over in the outbox (a later session or archive upload sends it)
    // and ends the worker; a post under way finishes first (20 s at most).
    void stop();
    Counts counts() const;
    // Waits until everything handed over is recorded and every reception the outbox holds
    // for the server was posted (or the server is away); true when that came within timeout.
    bool waitUntilSettled(std::chrono::milliseconds timeout);
    // "uploads: 3 sent, 1 queued, 1 refused (HTTP 400: bad frame)"; the last refusal's words
    // only with withReason.
    static std::string countsText(const Counts& counts, bool withReason = true);

private:
    void run();
    // Opens the outbox when it is not open; false when it cannot be opened now.
    bool ensureOpen(std::unique_ptr<ArchiveOutbox>& archive);
    // Records what was handed over; false when the outbox failed (the frames stay handed over).
    bool recordIncoming(ArchiveOutbox& archive);
    // Waits until deadline, recording what is handed over meanwhile; false on stop.
    bool pauseUntil(std::chrono::steady_clock::time_point deadline,
                    std::unique_ptr<ArchiveOutbox>& archive);
    void say(const std::string& text);

    const std::string m_location;
    const std::string m_shownLocation;
    const UploadTarget m_target;
    const std::string m_server;      // the outbox's name for the server: its key, no password
    const std::string m_station;     // the outbox's name for the station whose receptions these are
    const std::string m_claimant;    // this uploader's name on its claims
    const std::string m_shownServer; // the server as messages show it
    const std::function<void(const std::string&)> m_onNotice;
    const Timing m_timing;
    Backoff m_retry;
    std::string m_outage;        // the reason of the outage said, empty while the server answers
    bool m_saidTimeless = false; // a reception without a usable time was said

    mutable std::mutex m_mutex;       // guards the figures below
    std::int64_t m_unsentInBatch = 0; // read from the outbox and not yet posted
    // Unsent receptions in the outbox beyond the batch read: counted once when the outbox is
    // first read, then kept by arithmetic as receptions are recorded and batches read.
    std::int64_t m_unsentBeyondBatch = 0;
    bool m_outboxCounted = false; // m_unsentBeyondBatch was counted; the worker's only
    Counts m_counts;
    // Receptions handed over and not yet recorded, and the thread that records and posts them.
    Worker<ArchiveFrame> m_incoming{kHeldAtMost};
};

} // namespace tq3
