#pragma once
// What every frame source does with the AX.25 bytes of a frame it has received.

#include <cstdint>
#include <span>

#include "decoding/frame_decoder.h"
#include "sources/source_sink.h"

namespace tq3 {

// Frames longer than this (as received, escapes included) are no radio traffic: the file
// sources and the live framer skip them and free their bytes.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;

// Decodes the frame into its type's store when it is a telemetry frame, and tells the sink
// (the decode), then hands the reception the state describes to the sink's pipeline; false
// when it is none.
bool decodeTelemetryFrame(std::span<const std::uint8_t> ax25, TelemetryState& state,
                          SourceSink& sink);

// Logs the beacon texts of an AX.25 frame: its information field without the last byte when
// searched holds "Vextrel", without the last two when it holds "QQ7TLM" (in that order).
void logBeaconTexts(std::span<const std::uint8_t> ax25, std::span<const std::uint8_t> searched,
                    SourceSink& sink);

// The file sources' rule: telemetry lengths are decoded (or ignored for another type byte),
// any other frame goes through the beacon search.
void dispatchFileFrame(std::span<const std::uint8_t> ax25, std::span<const std::uint8_t> searched,
                       TelemetryState& state, SourceSink& sink);

} // namespace tq3
