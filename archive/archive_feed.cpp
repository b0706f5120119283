#include "archive/archive_feed.h"

namespace tq3 {

ArchiveFeed::ArchiveFeed(const std::string& location,
                         std::function<void(const std::string&)> onFault)
    : m_onFault(std::move(onFault)) {
    if (location.empty()) return;
    std::string error;
    m_archive = openArchive(location, error);
    if (!m_archive) fault(error);
}

void ArchiveFeed::push(std::span<const std::uint8_t> ax25, std::string_view rxTime) {
    if (!m_archive) return;
    if (m_pendingCount == m_pending.size()) m_pending.emplace_back();
    ArchiveFrame& frame = m_pending[m_pendingCount++]; // reused: its buffers keep their storage
    frame.ax25.assign(ax25.begin(), ax25.end());
    frame.rxText.assign(rxTime);
    frame.source = m_source;
    if (m_pendingCount >= kBatchSize) flush();
}

bool ArchiveFeed::flush() {
    if (!m_archive || m_pendingCount == 0) return !m_failed;
    const AddResult result = m_archive->add({m_pending.data(), m_pendingCount});
    m_pendingCount = 0;
    if (!result.error.empty()) {
        fault(result.error);
        return false;
    }
    m_totals.added += result.added;
    m_totals.repeats += result.repeats;
    return true;
}

void ArchiveFeed::fault(const std::string& reason) {
    m_failed = true;
    if (m_totals.error.empty()) m_totals.error = reason;
    if (m_faultSaid) return;
    m_faultSaid = true;
    if (m_onFault) m_onFault(reason);
}

} // namespace tq3
