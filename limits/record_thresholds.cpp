#include "limits/record_thresholds.h"

#include <algorithm>

namespace tq3 {

namespace {
bool before(std::string_view timeA, std::uint64_t sequenceA, std::string_view timeB,
            std::uint64_t sequenceB) {
    const int order = timeA.compare(timeB);
    return order < 0 || (order == 0 && sequenceA < sequenceB);
}
} // namespace

std::string_view receptionOrderKey(std::string_view rxTime) {
    if (rxTime.size() < 19) return {};
    const auto digit = [&](std::size_t i) { return rxTime[i] >= '0' && rxTime[i] <= '9'; };
    for (std::size_t i = 0; i < 19; ++i) {
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (expected ? rxTime[i] != expected : !digit(i)) return {};
    }
    std::size_t end = 19;
    if (end < rxTime.size() && rxTime[end] == '.') {
        ++end;
        while (end < rxTime.size() && digit(end))
            ++end;
    }
    return rxTime.substr(0, end);
}

RecordThresholds::RecordThresholds(const TelemetryState& state) : m_state(state) {
    const RecordStore& store = state.type1Store;
    m_timed.reserve(static_cast<std::size_t>(store.count()));
    for (int n = 1; n <= store.count(); ++n) {
        const TelemetryRecord& record = store.record(n);
        const std::string_view time = receptionOrderKey(record.rxTime);
        if (!time.empty()) m_timed.push_back({time, record.sequence, n});
    }
    const auto order = [](const Timed& a, const Timed& b) {
        return before(a.time, a.sequence, b.time, b.sequence);
    };
    // Live sessions and captures arrive in time order: no sort then.
    if (!std::is_sorted(m_timed.begin(), m_timed.end(), order))
        std::sort(m_timed.begin(), m_timed.end(), order);
}

BatteryThresholds RecordThresholds::forRecord(const TelemetryRecord& record) const {
    const RecordStore& store = m_state.type1Store;
    const std::string_view time = receptionOrderKey(record.rxTime);
    if (!time.empty() && !m_timed.empty()) {
        // The first type-1 record received after this one; the one before it is the newest
        // at or before.
        const auto after = std::upper_bound(
            m_timed.begin(), m_timed.end(), record, [&](const TelemetryRecord&, const Timed& t) {
                return before(time, record.sequence, t.time, t.sequence);
            });
        if (after == m_timed.begin()) return kNoBatteryThresholds;
        return batteryThresholdsOf(store.record(std::prev(after)->n).values);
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
