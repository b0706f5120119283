#pragma once
// One pass over the outbox: every own reception of this station a server has not answered is
// claimed and posted to it, in order (tq3-cli archive upload).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "archive/archive_outbox.h"
#include "exchange/sids.h"
#include "pacing/backoff.h"

namespace tq3 {

// How long an uploader's claim of a reception holds: longer than a post with its retries
// takes; the claim of an uploader killed meanwhile comes free after it.
inline constexpr std::int64_t kClaimLeaseMs = 10 * 60'000;

// A name of this uploader for its claims, unique among the uploaders of one outbox: the
// computer's name, the process and a random number.
std::string newClaimantName();

struct OutboxUploadTotals {
    std::int64_t sent = 0;           // accepted now
    std::int64_t refused = 0;        // refused for good by the server: recorded, not retried
    std::int64_t refusedLocally = 0; // without a usable reception time: never posted
    std::int64_t unsent = 0;         // left in the outbox: the server stayed away
    std::int64_t elsewhere = 0;      // being posted by another uploader: left to it
    std::string lastRefusal;         // the server's words for the last refusal
    std::string failure;             // the outbox failed (empty: it did not); the pass stopped
    std::string away;                // why the server was given up on, when it was
};

struct OutboxUploadPolicy {
    int attempts = 5; // posts of one reception before the server is given up on
    // Waits between attempts: from 2 s doubling; a Retry-After beyond 120 s gives up at once.
    BackoffPolicy retries{std::chrono::seconds(2), std::chrono::seconds(120),
                          std::chrono::seconds(1), std::chrono::seconds(120)};
};

// Files the answers the outbox holds under another name of the server at url (the URL with a
// password, in other letter case, with a trailing '/') under its key, so they count for it;
// false and error on failure.
bool adoptServerKey(ArchiveOutbox& archive, const std::string& url, std::string& error);

// Posts the unsent own receptions of target's station to target, each claimed first (one
// another uploader holds is left to it) and its answer recorded right after the post. A 401
// ends the pass at once, the receptions left waiting. progress gets the totals after each post
// and notice one line per refusal or retry; both may be empty.
OutboxUploadTotals uploadOutbox(ArchiveOutbox& archive, const UploadTarget& target,
                                const OutboxUploadPolicy& policy,
                                const std::function<void(const OutboxUploadTotals&)>& progress,
                                const std::function<void(const std::string&)>& notice);

} // namespace tq3
