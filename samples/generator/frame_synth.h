#pragma once
// Synthetic TQ-3 frames and the files that carry them, made by our own generator.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq3::synth {

using Bytes = std::vector<std::uint8_t>;

// The 14 address bytes of "source -> destination" (callsigns up to 6 characters).
Bytes ax25Header(std::string_view source, int sourceSsid, std::string_view destination,
                 int destinationSsid);

// A 152-byte type-1 / 164-byte type-2 AX.25 telemetry frame whose channels vary with index.
Bytes type1Frame(std::uint32_t obcTime, int index);
Bytes type2Frame(std::uint32_t obcTime, int index);
// An AX.25 UI frame carrying text as its information field.
Bytes beaconFrame(std::string_view text);

// Appends FEND, command, escaped content, FEND.
void appendKissFrame(Bytes& out, std::uint8_t command, const Bytes& content);
// A data frame for KISS port 0: FEND, 0x00, the escaped AX.25 frame, FEND.
Bytes kissFrame(const Bytes& ax25);
// Appends a 9-byte numeric timestamp frame (milliseconds since 1970, big-endian).
void appendNumericTimestamp(Bytes& out, std::uint64_t milliseconds);
// Appends a text timestamp frame of "yyyy-MM-dd HH:mm:ss.mmm UTC".
void appendTextTimestamp(Bytes& out, std::uint64_t milliseconds);
// "yyyy-MM-dd HH:mm:ss.mmm" of a UTC time.
std::string utcText(std::uint64_t milliseconds);

// A capture of `frames` telemetry frames (types 1, 2, 1, 1, 2 repeating), a timestamp before
// every framesPerTimestamp-th frame, text and numeric forms mixed, a beacon every 50 frames.
Bytes kissCapture(int frames, std::uint64_t startMilliseconds, int framesPerTimestamp = 1);
// A SatNOGS export of `lines` frame lines, newest first, no header, no final line break.
std::string satnogsExport(int lines, std::uint64_t startMilliseconds);

} // namespace tq3::synth
