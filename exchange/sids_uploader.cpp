#include "exchange/sids_uploader.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "exchange/outbox_upload.h"
#include "network/url_text.h"

namespace tq3 {

namespace {
constexpr std::size_t kBatch = 256;       // own receptions read from the outbox at once

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

SidsUploader::SidsUploader(std::string location, UploadTarget target,
                           std::function<void(const std::string&)> onNotice, Timing timing)
    : m_location(std::move(location)), m_shownLocation(shownUrl(m_location)),
      m_target(std::move(target)), m_server(serverKey(m_target.url)),
      m_shownServer(shownUrl(m_target.url)), m_onNotice(std::move(onNotice)), m_timing(timing),
      m_retry(timing.retries) {
    m_worker = std::thread([this] { run(); });
}

SidsUploader::~SidsUploader() {
    stop();
}

void SidsUploader::enqueue(const Reception& reception) {
    // Copied before the lock; the worker is woken only when the queue was empty (it takes
    // all that waits at once), so a burst costs the link no wake-up per frame.
    ArchiveFrame frame = archiveFrameOf(reception);
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        if (m_incoming.size() >= kHeldAtMost) { // the outbox is away: the captures keep the rest
            ++m_counts.unkept;
            return;
        }
        wake = m_incoming.empty();
        m_incoming.push_back(std::move(frame));
        m_isSettled = false;
    }
    if (wake) m_wake.notify_one();
}

void SidsUploader::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

SidsUploader::Counts SidsUploader::counts() const {
    std::lock_guard lock(m_mutex);
    Counts counts = m_counts;
    counts.queued =
        static_cast<std::int64_t>(m_incoming.size()) + m_unsentInBatch + m_unsentBeyondBatch;
    return counts;
}

bool SidsUploader::waitUntilSettled(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_settled.wait_for(lock, timeout, [this] { return m_isSettled || m_stopping; });
}

std::string SidsUploader::countsText(const Counts& counts, bool withReason) {
    std::string text = "uploads: " + std::to_string(counts.sent) + " sent, " +
                       std::to_string(counts.queued) + " queued";
    if (counts.waiting) text += " (server away)";
    text += ", " + std::to_string(counts.refused) + " refused";
    if (withReason && !counts.lastRefusal.empty()) text += " (" + counts.lastRefusal + ")";
    if (counts.refusedLocally > 0)
        text += ", " + std::to_string(counts.refusedLocally) + " without a reception time";
    return text;
}

void SidsUploader::say(const std::string& text) {
    if (m_onNotice) m_onNotice(text);
}

bool SidsUploader::ensureOpen(std::unique_ptr<ArchiveOutbox>& archive) {
    if (archive) return true;
    std::string error;
    archive = openArchive(m_location, error, ArchiveUse::shared);
    if (archive) return true;
    say("upload: the outbox " + m_shownLocation + " cannot be opened: " + error + "; trying again");
    return false;
}

bool SidsUploader::recordIncoming(ArchiveOutbox& archive) {
    std::vector<ArchiveFrame> taken;
    {
        // A burst is recorded in one transaction: the rest of it is given a moment to come.
        std::unique_lock lock(m_mutex);
        if (!m_incoming.empty() && !m_stopping)
            m_wake.wait_for(lock, m_timing.gathering, [this] { return m_stopping; });
        taken.swap(m_incoming);
    }
    // A reception without a usable time cannot be shared: counted, said once, not kept.
    const auto timeless = std::remove_if(taken.begin(), taken.end(), [](const ArchiveFrame& f) {
        return !sidsTimestamp(f.instantMs);
    });
    if (timeless != taken.end()) {
        const auto count = static_cast<std::int64_t>(taken.end() - timeless);
        if (!m_saidTimeless)
            say("upload: a reception without a usable time (\"" + timeless->rxText +
                "\") is not uploaded");
        m_saidTimeless = true;
        taken.erase(timeless, taken.end());
        std::lock_guard lock(m_mutex);
        m_counts.refusedLocally += count;
    }
    if (taken.empty()) return true;
    std::string error;
    std::int64_t recorded = 0; // a reception recorded before is not recorded (nor counted) twice
    if (archive.addOwnReceptions(taken, error, &recorded)) {
        std::lock_guard lock(m_mutex);
        m_unsentBeyondBatch += recorded;
        return true;
    }
    say("upload: receptions could not be recorded in the outbox: " + error + "; trying again");
    std::lock_guard lock(m_mutex);
    m_incoming.insert(m_incoming.begin(), std::make_move_iterator(taken.begin()),
                      std::make_move_iterator(taken.end()));
    return false;
}

bool SidsUploader::pauseUntil(std::chrono::steady_clock::time_point deadline,
                              std::unique_ptr<ArchiveOutbox>& archive) {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, deadline, [this] { return m_stopping || !m_incoming.empty(); });
            if (m_stopping) return false;
            if (m_incoming.empty()) return true; // the deadline came
        }
        // New receptions reach the outbox at once, also while the server is away.
        if (!ensureOpen(archive) || !recordIncoming(*archive)) {
            archive.reset();
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, deadline, [this] { return m_stopping; });
            return !m_stopping;
        }
        if (std::chrono::steady_clock::now() >= deadline) return true;
    }
}

void SidsUploader::run() {
    // Below the link and the decoding in the scheduler's eyes: on a busy station computer a
    // burst of posts waits for them, never the other way round.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::unique_ptr<ArchiveOutbox> archive;
    std::vector<ArchiveOutbox::OwnReception> batch;
    std::size_t next = 0;
    std::int64_t cursor = 0; // receptions up to this number were handled in this session
    const auto setBatchLeft = [&] {
        std::lock_guard lock(m_mutex);
        m_unsentInBatch = static_cast<std::int64_t>(batch.size() - next);
    };
    const auto backOff = [&] {
        return pauseUntil(std::chrono::steady_clock::now() + m_retry.next(), archive);
    };
    for (;;) {
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
        }
        if (!ensureOpen(archive)) {
            if (stopping || !backOff()) break;
            continue;
        }
        if (!recordIncoming(*archive)) {
            archive.reset();
            if (stopping || !backOff()) break;
            continue;
        }
        if (stopping) break;
        if (next == batch.size()) {
            std::string error;
            next = 0;
            if (!m_outboxCounted) {
                // Once: what earlier sessions left. From here on the figure is kept by
                // arithmetic, without a query per reception.
                std::int64_t unsent = 0;
                if (!adoptServerKey(*archive, m_target.url, error) ||
                    !archive->countUnsentReceptions(m_server, cursor, unsent, error)) {
                    say("upload: the outbox cannot be read: " + error + "; trying again");
                    archive.reset();
                    if (!backOff()) break;
                    continue;
                }
                m_outboxCounted = true;
                std::lock_guard lock(m_mutex);
                m_unsentBeyondBatch = unsent;
            }
            if (!archive->unsentReceptions(m_server, cursor, kBatch, batch, error)) {
                batch.clear();
                setBatchLeft();
                say("upload: the outbox cannot be read: " + error + "; trying again");
                archive.reset();
                if (!backOff()) break;
                continue;
            }
            {
                // The batch came from what lay beyond; a short batch is all there was (what
                // another program answered meanwhile is no longer waiting).
                std::lock_guard lock(m_mutex);
                const auto read = static_cast<std::int64_t>(batch.size());
                m_unsentBeyondBatch = batch.size() < kBatch
                                          ? 0
                                          : std::max<std::int64_t>(0, m_unsentBeyondBatch - read);
                m_unsentInBatch = read;
            }
            if (batch.empty()) {
                // Settled: wait for new receptions (or look again after a while: another
                // program may have recorded some).
                std::unique_lock lock(m_mutex);
                if (m_incoming.empty()) {
                    m_isSettled = true;
                    m_settled.notify_all();
                    m_wake.wait_for(lock, m_timing.recheck,
                                    [this] { return m_stopping || !m_incoming.empty(); });
                }
                continue;
            }
        }
        const ArchiveOutbox::OwnReception& reception = batch[next];
        const std::optional<std::string> timestamp = sidsTimestamp(reception.instantMs);
        if (!timestamp) {
            if (!m_saidTimeless)
                say("upload: a reception without a usable time (\"" + reception.rxText +
                    "\") is not uploaded");
            m_saidTimeless = true;
            cursor = reception.id;
            ++next;
            std::lock_guard lock(m_mutex);
            ++m_counts.refusedLocally;
            m_unsentInBatch = static_cast<std::int64_t>(batch.size() - next);
            continue;
        }
        const UploadOutcome outcome = postReception(m_target, reception.ax25, *timestamp);
        if (outcome.verdict == UploadVerdict::retryLater) {
            const auto wait = m_retry.next(askedWait(outcome.retryAfterSeconds));
            {
                std::lock_guard lock(m_mutex);
                m_counts.waiting = true;
            }
            if (m_outage.empty())
                say("upload to " + m_shownServer + ": " + outcome.reason + "; " +
                    std::to_string(counts().queued) + " queued, trying again");
            m_outage = outcome.reason;
            {
                std::lock_guard lock(m_mutex);
                m_isSettled = true; // nothing more can be done before the wait
                m_settled.notify_all();
            }
            if (!pauseUntil(std::chrono::steady_clock::now() + wait, archive)) break;
            continue;
        }
        m_retry.reset();
        // Accepted or refused, the answer is final for this server: never posted again.
        std::string error;
        const bool recorded = archive->recordAnswer(reception.id, m_server, nowMs(),
                                                    static_cast<int>(outcome.status), error);
        cursor = reception.id;
        ++next;
        {
            // Counted before anything is said: a notice shows the counts as they are then.
            std::lock_guard lock(m_mutex);
            m_counts.waiting = false;
            if (outcome.verdict == UploadVerdict::accepted) {
                ++m_counts.sent;
            } else {
                ++m_counts.refused;
                m_counts.lastRefusal = outcome.reason;
            }
            m_unsentInBatch = static_cast<std::int64_t>(batch.size() - next);
        }
        if (!m_outage.empty()) {
            say("upload to " + m_shownServer + ": the server answers again");
            m_outage.clear();
        }
        if (outcome.verdict == UploadVerdict::refused)
            say("upload to " + m_shownServer + ": the reception at " + *timestamp +
                " was refused: " + outcome.reason);
        if (!recorded)
            say("upload: the server's answer could not be recorded in the outbox: " + error);
    }
    // Stopping: what was handed over goes to the outbox for a later session; what cannot is
    // counted.
    bool left;
    {
        std::lock_guard lock(m_mutex);
        left = !m_incoming.empty();
    }
    if (left && ensureOpen(archive)) recordIncoming(*archive);
    std::lock_guard lock(m_mutex);
    m_counts.unkept += static_cast<std::int64_t>(m_incoming.size());
    m_incoming.clear();
    m_isSettled = true;
    m_settled.notify_all();
}

} // namespace tq3
