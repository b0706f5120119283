#pragma once
// Where fetches from the SatNOGS DB stand, per API (its server key) and NORAD number: how far
// completed runs read, and where a run that did not complete began. Writers make the table
// when they first record a mark; an archive without it has no marks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_frame.h"

namespace tq3 {

struct FetchMark {
    // Every reception up to here (UTC ms) was read by a completed run; kNoInstant: none was.
    std::int64_t doneUntilMs = kNoInstant;
    // A run began here and has not completed (kNoInstant: it read from the beginning); none
    // when every run completed.
    std::optional<std::int64_t> pendingFromMs;
    bool operator==(const FetchMark&) const = default;
};

class ArchiveFetchMarks {
public:
    virtual ~ArchiveFetchMarks() = default;
    // The mark of api and norad; an empty FetchMark when none was recorded. False and error
    // on failure.
    virtual bool readFetchMark(const std::string& api, const std::string& norad, FetchMark& mark,
                               std::string& error) {
        (void)api, (void)norad, (void)error;
        mark = {};
        return true;
    }
    // Records the mark of api and norad, replacing the one before; false and error on failure.
    virtual bool writeFetchMark(const std::string& api, const std::string& norad,
                                const FetchMark& mark, std::string& error) {
        (void)api, (void)norad, (void)mark;
        error = "this archive keeps no fetch marks";
        return false;
    }
};

// The fetch mark table, when missing.
inline std::string fetchMarkTableSql(std::string_view text, std::string_view bigint) {
    return "CREATE TABLE IF NOT EXISTS fetch_mark (api " + std::string(text) + " NOT NULL, norad " +
           std::string(text) + " NOT NULL, done_until_ms " + std::string(bigint) +
           ", pending_from_ms " + std::string(bigint) + ", written_ms " + std::string(bigint) +
           " NOT NULL, PRIMARY KEY (api, norad));";
}

} // namespace tq3
