#pragma once
// The mission archive: every received telemetry frame once, with its earliest reception.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoding/reception.h"

namespace tq3 {

inline constexpr std::int64_t kNoInstant = INT64_MIN; // frame without a reception time: sorts first

struct ArchiveFrame { // one received telemetry frame
    ArchiveFrame() = default;
    // Every field given: a frame never goes without its instant by oversight.
    ArchiveFrame(std::vector<std::uint8_t> frame, std::string text, std::string heardAt,
                 std::int64_t instant)
        : ax25(std::move(frame)), rxText(std::move(text)), source(std::move(heardAt)),
          instantMs(instant) {}

    std::vector<std::uint8_t> ax25; // 152 (type 1) or 164 (type 2) AX.25 bytes
    std::string rxText;             // reception time text as the source gave it (may be empty)
    std::string source;             // where it was heard: file path or live endpoint "host:port"
    std::int64_t instantMs = kNoInstant; // UTC ms of the reception, kNoInstant when unknown
};
// The archive's record of a reception.
inline ArchiveFrame archiveFrameOf(const Reception& reception) {
    return {{reception.ax25.begin(), reception.ax25.end()},
            std::string(reception.timeText),
            std::string(reception.source),
            instantMs(reception.instant)};
}
struct AddResult {
    int added = 0;               // transmissions new to the archive
    int repeats = 0;             // receptions of transmissions already archived
    std::string error;           // empty: committed; otherwise nothing of the batch was written
    bool connectionLost = false; // the server could not be reached: the batch may be tried again
};
struct ChannelSample {
    std::int64_t instantMs; // UTC ms since the epoch of the earliest reception, or kNoInstant
    double value;           // the channel's decoded value
    int receptions;         // how often this transmission was received
};

// Who heard the archived frames: one source and its receptions.
struct SourceReceptions {
    std::string source;                // a file path, a live endpoint, "SatNOGS DB: ..."
    std::int64_t receptions = 0;       // transmissions heard there, each once per reception time
    std::int64_t firstMs = kNoInstant; // UTC ms of its earliest reception of known time, or
    std::int64_t lastMs = kNoInstant;  // kNoInstant when none of its receptions has a time
};

enum class ArchiveUse {
    shared,     // writers and readers come and go: live stations, the window, the history view
    bulkImport, // one import: a new SQLite archive is built aside and appears whole at its end
    read,       // export and the history view: an existing archive, read-only; nothing is made
};

class Archive {
public:
    virtual ~Archive() = default;
    // Adds a batch of frames in one transaction.
    virtual AddResult add(std::span<const ArchiveFrame> frames) = 0;
    // Samples of channel 0..88 whose reception instant is in [fromMs, toMs], in reception
    // order; false and error on failure.
    virtual bool readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                             std::vector<ChannelSample>& out, std::string& error) = 0;
    // Ends this writer's adding; totals are what its adds reported. A bulk import's new archive
    // appears now, and totals are corrected when another writer made the archive meanwhile.
    // An error: nothing of the bulk import appears.
    virtual AddResult finishWrites(const AddResult& totals) { return totals; }
    // True while added batches only appear at finishWrites (a new archive built aside): a
    // failure before then leaves none of them.
    virtual bool buildsAside() const { return false; }
    // Grows whenever any writer adds frames; a view polls it to follow new data.
    virtual std::int64_t changeMark() = 0;

    // One archived transmission as export reads it.
    struct StoredFrame {
        std::vector<std::uint8_t> ax25;
        std::string rxText;     // text of the earliest reception
        std::string source;     // where it was first heard
        std::int64_t instantMs; // earliest reception, or kNoInstant
        int receptions;
    };
    // Every source of the archive's receptions with their count and first and last instant,
    // ordered by source; false and error on failure.
    virtual bool listSources(std::vector<SourceReceptions>& out, std::string& error) = 0;
    // Calls visit for each archived frame of frameType (1 or 2) whose instant is in
    // [fromMs, toMs], in reception order, until visit returns false; false and error on failure.
    virtual bool forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                              const std::function<bool(const StoredFrame&)>& visit,
                              std::string& error) = 0;

    // One archived transmission as a pass log reads it: when, what, by whom.
    struct HeardFrame {
        std::int64_t instantMs;               // earliest reception (never kNoInstant)
        int frameType;                        // 1 or 2
        int receptions;                       // how often it was received
        std::span<const std::string> sources; // each source that heard it once, the first first
    };
    // Calls visit for each archived transmission with a reception instant in [fromMs, toMs],
    // in reception order (newest first when newestFirst), until visit returns false; frames
    // without a reception time are left out. Read-only; false and error on failure.
    virtual bool forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                                   const std::function<bool(const HeardFrame&)>& visit,
                                   std::string& error) = 0;

    // The outbox: the station's own receptions, and which upload server accepted which. Its
    // tables are made by the first writer that records one; an archive without them has none.
    struct OwnReception {
        std::int64_t id = 0;            // the outbox's number of this reception, from 1 upwards
        std::vector<std::uint8_t> ax25; // the frame as received
        std::string rxText;             // reception time text
        std::int64_t instantMs = kNoInstant; // UTC ms of rxText, or kNoInstant
    };
    // Records frames as the station's own receptions (the same bytes at the same time text
    // once); false and error on failure, nothing recorded then. recorded, when given, gets how
    // many of frames were new to the outbox.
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

// Opens the archive at a file path (SQLite) or a postgresql:// URL. Writers create it when
// missing and refuse anything that is not an archive of this version, changing nothing;
// ArchiveUse::read opens an existing archive only, read-only.
std::unique_ptr<Archive> openArchive(const std::string& location, std::string& error,
                                     ArchiveUse use = ArchiveUse::shared);
// archive.sqlite in the user's data directory ($XDG_DATA_HOME/tq3, else ~/.local/share/tq3).
std::string defaultArchiveLocation();
// True for a postgresql:// (or postgres://) URL.
bool isPostgresLocation(const std::string& location);
// Removes the scratch files of this process's unfinished SQLite imports (and their logs), so
// that a stop signal leaves none behind; the process ends right after.
void removeOwnScratchFiles();

} // namespace tq3
