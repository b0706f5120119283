#pragma once
// Telemetry frames whose battery values a test chooses: thresholds in a type-1 frame, the
// battery voltage (and Temperature 1) in a type-2 frame.

#include <cstdint>
#include <vector>

#include "samples/generator/frame_synth.h"

namespace tq3::test {

// Writes a 16-bit little-endian value at FrameBuffer position (1-based) of frame.
inline void putU16(synth::Bytes& frame, int position, int value) {
    frame[static_cast<std::size_t>(position - 1)] = static_cast<std::uint8_t>(value & 0xFF);
    frame[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// A type-1 frame carrying the satellite's battery thresholds, mV.
inline synth::Bytes thresholdsFrame(int critical, int safe, int index = 0) {
    synth::Bytes frame = synth::type1Frame(1644064400 + static_cast<std::uint32_t>(index), index);
    putU16(frame, 149, critical); // Battery Crit Volt
    putU16(frame, 147, safe);     // Battery Safe Volt
    return frame;
}

// A type-2 frame with its battery voltage (mV) and Temperature 1 (C).
inline synth::Bytes batteryFrame(int millivolts, int temperature1 = 20, int index = 0) {
    synth::Bytes frame = synth::type2Frame(1644064400 + static_cast<std::uint32_t>(index), index);
    putU16(frame, 28, millivolts);
    putU16(frame, 92, temperature1);
    return frame;
}

// A capture of frames a second apart, each behind its text timestamp.
inline synth::Bytes timedCapture(const std::vector<synth::Bytes>& frames) {
    synth::Bytes capture;
    std::uint64_t ms = 1644064496000ULL;
    for (const auto& frame : frames) {
        synth::appendTextTimestamp(capture, ms);
        ms += 1000;
        synth::appendKissFrame(capture, 0x00, frame);
    }
    return capture;
}

} // namespace tq3::test
