#pragma once
// The outbox: the station's own receptions, and which upload server accepted which. Its
// tables are made by the first writer that records one; an archive without them has none.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_frame.h"

namespace tq3 {

class ArchiveOutbox {
public:
    virtual ~ArchiveOutbox() = default;

    struct OwnReception {
        std::int64_t id = 0;            // the outbox's number of this reception, from 1 upwards
        std::vector<std::uint8_t> ax25; // the frame as received
        std::string rxText;             // reception time text
        std::int64_t instantMs = kNoInstant; // UTC ms of rxText, or kNoInstant
    };
    // Records frames as the station's own receptions (the same bytes at the same instant
    // once, whatever their time texts; a frame without an instant is never recorded, as it
    // cannot be posted); false and error on failure, nothing recorded then. recorded, when
    // given, gets how many of frames were new to the outbox.
    virtual bool addOwnReceptions(std::span<const ArchiveFrame> frames, std::string& error,
                                  std::int64_t* recorded = nullptr) {
        (void)frames, (void)recorded;
        error = "this archive keeps no outbox";
        return false;
    }
    // Up to limit own receptions numbered above afterId that server has not answered (accepted
    // or refused), in order of number; false and error on failure.
    virtual bool unsentReceptions(const std::string& server, std::int64_t afterId,
                                  std::size_t limit, std::vector<OwnReception>& out,
                                  std::string& error) {
        (void)server, (void)afterId, (void)limit;
        out.clear();
        error = "this archive keeps no outbox";
        return false;
    }
    // How many own receptions numbered above afterId server has not answered; false and
    // error on failure.
    virtual bool countUnsentReceptions(const std::string& server, std::int64_t afterId,
                                       std::int64_t& count, std::string& error) {
        (void)server, (void)afterId;
        count = 0;
        error = "this archive keeps no outbox";
        return false;
    }
    // Records server's final answer to own reception id at answeredMs (UTC ms): its HTTP
    // status, 2xx accepted, 4xx refused. Either way the reception is no longer unsent to that
    // server. False and error on failure.
    virtual bool recordAnswer(std::int64_t id, const std::string& server, std::int64_t answeredMs,
                              int httpStatus, std::string& error) {
        (void)id, (void)server, (void)answeredMs, (void)httpStatus;
        error = "this archive keeps no outbox";
        return false;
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
