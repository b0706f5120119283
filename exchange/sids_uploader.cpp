#include "exchange/sids_uploader.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "decoding/date_time.h"
#include "exchange/outbox_upload.h"
#include "network/url_text.h"

namespace tq3 {

namespace {
constexpr std::size_t kBatch = 256; // own receptions read from the outbox at once
} // namespace

SidsUploader::SidsUploader(std::string location, UploadTarget target,
                           std::function<void(const std::string&)> onNotice, Timing timing)
    : m_location(std::move(location)), m_shownLocation(shownUrl(m_location)),
      m_target(std::move(target)), m_server(serverKey(m_target.url)),
      m_station(stationKey(m_target.station)), m_claimant(newClaimantName()),
      m_shownServer(shownUrl(m_target.url)), m_onNotice(std::move(onNotice)), m_timing(timing),
      m_retry(timing.retries) {
    m_incoming.start([this] { run(); });
}

SidsUploader::~SidsUploader() {
    stop();
}

void SidsUploader::enqueue(const Reception& reception) {
    // Copied before the hand-over; the worker takes all that waits at once, so a burst costs
    // the link no wake-up per frame.
    if (m_incoming.offer(archiveFrameOf(reception)) == Worker<ArchiveFrame>::Offered::full) {
        // The outbox is away: the captures keep the rest.
        std::lock_guard lock(m_mutex);
        ++m_counts.unkept;
    }
}

void SidsUploader::stop() {
    m_incoming.stop();
}

SidsUploader::Counts SidsUploader::counts() const {
    const auto waiting = static_cast<std::int64_t>(m_incoming.waiting());
    std::lock_guard lock(m_mutex);
    Counts counts = m_counts;
    counts.queued = waiting + m_unsentInBatch + m_unsentBeyondBatch;
    return counts;
}

bool SidsUploader::waitUntilSettled(std::chrono::milliseconds timeout) {
    return m_incoming.waitUntilSettled(timeout);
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
    // A burst is recorded in one transaction: the rest of it is given a moment to come.
    if (m_incoming.waiting() > 0)
        m_incoming.pauseUntil(std::chrono::steady_clock::now() + m_timing.gathering);
    std::vector<ArchiveFrame> taken;
    m_incoming.takeAll(taken);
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
    if (archive.addOwnReceptions(taken, m_station, error, &recorded)) {
        std::lock_guard lock(m_mutex);
        m_unsentBeyondBatch += recorded;
        return true;
    }
    say("upload: receptions could not be recorded in the outbox: " + error + "; trying again");
    m_incoming.putBack(taken);
    return false;
}

bool SidsUploader::pauseUntil(std::chrono::steady_clock::time_point deadline,
                              std::unique_ptr<ArchiveOutbox>& archive) {
    for (;;) {
        const bool handed = m_incoming.waitForItems(deadline);
        if (m_incoming.stopping()) return false;
        if (!handed) return true; // the deadline came
        // New receptions reach the outbox at once, also while the server is away.
        if (!ensureOpen(archive) || !recordIncoming(*archive)) {
            archive.reset();
            return m_incoming.pauseUntil(deadline);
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
    // The first reception passed over because another uploader held it: looked at again once
    // the outbox is read through (that uploader may have been killed, its claim run out).
    std::int64_t firstHeldElsewhere = 0;
    const auto setBatchLeft = [&] {
        std::lock_guard lock(m_mutex);
        m_unsentInBatch = static_cast<std::int64_t>(batch.size() - next);
    };
    const auto backOff = [&] {
        return pauseUntil(std::chrono::steady_clock::now() + m_retry.next(), archive);
    };
    for (;;) {
        const bool stopping = m_incoming.stopping();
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
                    !archive->countUnsentReceptions(m_server, m_station, cursor, unsent, error)) {
                    say("upload: the outbox cannot be read: " + error + "; trying again");
                    archive.reset();
                    if (!backOff()) break;
                    continue;
                }
                m_outboxCounted = true;
                std::lock_guard lock(m_mutex);
                m_unsentBeyondBatch = unsent;
            }
            if (!archive->unsentReceptions(m_server, m_station, cursor, kBatch, batch, error)) {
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
                // program may have recorded some, or left some unposted).
                if (firstHeldElsewhere > 0) {
                    cursor = firstHeldElsewhere - 1;
                    firstHeldElsewhere = 0;
                    m_outboxCounted = false;
                }
                m_incoming.settleAndWait(std::chrono::steady_clock::now() + m_timing.recheck);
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
        // Claimed first: another station's session or an archive upload never posts it too.
        bool claimed = false;
        std::string claimError;
        if (!archive->claimReception(reception.id, m_server, m_claimant, kClaimLeaseMs, claimed,
                                     claimError)) {
            say("upload: the outbox cannot be written: " + claimError + "; trying again");
            archive.reset();
            if (!backOff()) break;
            continue;
        }
        if (!claimed) {
            if (firstHeldElsewhere == 0) firstHeldElsewhere = reception.id;
            cursor = reception.id;
            ++next;
            setBatchLeft();
            continue;
        }
        const UploadOutcome outcome = postReception(m_target, reception.ax25, *timestamp);
        if (outcome.verdict == UploadVerdict::retryLater) {
            // Free for another uploader while this one waits (the lease ends anyway).
            std::string ignored;
            archive->releaseClaim(reception.id, m_server, m_claimant, ignored);
            const auto wait = m_retry.next(askedWait(outcome.retryAfterSeconds));
            {
                std::lock_guard lock(m_mutex);
                m_counts.waiting = true;
            }
            if (m_outage.empty())
                say("upload to " + m_shownServer + ": " + outcome.reason + "; " +
                    std::to_string(counts().queued) + " queued, trying again");
            m_outage = outcome.reason;
            m_incoming.settle(); // nothing more can be done before the wait
            if (!pauseUntil(std::chrono::steady_clock::now() + wait, archive)) break;
            continue;
        }
        m_retry.reset();
        // Accepted or refused, the answer is final for this server: never posted again (a
        // refusal until requeued). The claim goes in the same step.
        std::string error;
        const bool recorded = archive->recordAnswer(
            reception.id, m_server, wallClockMs(), static_cast<int>(outcome.status),
            outcome.verdict == UploadVerdict::refused ? outcome.reason : std::string(), error);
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
    if (m_incoming.waiting() > 0 && ensureOpen(archive)) recordIncoming(*archive);
    std::vector<ArchiveFrame> unkept;
    m_incoming.takeAll(unkept);
    {
        std::lock_guard lock(m_mutex);
        m_counts.unkept += static_cast<std::int64_t>(unkept.size());
    }
    m_incoming.settle();
}

} // namespace tq3
