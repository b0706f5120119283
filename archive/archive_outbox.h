#pragma once
// The outbox: the station's own receptions, which station recorded each, which upload server
// accepted or refused which, and which uploader is posting which now. Its tables are made by
// the first writer that records one; an archive without them has none.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_frame.h"

namespace tq3 {

// What the outbox holds, per station and per server, for a listing (archive outbox).
struct OutboxListing {
    struct Station {
        std::string station; // empty: recorded by an older program, owned by no station
        std::int64_t receptions = 0;
    };
    struct Answers { // what one server answered to one station's receptions
        std::string server;
        std::string station;
        std::int64_t accepted = 0, refused = 0;
    };
    struct Refusals { // one kind of refusal: a status and the server's words
        std::string server;
        std::string station;
        int status = 0;
        std::string reason;
        std::int64_t count = 0;
    };
    std::vector<Station> stations;  // in order of name
    std::vector<Answers> answers;   // in order of server, then station
    std::vector<Refusals> refusals; // in order of server and station, the most frequent first
};

class ArchiveOutbox {
public:
    virtual ~ArchiveOutbox() = default;

    struct OwnReception {
        std::int64_t id = 0;            // the outbox's number of this reception, from 1 upwards
        std::vector<std::uint8_t> ax25; // the frame as received
        std::string rxText;             // reception time text
        std::int64_t instantMs = kNoInstant; // UTC ms of rxText, or kNoInstant
    };
    // Records frames as the own receptions of station (the same bytes at the same instant
    // once, whatever their time texts, under the station that recorded them first; a frame
    // without an instant is never recorded, as it cannot be posted); false and error on
    // failure, nothing recorded then. recorded, when given, gets how many of frames were new.
    virtual bool addOwnReceptions(std::span<const ArchiveFrame> frames, const std::string& station,
                                  std::string& error, std::int64_t* recorded = nullptr) {
        (void)frames, (void)station, (void)recorded;
        error = "this archive keeps no outbox";
        return false;
    }
    // Up to limit own receptions of station numbered above afterId that server has not
    // answered (accepted or refused), in order of number; false and error on failure. Receptions
    // of no station are never among them.
    virtual bool unsentReceptions(const std::string& server, const std::string& station,
                                  std::int64_t afterId, std::size_t limit,
                                  std::vector<OwnReception>& out, std::string& error) {
        (void)server, (void)station, (void)afterId, (void)limit;
        out.clear();
        error = "this archive keeps no outbox";
        return false;
    }
    // How many own receptions of station numbered above afterId server has not answered; false
    // and error on failure.
    virtual bool countUnsentReceptions(const std::string& server, const std::string& station,
                                       std::int64_t afterId, std::int64_t& count,
                                       std::string& error) {
        (void)server, (void)station, (void)afterId;
        count = 0;
        error = "this archive keeps no outbox";
        return false;
    }
    // Claims own reception id for posting to server by claimant (a name of one uploader) for
    // leaseMs: claimed is true when it was free (or claimant's already: the lease is renewed)
    // and server has not answered it; false when another uploader holds it or it was answered.
    // A claim of a killed uploader comes free when its lease ends. False and error on failure.
    virtual bool claimReception(std::int64_t id, const std::string& server,
                                const std::string& claimant, std::int64_t leaseMs, bool& claimed,
                                std::string& error) {
        (void)id, (void)server, (void)claimant, (void)leaseMs;
        claimed = false;
        error = "this archive keeps no outbox";
        return false;
    }
    // Gives up claimant's claim of own reception id for server (the post is to be tried later);
    // false and error on failure.
    virtual bool releaseClaim(std::int64_t id, const std::string& server,
                              const std::string& claimant, std::string& error) {
        (void)id, (void)server, (void)claimant;
        error = "this archive keeps no outbox";
        return false;
    }
    // Records server's final answer to own reception id at answeredMs (UTC ms) and drops the
    // claim on it, in one step: its HTTP status (2xx accepted, else refused) and, for a
    // refusal, reason (the server's status and words). Either way the reception is no longer
    // unsent to that server. False and error on failure.
    virtual bool recordAnswer(std::int64_t id, const std::string& server, std::int64_t answeredMs,
                              int httpStatus, const std::string& reason, std::string& error) {
        (void)id, (void)server, (void)answeredMs, (void)httpStatus, (void)reason;
        error = "this archive keeps no outbox";
        return false;
    }
    // Files the own receptions of no station (recorded by an older program) under station;
    // adopted gets how many. False and error on failure.
    virtual bool adoptReceptions(const std::string& station, std::int64_t& adopted,
                                 std::string& error) {
        (void)station;
        adopted = 0;
        error = "this archive keeps no outbox";
        return false;
    }
    // Forgets server's refusals of station's own receptions, so they wait to be posted again;
    // requeued gets how many. False and error on failure.
    virtual bool requeueRefused(const std::string& server, const std::string& station,
                                std::int64_t& requeued, std::string& error) {
        (void)server, (void)station;
        requeued = 0;
        error = "this archive keeps no outbox";
        return false;
    }
    // What the outbox holds (nothing without one); it is only read. False and error on failure.
    virtual bool listOutbox(OutboxListing& out, std::string& error) {
        out = {};
        (void)error;
        return true;
    }
    // Every server name the outbox holds answers under, in any order; none without an outbox.
    // False and error on failure.
    virtual bool uploadServers(std::vector<std::string>& out, std::string& error) {
        out.clear();
        (void)error;
        return true;
    }
    // Files every answer recorded under server name from under name to instead, in one
    // transaction (an answer to already holds is kept); false and error on failure.
    virtual bool renameUploadServer(const std::string& from, const std::string& to,
                                    std::string& error) {
        (void)from, (void)to;
        error = "this archive keeps no outbox";
        return false;
    }
};

} // namespace tq3
