/*
 * Keeps an in-memory archive for the model tests. Frames are stored keyed by their raw AX.25
 * bytes, so a resent frame only adds to its reception count. add() records frames and advances the
 * change mark, and readChannel() returns one channel's samples from stored frames whose instant
 * falls in a range.
 */
#pragma once
// An archive held in memory, for the model tests: the same contract as the engines.

#include <algorithm>
#include <cstdio>
#include <map>

#include "history/time_axis.h"
#include "tests/history/mission.h"

namespace tq3::test {

class MemoryArchive : public Archive {
public:
    AddResult add(std::span<const ArchiveFrame> frames) override {
        AddResult result;
        for (const ArchiveFrame& frame : frames) {
            const std::int64_t instant = instantOf(frame.rxText);
            // A new key starts with zero receptions and the frame's instant, so the increment
            // below makes a first reception count as 1.
            auto [it, added] = m_frames.try_emplace(
                std::string(frame.ax25.begin(), frame.ax25.end()), Entry{instant, 0});
            ++it->second.receptions;
            if (added) {
                ++result.added;
            } else {
                ++result.repeats;
                // A repeat keeps the earliest known instant, and a reception whose time could not
                // be parsed never replaces one.
                if (instant != kNoInstant &&
                    (it->second.instantMs == kNoInstant || instant < it->second.instantMs))
                    it->second.instantMs = instant;
            }
        }
        // The mark advances once per call, even for an empty batch or one made only of repeats.
        ++m_mark;
        return result;
    }
    bool readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                     std::vector<ChannelSample>& out, std::string&) override {
        out.clear();
        // Channels of frame type 1 read only 152-byte frames and every other type reads only
        // 164-byte frames. Both instant bounds are inclusive.
        const std::size_t length = channelFrameType(channel) == 1 ? 152 : 164;
        for (const auto& [bytes, entry] : m_frames) {
            if (bytes.size() != length || entry.instantMs < fromMs || entry.instantMs > toMs)
                continue;
            const ArchiveFrame frame{{bytes.begin(), bytes.end()}, {}, {}};
            out.push_back({entry.instantMs, channelValue(frame, channel), entry.receptions});
        }
        // The map iterates in byte order, so the stable sort leaves frames with equal instants in
        // that order.
        std::ranges::stable_sort(out, {}, &ChannelSample::instantMs);
        return true;
    }
    std::int64_t changeMark() override { return m_mark; }

private:
    struct Entry {
        std::int64_t instantMs;
        int receptions;
    };
    static std::int64_t instantOf(const std::string& text) {
        int y, mo, d, h, mi, s, ms = 0;
        if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) < 6)
            return kNoInstant;
        // At least six fields must parse, and a missing millisecond part counts as 0. For
        // 01:02:03.004 the result is the day's start in ms plus 3723004.
        return ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + s * 1000 + ms;
    }
    std::map<std::string, Entry> m_frames; // by the frame's bytes
    std::int64_t m_mark = 0;
};

} // namespace tq3::test
