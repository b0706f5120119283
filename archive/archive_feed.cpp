#include "archive/archive_feed.h"

namespace tq3 {

ArchiveFeed::ArchiveFeed(const std::string& location,
                         std::function<void(const std::string&)> onFault, ArchiveUse use)
    : m_onFault(std::move(onFault)), m_use(use) {
    if (location.empty()) return;
    std::string error;
    m_archive = openArchive(location, error, use);
    if (!m_archive) fault(error);
}

void ArchiveFeed::push(std::span<const std::uint8_t> ax25, std::string_view rxTime) {
    if (!m_archive) return;
    if (m_pendingCount == m_pending.size()) {
        if (m_pending.empty()) m_pending.reserve(kBatchSize); // frames are never moved
        m_pending.emplace_back();
    }
    ArchiveFrame& frame = m_pending[m_pendingCount++]; // reused: its buffers keep their storage
    frame.ax25.assign(ax25.begin(), ax25.end());
    frame.rxText.assign(rxTime);
    frame.source = m_source;
    if (m_pendingCount >= kBatchSize) flush();
}

bool ArchiveFeed::flush() {
    if (!m_archive || m_pendingCount == 0) return !m_failed;
    const std::span<const ArchiveFrame> batch(m_pending.data(), m_pendingCount);
    m_pendingCount = 0;
    if (m_use == ArchiveUse::shared) {
        take(m_archive->add(batch));
        return !m_failed;
    }
    // One batch at a time: the archive takes its batches in order, from one thread at a time.
    awaitWriting();
    m_pending.swap(m_inWrite); // the frames queued next reuse the written batch's buffers
    m_written = std::async(std::launch::async,
                           [archive = m_archive.get(), batch] { return archive->add(batch); });
    return !m_failed;
}

bool ArchiveFeed::finish() {
    flush();
    awaitWriting();
    if (!m_archive || m_failed) return !m_failed;
    AddResult finished = m_archive->finishWrites(m_totals);
    if (!finished.error.empty()) {
        fault(finished.error);
        return false;
    }
    m_totals = finished;
    return true;
}

void ArchiveFeed::awaitWriting() {
    if (m_written.valid()) take(m_written.get());
}

void ArchiveFeed::take(const AddResult& result) {
    if (!result.error.empty()) {
        fault(result.error);
        return;
    }
    m_totals.added += result.added;
    m_totals.repeats += result.repeats;
}

void ArchiveFeed::fault(const std::string& reason) {
    m_failed = true;
    if (m_totals.error.empty()) m_totals.error = reason;
    if (m_faultSaid) return;
    m_faultSaid = true;
    if (m_onFault) m_onFault(reason);
}

} // namespace tq3
