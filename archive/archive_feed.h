#pragma once
// Where decoded telemetry frames reach the archive: batched, and never in decoding's way.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace tq3 {

// Which thread opens and writes the archive.
enum class FeedThread {
    caller, // the thread that pushes: flush returns once its batch is written (tq3-cli)
    worker, // a thread of the feed's own: push and flush never wait on the archive (the window)
};

// Collects frames and adds them to the archive one batch per transaction. A fault (the archive
// cannot be opened or written) is handed to onFault once; decoding goes on regardless.
//
// With FeedThread::worker the archive is opened and written on the feed's own thread, so a
// PostgreSQL connect (up to its 10 s timeout) or a SQLite writer waiting for another writer's
// lock (up to 60 s) never holds up the thread that pushes. onFault is then called on that
// worker thread: a window posts it to its own thread. When a PostgreSQL server goes away (a
// restart, a network fault) the worker keeps the frames (up to kKeptAtMost), says the outage
// once, tries again after 0.5, 1, 2 ... 30 s, and says the catch-up once the server is back;
// the session's end says how many frames never reached it. Otherwise frames handed over are
// never dropped; they wait in memory for the archive: kWaitingAtMost frames waiting, as many being
// written and a batch being collected, about 350 bytes a frame, so some 28 MB at most. Beyond that,
// flush waits until the archive has taken what waits (only a large file read does). push, flush,
// drain and finish belong to one thread, the caller's.
class ArchiveFeed {
public:
    static constexpr std::size_t kBatchSize =
        16384; // frames per transaction at most (bounds a batch's memory)
    static constexpr std::size_t kWaitingAtMost =
        2 * kBatchSize; // frames handed to the worker and not yet taken, at most

    // Opens location (a path or postgresql:// URL); an empty location archives nothing.
    // ArchiveUse::shared: flush returns once its batch is written (live stations, the window).
    // ArchiveUse::bulkImport: a batch is written on a thread of its own while the next one is
    // read; its outcome shows at the following flush or at finish (imports).
    // FeedThread::worker: the archive is opened and every batch written on the feed's thread.
    explicit ArchiveFeed(const std::string& location,
                         std::function<void(const std::string&)> onFault = {},
                         ArchiveUse use = ArchiveUse::shared,
                         FeedThread thread = FeedThread::caller);
    ArchiveFeed(const ArchiveFeed&) = delete;
    ArchiveFeed& operator=(const ArchiveFeed&) = delete;
    // Writes what is queued, ends the archive's writes and, on a worker, joins it.
    ~ArchiveFeed();

    // Queues one reception (a file's source kept as the file's real path); a full batch is
    // added (or handed to the worker) at once.
    void push(const Reception& reception);
    // Adds the queued frames in one transaction, or hands them to the worker; false when the
    // archive failed (on a worker: failed so far).
    bool flush();
    // Flushes and waits until every frame pushed so far is written (or failed); false when
    // the archive failed. Tests and readers of the archive call it; a window never needs to.
    bool drain();
    // Flushes, waits until every batch is written and ends the archive's writes (a bulk
    // import's new archive appears then); false when the archive failed. Nothing is added
    // after it.
    bool finish();

    // True from the first failed batch on: no later batch is written.
    bool failed() const;
    // New transmissions and repeats archived so far (after a failure: those that stay).
    AddResult totals() const;
    // Frames handed over that are not in the archive: kept through a server outage that
    // outlasted the session, beyond what an outage keeps, or refused; final after finish.
    std::size_t unarchived() const;

    // A worker keeps at most this many frames while a PostgreSQL server is away (about 23 MB);
    // later ones are left to the daily capture files.
    static constexpr std::size_t kKeptAtMost = 65536;

private:
    struct Worker;

    void fault(const std::string& reason);
    // Names the source of the frames queued from now on: a file by its real path.
    void setSource(std::string source);
    // Counts a written batch's outcome, or says its fault.
    void take(const AddResult& result);
    // Waits for the batch being written beside reading, if any, and takes its outcome.
    void awaitWriting();
    // The worker's life: opens the archive, writes what it is handed, ends the writes.
    void work(const std::string& location, ArchiveUse use);
    // Writes the worker's kept frames batch by batch (opening the archive first when it is
    // not open); the frames written, or refused, leave `kept`. False: the server is away.
    bool writeKept(std::unique_ptr<ArchiveWriter>& archive, const std::string& location,
                   ArchiveUse use, std::vector<ArchiveFrame>& kept, std::string& error);
    // Says a notice (an outage, a catch-up) without marking the feed failed.
    void say(const std::string& text);
    // Gives the queued frames to the worker (waiting while it is kWaitingAtMost behind).
    void handToWorker();
    bool accepting() const;
    // Ends the archive's writes and reads it back; false when either failed.
    bool endWrites(ArchiveWriter& archive);

    std::unique_ptr<ArchiveWriter> m_archive; // with a worker: the worker's alone
    std::function<void(const std::string&)> m_onFault;
    ArchiveUse m_use;
    std::string m_name; // the archive's location in messages (no password)
    std::string m_givenSource; // where the frames were heard, as the last reception said
    std::string m_source;      // the same as archived (a file by its real path)
    std::vector<ArchiveFrame> m_pending;
    std::size_t m_pendingCount = 0;      // the first m_pendingCount of m_pending are queued
    std::vector<ArchiveFrame> m_inWrite; // the batch being written beside reading
    std::future<AddResult> m_written;    // its outcome, while valid
    std::unique_ptr<Worker> m_worker;    // null: the caller's thread writes
    bool m_finished = false;
    mutable std::mutex m_outcome; // guards the three below while a worker runs
    AddResult m_totals;
    bool m_failed = false;
    bool m_faultSaid = false;
    bool m_away = false;          // a PostgreSQL server is away: frames are kept for it
    std::size_t m_unarchived = 0; // frames handed over that never reached the archive
};

} // namespace tq3
