/*
 * Reads KISS capture bytes as frames. KissCaptureReader::push splits the bytes at each FEND and
 * keeps an unfinished frame in m_pending across calls. It hands each delimited segment to
 * handleEscaped, which skips oversized segments, unescapes those that contain FESC and counts data
 * frames. handleKissFrame sends a timestamp frame to handleTimestamp, which updates the reception
 * time in the shared TelemetryState. Other frames go to dispatchFileFrame with their command byte
 * dropped. Each data frame takes the time set by the timestamp frame before it, so segments must
 * be handled in file order.
 */
#include "sources/kiss_capture.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "decoding/date_time.h"
#include "sources/frame_dispatch.h"

namespace tq3 {

namespace {
// The command byte followed by eight bytes of big-endian milliseconds.
constexpr std::size_t kNumericTimestampLength = 9;

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void handleTimestamp(std::span<const std::uint8_t> frame, TelemetryState& state, SourceSink& sink) {
    if (frame.size() == kNumericTimestampLength) {
        std::uint64_t ms = 0;
        // Byte 0 is the command byte; bytes 1..8 are shifted in most significant first, so 00 00
        // 00 00 00 00 01 00 gives 256 ms.
        for (std::size_t i = 1; i < kNumericTimestampLength; ++i)
            ms = (ms << 8) | frame[i];
        state.currentRxTime = numericTimestampText(ms);
        if (state.currentRxTime.empty()) {
            // A time past the calendar names no instant: the frames after it have none.
            state.currentRxInstant.reset();
            sink.inputWarning("a reception timestamp of " + std::to_string(ms) +
                              " ms lies past the year 9999; the frames after it have no "
                              "reception time");
            return;
        }
        state.currentRxInstant = utcInstantOfMs(static_cast<std::int64_t>(ms));
        return;
    }
    // A frame of any other length is read as text; unless "UTC" follows at least 24 characters,
    // the reception time stays as it was.
    const std::size_t found = asText(frame).find("UTC");
    // The text is the 24 characters before "UTC" and "UTC" itself.
    if (found == std::string_view::npos || found < 24) return;
    // 24 characters plus "UTC" make 27, ending at the end of "UTC".
    state.currentRxTime.assign(asText(frame.subspan(found - 24, 27)));
    state.currentRxInstant = receivedTimeInstant(state.currentRxTime);
}
} // namespace

std::string numericTimestampText(std::uint64_t milliseconds) {
    // Values beyond the int64 range are not converted and give empty text, which the caller treats
    // as a time past the calendar.
    constexpr auto kLastMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::string text =
        milliseconds <= kLastMs ? millisecondTimeText(static_cast<std::int64_t>(milliseconds)) : "";
    if (!text.empty()) text += " UTC";
    return text;
}

void unescapeKiss(std::span<const std::uint8_t> segment, std::vector<std::uint8_t>& frame) {
    // Unescaping never lengthens a frame, so the segment's size is enough room; the vector is
    // trimmed to what was written.
    frame.resize(segment.size());
    std::uint8_t* out = frame.data();
    const std::uint8_t* p = segment.data();
    const std::uint8_t* const end = p + segment.size();
    while (p < end) {
        const auto* escape = static_cast<const std::uint8_t*>(
            std::memchr(p, kFesc, static_cast<std::size_t>(end - p)));
        const std::uint8_t* const plainEnd = escape ? escape : end;
        std::memcpy(out, p, static_cast<std::size_t>(plainEnd - p));
        out += plainEnd - p;
        p = plainEnd;
        if (p == end) break;
        // An FESC as the last byte has no partner and is read as followed by 0, so it is copied as
        // a plain byte, as is an FESC before any byte other than TFEND or TFESC.
        const std::uint8_t next = p + 1 < end ? p[1] : 0;
        if (next == kTfend || next == kTfesc) {
            *out++ = next == kTfend ? kFend : kFesc;
            p += 2;
        } else {
            *out++ = *p++;
        }
    }
    frame.resize(static_cast<std::size_t>(out - frame.data()));
}

void handleKissFrame(std::span<const std::uint8_t> frame, TelemetryState& state, SourceSink& sink) {
    if (frame.empty()) return;
    if (frame[0] == kTimestampCommand) {
        handleTimestamp(frame, state, sink);
        return;
    }
    // The beacon search looks at the whole frame, command byte included.
    dispatchFileFrame(frame.subspan(1), frame, state, sink);
}

void KissCaptureReader::handleEscaped(std::span<const std::uint8_t> escaped) {
    // An oversized segment is counted and dropped before any unescaping.
    if (escaped.size() > kMaxFrameBytes) {
        ++m_summary.skipped;
        return;
    }
    std::span<const std::uint8_t> frame = escaped;
    // The frame is copied only when it holds an escape; otherwise it is read in place from the
    // caller's bytes.
    if (std::memchr(escaped.data(), kFesc, escaped.size()) != nullptr) {
        unescapeKiss(escaped, m_frame);
        frame = m_frame;
    }
    // escaped is never empty, because push passes no empty segment, so frame[0] exists.
    if (frame[0] != kTimestampCommand) ++m_summary.framesRead;
    handleKissFrame(frame, m_state, m_sink);
}

void KissCaptureReader::keepPending(const std::uint8_t* begin, const std::uint8_t* end) {
    if (m_tooLong) return;
    const auto length = static_cast<std::size_t>(end - begin);
    // Once the pending bytes would pass the limit they are freed, and only m_tooLong remembers the
    // frame until its closing FEND; 60 KiB pending plus 5 KiB more passes 64 KiB.
    if (m_pending.size() + length > kMaxFrameBytes) {
        m_tooLong = true;
        std::vector<std::uint8_t>().swap(m_pending); // its bytes are freed at once
        return;
    }
    m_pending.insert(m_pending.end(), begin, end);
}

void KissCaptureReader::push(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    const auto nextFend = [end](const std::uint8_t* from) {
        return static_cast<const std::uint8_t*>(
            std::memchr(from, kFend, static_cast<std::size_t>(end - from)));
    };
    if (bytes.empty()) return;
    // Bytes before the first FEND ever seen are dropped; m_open remembers across pieces that one
    // was seen.
    if (!m_open) {
        const auto* first = nextFend(p);
        if (first == nullptr) return;
        m_open = true;
        p = first + 1;
    }
    // When the earlier piece ended exactly on a FEND, nothing is pending and the loop below
    // handles the whole piece.
    if (!m_pending.empty() || m_tooLong) { // the frame begun in an earlier piece
        const auto* fend = nextFend(p);
        keepPending(p, fend ? fend : end);
        if (fend == nullptr) return;
        // A frame that outgrew the limit is counted as skipped when its closing FEND arrives.
        if (m_tooLong)
            ++m_summary.skipped;
        else
            handleEscaped(m_pending);
        m_pending.clear();
        m_tooLong = false;
        p = fend + 1;
    }
    // Frames that lie whole in this piece are read where they stand.
    for (const std::uint8_t* fend = nextFend(p); fend != nullptr; fend = nextFend(p)) {
        // Two FENDs side by side enclose nothing and are passed over.
        if (fend != p) handleEscaped({p, fend});
        p = fend + 1;
    }
    // If no later piece brings another FEND, these bytes are never handled.
    keepPending(p, end); // the tail after the last FEND waits for the next piece
}

InputSummary readKissCapture(std::span<const std::uint8_t> bytes, TelemetryState& state,
                             SourceSink& sink) {
    KissCaptureReader reader(state, sink);
    reader.push(bytes);
    return reader.summary();
}

InputSummary readKissCaptureFrom(InputFile& file, TelemetryState& state, SourceSink& sink) {
    constexpr std::size_t kPieceBytes = 1 << 20;
    std::vector<std::uint8_t> piece(kPieceBytes);
    KissCaptureReader reader(state, sink);
    // read returns 0 both at the end and on failure; a failure stays in file.error() for the
    // caller to check.
    while (const std::size_t n = file.read(piece))
        reader.push({piece.data(), n});
    return reader.summary();
}

} // namespace tq3
