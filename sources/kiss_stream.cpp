/*
 * Splits incoming bytes at each FEND: a FEND ends the frame being gathered and starts the next,
 * and m_pending carries an unfinished frame across push calls. A frame past kMaxFrameBytes is
 * skipped until the next FEND.
 */
#include "sources/kiss_stream.h"

#include "sources/kiss_capture.h"

namespace tq3 {

std::vector<RawFrame> KissStreamFramer::push(std::span<const std::uint8_t> bytes) {
    std::vector<RawFrame> frames;
    for (const std::uint8_t byte : bytes) {
        if (byte == kFend) {
            // Back-to-back FENDs yield no empty frame.
            if (m_inFrame && !m_pending.empty() && !m_overflow)
                frames.push_back(std::move(m_pending));
            m_pending.clear();
            m_inFrame = true;
            m_overflow = false;
        } else if (m_inFrame && !m_overflow) {
            if (m_pending.size() >= kMaxFrameBytes) {
                m_overflow = true;
                RawFrame().swap(m_pending); // its bytes are freed at once
            } else {
                m_pending.push_back(byte);
            }
        }
    }
    return frames;
}

void KissStreamFramer::reset() {
    m_pending.clear();
    m_inFrame = false;
    m_overflow = false;
}

} // namespace tq3
