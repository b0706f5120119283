#pragma once
// Cuts a KISS byte stream, arriving in arbitrary pieces, into frames.

#include <cstdint>
#include <span>
#include <vector>

#include "sources/frame_dispatch.h"

namespace tq3 {

// One frame between two FENDs, its bytes as they came over the wire (still escaped).
using RawFrame = std::vector<std::uint8_t>;

class KissStreamFramer {
public:
    // A frame longer than this without a closing FEND is dropped (not KISS traffic).
    static constexpr std::size_t kMaxFrameBytes = tq3::kMaxFrameBytes;

    // Takes the bytes of one arrival; returns the frames it completed, in order. An
    // unfinished frame waits for the next arrival; bytes before the first FEND are dropped.
    std::vector<RawFrame> push(std::span<const std::uint8_t> bytes);
    // Forgets an unfinished frame (the connection was closed or opened anew).
    void reset();
    // Bytes of the unfinished frame held for the next arrival.
    std::size_t pendingBytes() const { return m_pending.size(); }

private:
    RawFrame m_pending;
    bool m_inFrame = false;  // a FEND has been seen: bytes belong to a frame
    bool m_overflow = false; // the current frame grew too long and is being skipped
};

} // namespace tq3
