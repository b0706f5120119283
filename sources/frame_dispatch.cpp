/*
 * Routes the AX.25 bytes of a received frame. Frames of a telemetry length go to the decoder and,
 * once decoded, to the sink and its reception pipeline. Other frames are searched for two beacon
 * markers, and each marker found logs the frame's information field as a text line.
 */
#include "sources/frame_dispatch.h"

#include <string>
#include <string_view>

namespace tq3 {

namespace {
std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Appends AX.25 bytes 17 .. n - dropped (1-based) and CR LF; nothing when that is negative.
void appendInformationField(std::span<const std::uint8_t> ax25, std::size_t dropped,
                            SourceSink& sink) {
    constexpr std::size_t kFirst = 16; // 0-based: the information field begins at byte 17
    // A frame that is too short logs nothing: a 17-byte frame with two bytes dropped fails because
    // 17 < 18. For a 20-byte frame with one byte dropped, bytes 16..18 (0-based) make up the line.
    if (ax25.size() < kFirst + dropped) return;
    std::string line(asText(ax25.subspan(kFirst, ax25.size() - kFirst - dropped)));
    line += "\r\n";
    sink.appendLog(line);
}
} // namespace

bool decodeTelemetryFrame(std::span<const std::uint8_t> ax25, TelemetryState& state,
                          SourceSink& sink) {
    const DecodeOutcome outcome = decodeIntoStore(FrameBuffer(ax25), state);
    // A frame type of 0 means the decoder did not take the frame, so neither the sink nor the
    // pipeline hears of it.
    if (outcome.frameType == 0) return false;
    sink.frameDecoded(outcome);
    // The reception takes its time, instant, source and origin from state as they stand when this
    // frame is decoded.
    sink.receptions().take({ax25, state.currentRxInstant, state.currentRxTime, state.currentSource,
                            state.currentOrigin});
    return true;
}

void logBeaconTexts(std::span<const std::uint8_t> ax25, std::span<const std::uint8_t> searched,
                    SourceSink& sink) {
    const std::string_view text = asText(searched);
    // Both searches run, so a frame that holds both markers is logged twice, first with one byte
    // dropped.
    if (text.find("Vextrel") != std::string_view::npos) appendInformationField(ax25, 1, sink);
    if (text.find("QQ7TLM") != std::string_view::npos) appendInformationField(ax25, 2, sink);
}

void dispatchFileFrame(std::span<const std::uint8_t> ax25, std::span<const std::uint8_t> searched,
                       TelemetryState& state, SourceSink& sink) {
    if (isTelemetryLength(ax25.size()))
        decodeTelemetryFrame(ax25, state, sink);
    else
        logBeaconTexts(ax25, searched, sink);
}

} // namespace tq3
