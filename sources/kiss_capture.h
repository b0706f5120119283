#pragma once
// KISS capture files: FEND-delimited frames, timestamp frames (command byte 0x09) between
// the data frames.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoding/frame_decoder.h"
#include "sources/frame_dispatch.h"
#include "sources/input_files.h"
#include "sources/source_sink.h"

namespace tq3 {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;
inline constexpr std::uint8_t kTimestampCommand = 0x09;

// Undoes KISS escapes: DB DC -> C0, DB DD -> DB. Other DB pairs stay as they are.
void unescapeKiss(std::span<const std::uint8_t> segment, std::vector<std::uint8_t>& frame);

// Handles one unescaped frame (command byte first) as a capture file does: a timestamp sets
// the reception time, a telemetry frame of 153/165 bytes is decoded, other frames are
// searched for beacon texts.
void handleKissFrame(std::span<const std::uint8_t> frame, TelemetryState& state, SourceSink& sink);

// Reads a capture file's bytes as they come, in pieces of any size, with the same results as
// in one piece. Bytes before the first and after the last FEND are never read; a frame longer
// than kMaxFrameBytes is skipped and counted. Holds at most one unfinished frame.
class KissCaptureReader {
public:
    KissCaptureReader(TelemetryState& state, SourceSink& sink) : m_state(state), m_sink(sink) {}
    void push(std::span<const std::uint8_t> bytes);
    // The data frames read (timestamp frames are not counted) and the frames skipped.
    const InputSummary& summary() const { return m_summary; }

private:
    void handleEscaped(std::span<const std::uint8_t> escaped);
    void keepPending(const std::uint8_t* begin, const std::uint8_t* end);

    TelemetryState& m_state;
    SourceSink& m_sink;
    InputSummary m_summary;
    std::vector<std::uint8_t> m_pending; // bytes of the frame begun after the last FEND
    std::vector<std::uint8_t> m_frame;   // an unescaped frame
    bool m_open = false;                 // a FEND has been seen
    bool m_tooLong = false;              // the pending frame outgrew kMaxFrameBytes
};

// Reads the frames of a capture file's bytes.
InputSummary readKissCapture(std::span<const std::uint8_t> bytes, TelemetryState& state,
                             SourceSink& sink);

// Reads an open capture file (or stream) front to back in pieces.
InputSummary readKissCaptureFrom(InputFile& file, TelemetryState& state, SourceSink& sink);

// The reception time text of a numeric timestamp: date-time, ".mmm", " UTC"; empty past the
// year 9999 (no such time).
std::string numericTimestampText(std::uint64_t milliseconds);

} // namespace tq3
