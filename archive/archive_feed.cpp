#include "archive/archive_feed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "network/url_text.h"
#include "pacing/backoff.h"
#include "pacing/worker.h"

namespace tq3 {

// What the caller's thread and the feed's worker share.
struct ArchiveFeed::Worker {
    tq3::Worker<ArchiveFrame> frames{kWaitingAtMost}; // handed over, not yet taken
    std::atomic<bool> closed = false; // the archive could not be opened: frames are not kept
};

ArchiveFeed::ArchiveFeed(const std::string& location,
                         std::function<void(const std::string&)> onFault, ArchiveUse use,
                         FeedThread thread)
    : m_onFault(std::move(onFault)), m_use(use), m_name(shownUrl(location)) {
    if (location.empty()) return;
    if (thread == FeedThread::worker) {
        m_worker = std::make_unique<Worker>();
        m_worker->frames.start([this, location, use] { work(location, use); });
        return;
    }
    std::string error;
    m_archive = openArchive(location, error, use);
    if (!m_archive) fault(error);
}

ArchiveFeed::~ArchiveFeed() {
    finish();
}

bool ArchiveFeed::accepting() const {
    // After the first failed batch nothing more is added: the archive holds every frame up to
    // the failure and none after it, so importing again completes it. A server that is away
    // is no failure: its frames are kept for it.
    if (m_finished) return false;
    {
        const std::lock_guard lock(m_outcome);
        if (m_failed) return false;
    }
    return m_worker ? !m_worker->closed.load(std::memory_order_relaxed) : m_archive != nullptr;
}

void ArchiveFeed::push(const Reception& reception) {
    if (!accepting()) {
        if (m_worker && !m_finished) { // the archive could not be opened
            const std::lock_guard lock(m_outcome);
            ++m_unarchived;
        }
        return;
    }
    if (m_pendingCount == m_pending.size()) {
        if (m_pending.capacity() < kBatchSize)
            m_pending.reserve(kBatchSize); // a batch's frames are never moved
        m_pending.emplace_back();
    }
    ArchiveFrame& frame = m_pending[m_pendingCount++]; // reused: its buffers keep their storage
    frame.ax25.assign(reception.ax25.begin(), reception.ax25.end());
    frame.rxText.assign(reception.timeText);
    // A file is named by its real path once, not looked up again for each of its frames.
    if (reception.source != m_givenSource) setSource(std::string(reception.source));
    frame.source = m_source;
    frame.instantMs = instantMs(reception.instant);
    if (m_pendingCount >= kBatchSize) flush();
}

bool ArchiveFeed::flush() {
    if (m_worker) {
        handToWorker();
        return !failed();
    }
    if (!m_archive || m_pendingCount == 0) return !failed();
    const std::span<const ArchiveFrame> batch(m_pending.data(), m_pendingCount);
    m_pendingCount = 0;
    if (m_use == ArchiveUse::shared) {
        if (!failed()) take(m_archive->add(batch));
        return !failed();
    }
    // One batch at a time: the archive takes its batches in order, from one thread at a time.
    awaitWriting();
    if (failed()) return false; // the batch before failed: this one is not written
    m_pending.swap(m_inWrite);  // the frames queued next reuse the written batch's buffers
    m_written = std::async(std::launch::async,
                           [archive = m_archive.get(), batch] { return archive->add(batch); });
    return !failed();
}

bool ArchiveFeed::drain() {
    flush();
    if (m_worker) {
        m_worker->frames.drain();
    } else {
        awaitWriting();
    }
    return !failed();
}

bool ArchiveFeed::finish() {
    if (m_finished) return !failed();
    if (m_worker) {
        handToWorker();
        m_finished = true;
        m_worker->frames.stop();
        return !failed();
    }
    flush();
    awaitWriting();
    m_finished = true;
    if (m_archive && failed() && m_archive->buildsAside()) {
        // The aside archive is discarded: none of what its batches counted was archived.
        const std::lock_guard lock(m_outcome);
        m_totals.added = m_totals.repeats = 0;
    }
    if (!m_archive || failed()) return !failed();
    return endWrites(*m_archive);
}

void ArchiveFeed::handToWorker() {
    if (!m_worker || m_pendingCount == 0) return;
    m_pending.resize(m_pendingCount);
    m_pendingCount = 0;
    // The worker is kWaitingAtMost frames behind only while the archive stalls during a large
    // read: then reading waits for it rather than holding every frame in memory.
    m_worker->frames.handOver(m_pending); // m_pending takes the buffer the worker gave back
}

void ArchiveFeed::work(const std::string& location, ArchiveUse use) {
    using Clock = std::chrono::steady_clock;
    tq3::Worker<ArchiveFrame>& frames = m_worker->frames;
    // A server comes back after a restart; a file that cannot be opened does not.
    const bool server = isPostgresLocation(location);
    // Frames not yet written, in order of arrival; while the server is away they wait here.
    std::vector<ArchiveFrame> kept;
    Backoff retry({std::chrono::milliseconds(500), std::chrono::seconds(30),
                   std::chrono::milliseconds(500)});
    Clock::time_point nextTry;    // while the server is away: when to try again
    std::size_t keptInOutage = 0; // frames that arrived or waited since the outage began
    std::size_t droppedInOutage = 0;
    std::string awayReason;      // why the server is away, as last said
    bool saidWithFrames = false; // the outage was said while frames were kept for it
    const auto serverAway = [&](const std::string& reason) {
        awayReason = reason;
        say(reason + "; frames are kept and archived when the server is back");
        saidWithFrames = !kept.empty();
        keptInOutage = kept.size();
        const std::lock_guard outcome(m_outcome);
        m_away = true;
    };
    std::string error;
    std::unique_ptr<ArchiveWriter> archive = openArchive(location, error, use);
    if (!archive && !server) {
        m_worker->closed = true;
        fault(error);
    } else if (!archive) {
        serverAway(error);
        nextTry = Clock::now() + retry.next();
    }
    for (;;) {
        if (m_away && !kept.empty()) // the next try is due then; with nothing kept, none is
            frames.waitForItems(nextTry);
        else
            frames.waitForItems();
        // Stop is read after the taking: whatever was handed over before it is taken now.
        const std::size_t taken = frames.takeAll(kept);
        const bool stopping = frames.stopping();
        const bool away = m_away;
        if (away) {
            keptInOutage += taken;
            // Said again when the first frames wait for it: a window's status line has since
            // said other things.
            if (taken > 0 && !saidWithFrames) {
                say(awayReason + "; frames are kept and archived when the server is back");
                saidWithFrames = true;
            }
            if (kept.size() > kKeptAtMost) { // the oldest stay: the capture files hold the rest
                if (droppedInOutage == 0)
                    say(shownUrl(location) +
                        ": the server is away for long: frames beyond " +
                        std::to_string(kKeptAtMost) +
                        " are not kept for it (the daily capture files hold them)");
                const std::size_t over = kept.size() - kKeptAtMost;
                droppedInOutage += over;
                kept.resize(kKeptAtMost);
                const std::lock_guard outcome(m_outcome);
                m_unarchived += over;
            }
        }
        // Only a write tells that the server is back: with nothing kept, nothing is tried.
        if (!kept.empty() && (!away || stopping || Clock::now() >= nextTry)) {
            if (writeKept(archive, location, use, kept, error)) {
                if (away) {
                    say(shownUrl(location) +
                        ": the server is back: " + std::to_string(keptInOutage - droppedInOutage) +
                        (keptInOutage - droppedInOutage == 1
                             ? " frame kept during the outage is archived"
                             : " frames kept during the outage are archived"));
                    const std::lock_guard outcome(m_outcome);
                    m_away = false;
                }
                retry.reset();
                droppedInOutage = 0;
            } else {
                if (!away) serverAway(error);
                nextTry = Clock::now() + retry.next();
            }
        }
        frames.done(taken);
        if (stopping && frames.waiting() == 0) break;
    }
    if (!kept.empty()) {
        {
            const std::lock_guard outcome(m_outcome);
            m_unarchived += kept.size();
            m_failed = true;
        }
        say(shownUrl(location) + ": " + std::to_string(kept.size()) +
            (kept.size() == 1 ? " frame was" : " frames were") +
            " not archived: the server did not come back before the end");
    }
    if (archive && failed() && archive->buildsAside()) {
        const std::lock_guard outcome(m_outcome);
        m_totals.added = m_totals.repeats = 0;
    }
    if (!archive || failed()) return;
    endWrites(*archive);
}

bool ArchiveFeed::endWrites(ArchiveWriter& archive) {
    AddResult finished = archive.finishWrites(totals());
    // Success means the archive reads back: a reader must find what was written.
    if (finished.error.empty() && archive.changeMark() < 0)
        finished.error = m_name + ": the archive does not read back after writing";
    const bool ok = finished.error.empty();
    if (!ok) fault(finished.error); // finished holds what remains archived despite it
    const std::lock_guard lock(m_outcome);
    m_totals = finished;
    return ok;
}

bool ArchiveFeed::writeKept(std::unique_ptr<ArchiveWriter>& archive, const std::string& location,
                            ArchiveUse use, std::vector<ArchiveFrame>& kept, std::string& error) {
    if (kept.empty()) return true;
    if (!archive && !isPostgresLocation(location)) { // it could not be opened: it never will
        const std::lock_guard outcome(m_outcome);
        m_unarchived += kept.size();
        kept.clear();
        return true;
    }
    if (!archive) {
        archive = openArchive(location, error, use);
        if (!archive) return false;
    }
    // What waited while the archive was busy goes in as few transactions as it can.
    std::size_t at = 0;
    bool reached = true;
    while (at < kept.size()) {
        const std::size_t count = std::min(kBatchSize, kept.size() - at);
        const AddResult result =
            archive->add(std::span<const ArchiveFrame>(kept).subspan(at, count));
        if (result.connectionLost) {
            error = result.error;
            reached = false;
            break;
        }
        if (!result.error.empty()) {
            // The first failed batch is the last one tried: it and everything after it stay
            // out, so the archive holds every frame up to the failure and none after it.
            {
                const std::lock_guard outcome(m_outcome);
                m_unarchived += kept.size() - at;
            }
            take(result);
            at = kept.size();
            break;
        }
        take(result);
        at += count;
    }
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(at));
    return reached;
}

void ArchiveFeed::say(const std::string& text) {
    if (m_onFault) m_onFault(text);
}

std::size_t ArchiveFeed::unarchived() const {
    const std::lock_guard lock(m_outcome);
    return m_unarchived;
}

void ArchiveFeed::awaitWriting() {
    if (m_written.valid()) take(m_written.get());
}

void ArchiveFeed::take(const AddResult& result) {
    if (!result.error.empty()) {
        fault(result.error);
        return;
    }
    const std::lock_guard lock(m_outcome);
    m_totals.added += result.added;
    m_totals.repeats += result.repeats;
}

void ArchiveFeed::fault(const std::string& reason) {
    {
        const std::lock_guard lock(m_outcome);
        m_failed = true;
        if (m_totals.error.empty()) m_totals.error = reason;
        if (m_faultSaid) return;
        m_faultSaid = true;
    }
    if (m_onFault) m_onFault(reason);
}

void ArchiveFeed::setSource(std::string source) {
    m_givenSource = source;
    // A file is named by its real path: the same file under another name is one source.
    std::error_code error;
    if (std::filesystem::is_regular_file(source, error)) {
        const auto real = std::filesystem::canonical(source, error);
        if (!error) source = real.string();
    }
    m_source = std::move(source);
}

bool ArchiveFeed::failed() const {
    const std::lock_guard lock(m_outcome);
    return m_failed || m_away;
}

AddResult ArchiveFeed::totals() const {
    const std::lock_guard lock(m_outcome);
    return m_totals;
}

} // namespace tq3
