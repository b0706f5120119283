#include "limits/record_thresholds.h"

#include <algorithm>
#include <optional>

namespace tq3 {

RecordThresholds::RecordThresholds(const TelemetryState& state) : m_state(state) {
    rebuild();
}

void RecordThresholds::add(const TelemetryRecord& record) {
    if (!record.rxInstant) return;
    const Timed entry{*record.rxInstant, record.sequence, batteryThresholdsOf(record.values)};
    // Live sessions and captures arrive in time order: mostly an append.
    if (m_timed.empty() || m_timed.back() < entry)
        m_timed.push_back(entry);
    else
        m_timed.insert(std::upper_bound(m_timed.begin(), m_timed.end(), entry), entry);
}

void RecordThresholds::rebuild() {
    const RecordStore& store = m_state.type1Store;
    m_timed.clear();
    m_timed.reserve(static_cast<std::size_t>(store.count()));
    for (int n = 1; n <= store.count(); ++n)
        add(store.record(n));
    m_count = store.count();
    m_firstSequence = m_count > 0 ? store.record(1).sequence : 0;
    m_lastSequence = m_count > 0 ? store.record(m_count).sequence : 0;
}

void RecordThresholds::update() {
    const RecordStore& store = m_state.type1Store;
    const int count = store.count();
    if (count == 0 || m_count == 0) {
        if (count != m_count) rebuild();
        return;
    }
    const std::uint64_t first = store.record(1).sequence;
    const std::uint64_t last = store.record(count).sequence;
    if (count == m_count && first == m_firstSequence && last == m_lastSequence) return;
    // Only appends (and the oldest dropped) can be followed: newer sequences at the end, and
    // the records still held from before are those of the index.
    int fresh = 0;
    while (fresh < count && store.record(count - fresh).sequence > m_lastSequence)
        ++fresh;
    const bool appended =
        fresh > 0 && first >= m_firstSequence &&
        (count - fresh == 0 || store.record(count - fresh).sequence == m_lastSequence);
    if (!appended) {
        rebuild();
        return;
    }
    if (first != m_firstSequence)
        std::erase_if(m_timed, [first](const Timed& t) { return t.sequence < first; });
    for (int n = count - fresh + 1; n <= count; ++n)
        add(store.record(n));
    m_count = count;
    m_firstSequence = first;
    m_lastSequence = last;
}

BatteryThresholds RecordThresholds::forRecord(const TelemetryRecord& record) const {
    const RecordStore& store = m_state.type1Store;
    if (record.rxInstant && !m_timed.empty()) {
        // The first type-1 record received after this one; the one before it is the newest
        // at or before.
        const Timed probe{*record.rxInstant, record.sequence, kNoBatteryThresholds};
        const auto after = std::upper_bound(m_timed.begin(), m_timed.end(), probe);
        if (after == m_timed.begin()) return kNoBatteryThresholds;
        return std::prev(after)->thresholds;
    }
    // No times to go by: the order of decoding (the store's own order).
    int low = 1, high = store.count(); // find the last n with sequence <= record.sequence
    int found = 0;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        if (store.record(middle).sequence <= record.sequence) {
            found = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return found == 0 ? kNoBatteryThresholds : batteryThresholdsOf(store.record(found).values);
}

BatteryThresholds RecordThresholds::forType2(int n) const {
    if (!m_state.type2Store.hasRecord(n)) return kNoBatteryThresholds;
    return forRecord(m_state.type2Store.record(n));
}

} // namespace tq3
