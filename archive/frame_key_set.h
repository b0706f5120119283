#pragma once
// A set of 64-bit frame keys in one flat table: an import checks every frame against it, and
// a node per key would cost more than the lookup.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq3 {

// Keys a writer keeps of the frames it archived: an import at most 16 MB of them; a shared
// archive's writer (a live station, the window) runs for months a few frames at a time, so it
// keeps fewer (1 MB at most) and then looks frames up: its memory stays flat.
inline constexpr std::size_t kMaxKnownKeys = 1'000'000;
inline constexpr std::size_t kMaxKnownKeysShared = 65'536;

class FrameKeySet {
public:
    // True when key was not in the set (it is now).
    bool insert(std::int64_t key) {
        if (key == kEmpty) {
            if (m_hasEmptyKey) return false;
            m_hasEmptyKey = true;
            ++m_size;
            return true;
        }
        if ((m_size + 1) * 2 > m_slots.size()) grow();
        std::int64_t& slot = m_slots[slotOf(key)];
        if (slot == key) return false;
        slot = key;
        ++m_size;
        return true;
    }
    bool contains(std::int64_t key) const {
        if (key == kEmpty) return m_hasEmptyKey;
        return !m_slots.empty() && m_slots[slotOf(key)] == key;
    }
    std::size_t size() const { return m_size; }
    // Empties the set and gives its memory back.
    void clear() {
        m_slots = {};
        m_size = 0;
        m_hasEmptyKey = false;
    }
    // Empties the set and keeps its memory for the next keys.
    void clearKeepingMemory() {
        if (m_size == 0) return;
        std::fill(m_slots.begin(), m_slots.end(), kEmpty);
        m_size = 0;
        m_hasEmptyKey = false;
    }

private:
    static constexpr std::int64_t kEmpty = 0; // marks a free slot; key 0 itself is m_hasEmptyKey

    // The slot holding key, or the free slot where it belongs (linear probing).
    std::size_t slotOf(std::int64_t key) const {
        const std::size_t mask = m_slots.size() - 1;
        // The keys are hashes already: their low bits spread well.
        std::size_t at = static_cast<std::size_t>(key) & mask;
        while (m_slots[at] != key && m_slots[at] != kEmpty)
            at = (at + 1) & mask;
        return at;
    }
    void grow() {
        std::vector<std::int64_t> old(m_slots.empty() ? 1024 : m_slots.size() * 2, kEmpty);
        old.swap(m_slots);
        for (const std::int64_t key : old)
            if (key != kEmpty) m_slots[slotOf(key)] = key;
    }

    std::vector<std::int64_t> m_slots; // power-of-two count, at most half full
    std::size_t m_size = 0;
    bool m_hasEmptyKey = false;
};

} // namespace tq3
