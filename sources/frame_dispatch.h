#pragma once
// What every frame source does with an AX.25 frame once it stands in the frame buffer.

#include <cstdint>
#include <span>

#include "decoding/frame_decoder.h"
#include "sources/source_sink.h"

namespace tq3 {

inline constexpr std::size_t kType1FrameLength = 152; // AX.25 bytes of a type-1 frame
inline constexpr std::size_t kType2FrameLength = 164;
// Frames longer than this (as received, escapes included) are no radio traffic: the file
// sources and the live framer skip them and free their bytes.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;

// True for the two telemetry frame lengths.
bool isTelemetryLength(std::size_t ax25Length);

// Decodes the frame in the buffer when its length and type byte (position 17) make it a type-1
// or type-2 telemetry frame, and tells the sink; false otherwise.
bool decodeTelemetryFrame(std::size_t ax25Length, TelemetryState& state, SourceSink& sink);

// Logs the beacon texts of an AX.25 frame: its information field without the last byte when
// searched holds "Vextrel", without the last two when it holds "QQ7TLM" (in that order).
void logBeaconTexts(std::span<const std::uint8_t> ax25, std::span<const std::uint8_t> searched,
                    SourceSink& sink);

// The file sources' rule: telemetry lengths are decoded (or ignored for another type byte),
// any other frame goes through the beacon search.
void dispatchFileFrame(std::span<const std::uint8_t> ax25, std::span<const std::uint8_t> searched,
                       TelemetryState& state, SourceSink& sink);

} // namespace tq3
