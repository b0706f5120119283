#pragma once
// The archive as its readers see it: channel values, sources, frames and receptions in
// reception order.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_frame.h"

namespace tq3 {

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

// A channel's records within one time bucket, as the archive keeps them beside the rows.
struct ChannelBucket {
    std::int64_t startMs; // the bucket's start, UTC ms; it spans bucketMs from there
    std::int64_t firstMs; // earliest record in it
    std::int64_t lastMs;  // latest record in it
    std::int64_t count;   // records (transmissions) in it
    double lowest;
    double highest;
    double sum; // of the values, for the mean
};

class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    // Samples of channel 0..88 whose reception instant is in [fromMs, toMs], in reception
    // order; false and error on failure.
    virtual bool readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                             std::vector<ChannelSample>& out, std::string& error) = 0;
    // Grows whenever any writer adds frames; a view polls it to follow new data.
    virtual std::int64_t changeMark() = 0;
    // The buckets of channel with records in [fromMs, toMs], oldest first, at the finest kept
    // resolution giving at most maxBuckets over that period; bucketMs says which. Buckets
    // overlapping an end of the period are given whole. False and error on failure.
    virtual bool readChannelBuckets(int channel, std::int64_t fromMs, std::int64_t toMs,
                                    int maxBuckets, std::vector<ChannelBucket>& out,
                                    std::int64_t& bucketMs, std::string& error) {
        (void)channel, (void)fromMs, (void)toMs, (void)maxBuckets, (void)out, (void)bucketMs;
        error = "this archive keeps no channel summaries";
        return false;
    }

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
};

} // namespace tq3
