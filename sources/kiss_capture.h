#pragma once
// KISS capture files: FEND-delimited frames, timestamp frames (command byte 0x09) between
// the data frames.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoding/frame_decoder.h"
#include "sources/source_sink.h"

namespace tq3 {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;
inline constexpr std::uint8_t kTimestampCommand = 0x09;

// Undoes KISS escapes in two passes: DB DC -> C0, then DB DD -> DB. Other DB pairs stay.
void unescapeKiss(std::span<const std::uint8_t> segment, std::vector<std::uint8_t>& frame);

// Handles one unescaped frame (command byte first) as a capture file does: a timestamp sets
// the reception time, a telemetry frame of 153/165 bytes is decoded, other frames are
// searched for beacon texts.
void handleKissFrame(std::span<const std::uint8_t> frame, TelemetryState& state, SourceSink& sink);

// Reads the frames of a capture file's bytes. Bytes before the first and after the last FEND
// are never read. Returns the data frames read (timestamp frames are not counted).
InputSummary readKissCapture(std::span<const std::uint8_t> bytes, TelemetryState& state,
                             SourceSink& sink);

// Reads the file at path (an unreadable file counts as empty), then refreshes the window.
void readKissCaptureFile(const std::string& path, TelemetryState& state, SourceSink& sink);

// The reception time text of a numeric timestamp: date-time, ".mmm", " UTC".
std::string numericTimestampText(std::uint64_t milliseconds);

} // namespace tq3
