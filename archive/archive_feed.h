#pragma once
// Where decoded telemetry frames reach the archive: batched, and never in decoding's way.

#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"

namespace tq3 {

// Collects frames and adds them to the archive one batch per transaction. A fault (the archive
// cannot be opened or written) is handed to onFault once; decoding goes on regardless.
class ArchiveFeed {
public:
    static constexpr std::size_t kBatchSize =
        16384; // frames per transaction at most (bounds a batch's memory)

    // Opens location (a path or postgresql:// URL); an empty location archives nothing.
    // ArchiveUse::shared: flush returns once its batch is written (live stations, the window).
    // ArchiveUse::bulkImport: a batch is written on a thread of its own while the next one is
    // read; its outcome shows at the following flush or at finish (imports).
    explicit ArchiveFeed(const std::string& location,
                         std::function<void(const std::string&)> onFault = {},
                         ArchiveUse use = ArchiveUse::shared);
    ArchiveFeed(const ArchiveFeed&) = delete;
    ArchiveFeed& operator=(const ArchiveFeed&) = delete;
    ~ArchiveFeed() { finish(); }

    // Where the following frames were heard: a file path or "host:port".
    void setSource(std::string source) { m_source = std::move(source); }
    // Queues one frame; a full batch is added at once.
    void push(std::span<const std::uint8_t> ax25, std::string_view rxTime);
    // Adds the queued frames in one transaction; false when the archive failed.
    bool flush();
    // Flushes, waits until every batch is written and ends the archive's writes (a bulk
    // import's new archive appears then); false when the archive failed.
    bool finish();

    bool failed() const { return m_failed; }
    // New transmissions and repeats added so far.
    const AddResult& totals() const { return m_totals; }

private:
    void fault(const std::string& reason);
    // Counts a written batch's outcome, or says its fault.
    void take(const AddResult& result);
    // Waits for the batch being written beside reading, if any, and takes its outcome.
    void awaitWriting();

    std::unique_ptr<Archive> m_archive;
    std::function<void(const std::string&)> m_onFault;
    ArchiveUse m_use;
    std::string m_source;
    std::vector<ArchiveFrame> m_pending;
    std::size_t m_pendingCount = 0;      // the first m_pendingCount of m_pending are queued
    std::vector<ArchiveFrame> m_inWrite; // the batch being written beside reading
    std::future<AddResult> m_written;    // its outcome, while valid
    AddResult m_totals;
    bool m_failed = false;
    bool m_faultSaid = false;
};

} // namespace tq3
