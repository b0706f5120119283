/*
 * Uploads the outbox to one server. uploadOutbox first files answers held under other spellings of
 * the server's URL under its key, then reads this station's unsent receptions in batches after a
 * cursor of reception ids. Each reception is claimed under this process's claimant name, posted,
 * and its answer recorded. A retryable outcome is retried with Backoff, renewing the claim before
 * each post. A 401, too many attempts or too long a Retry-After ends the pass and counts what is
 * left as unsent. Any outbox failure returns at once with totals.failure set.
 */
#include "exchange/outbox_upload.h"

#include <random>
#include <thread>

#include <unistd.h>

#include "decoding/date_time.h"
#include "network/url_text.h"

namespace tq3 {

namespace {
constexpr std::size_t kBatch = 256;

// Counts the own receptions of station numbered above afterId that server has not answered
// (0 when the outbox cannot be read: the pass has said that already).
std::int64_t countUnsent(ArchiveOutbox& archive, const std::string& server,
                         const std::string& station, std::int64_t afterId) {
    std::int64_t count = 0;
    std::string error;
    // The read error is dropped here because the pass has reported the outbox's state already.
    return archive.countUnsentReceptions(server, station, afterId, count, error) ? count : 0;
}
} // namespace

std::string newClaimantName() {
    char host[256] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so a truncated name stays
    // terminated. On failure the host part is empty, and the pid and random number still tell
    // uploaders apart.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::random_device random;
    return std::string(host) + ":" + std::to_string(::getpid()) + ":" + std::to_string(random());
}

bool adoptServerKey(ArchiveOutbox& archive, const std::string& url, std::string& error) {
    const std::string key = serverKey(url);
    std::vector<std::string> servers;
    if (!archive.uploadServers(servers, error)) return false;
    for (const std::string& server : servers)
        if (server != key && serverKey(server) == key &&
            !archive.renameUploadServer(server, key, error))
            return false;
    return true;
}

OutboxUploadTotals uploadOutbox(ArchiveOutbox& archive, const UploadTarget& target,
                                const OutboxUploadPolicy& policy,
                                const std::function<void(const OutboxUploadTotals&)>& progress,
                                const std::function<void(const std::string&)>& notice) {
    OutboxUploadTotals totals;
    const auto say = [&](const std::string& text) {
        if (notice) notice(text);
    };
    const std::string server = serverKey(target.url);
    const std::string& station = stationKey(target.station);
    const std::string claimant = newClaimantName();
    // This runs before any reading, so answers filed under an old name of the server count for its
    // key, and those receptions are not posted again.
    if (!adoptServerKey(archive, target.url, totals.failure)) return totals;
    std::vector<ArchiveOutbox::OwnReception> batch;
    // The cursor advances past every reception read, including those skipped without an answer.
    // That is why a reception left unsent (no timestamp, or claimed elsewhere) is not read again
    // in this pass.
    std::int64_t cursor = 0;
    for (;;) {
        if (!archive.unsentReceptions(server, station, cursor, kBatch, batch, totals.failure))
            return totals;
        // An empty batch is the normal end of the pass.
        if (batch.empty()) return totals;
        for (const ArchiveOutbox::OwnReception& reception : batch) {
            cursor = reception.id;
            const std::optional<std::string> timestamp = sidsTimestamp(reception.instantMs);
            // A reception without a usable time is never posted and gets no answer, so it stays in
            // the outbox.
            if (!timestamp) {
                ++totals.refusedLocally;
                continue;
            }
            UploadOutcome outcome;
            Backoff retry(policy.retries);
            bool claimed = false;
            for (int attempt = 1;; ++attempt) {
                // Claimed (or the claim renewed) before each post: never posted by two.
                if (!archive.claimReception(reception.id, server, claimant, kClaimLeaseMs, claimed,
                                            totals.failure))
                    return totals;
                // The claim is held by another uploader, so this reception is left to it without
                // posting.
                if (!claimed) break;
                outcome = postReception(target, reception.ax25, *timestamp);
                // Accepted and refused outcomes are final. Only retryLater continues the loop.
                if (outcome.verdict != UploadVerdict::retryLater) break;
                const auto asked = askedWait(outcome.retryAfterSeconds);
                if (outcome.unauthorized || attempt >= policy.attempts ||
                    (asked && *asked > policy.retries.longestAsked)) {
                    std::string ignored; // the lease ends anyway
                    // The claim is released so another uploader can take the reception at once
                    // instead of waiting out the lease.
                    archive.releaseClaim(reception.id, server, claimant, ignored);
                    totals.away = outcome.reason;
                    if (outcome.unauthorized)
                        totals.away += " (the server does not take this station's posts now)";
                    // Passing reception.id - 1 makes the current reception count among those left
                    // unsent.
                    totals.unsent = countUnsent(archive, server, station, reception.id - 1);
                    return totals;
                }
                const auto pause = retry.next(asked);
                say(outcome.reason + "; trying again in " +
                    std::to_string((pause.count() + 999) / 1000) + " s");
                std::this_thread::sleep_for(pause);
            }
            if (!claimed) {
                ++totals.elsewhere; // another uploader posts it, or has had its answer
                continue;
            }
            // reason stays empty for an accepted post, so words are recorded only with a refusal.
            std::string reason;
            if (outcome.verdict == UploadVerdict::accepted) {
                ++totals.sent;
            } else {
                ++totals.refused;
                totals.lastRefusal = reason = outcome.reason;
                say("the reception at " + *timestamp + " was refused: " + outcome.reason);
            }
            // Final either way: the server has it, or will not take it. The claim goes with it.
            if (!archive.recordAnswer(reception.id, server, wallClockMs(),
                                      static_cast<int>(outcome.status), reason, totals.failure))
                return totals;
            // progress runs only after a recorded answer, not for receptions that were skipped.
            if (progress) progress(totals);
        }
    }
}

} // namespace tq3
