#pragma once
// The 89 telemetry channels: names, units, frame layouts and display rules.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "decoding/frame_buffer.h"

namespace tq3 {

inline constexpr int kChannelCount = 89;
inline constexpr int kFirstType2Channel = 42; // channels 0..41 are type 1, 42..88 type 2

enum class FieldReader { U8, S8, U16LE, S16LE, U32LE, F32LE };
enum class DisplayRule { General, Fixed3 }; // Fixed3: "0.000"

struct ChannelInfo {
    std::string_view name;
    std::string_view unit; // empty for a channel without a unit
    int frameType;         // 1 or 2
    int position;          // first FrameBuffer position of the field
    FieldReader reader;
    double scale; // 1 for channels stored as read
    DisplayRule display;
};

const std::array<ChannelInfo, kChannelCount>& channelTable();
inline const ChannelInfo& channelInfo(int channel) {
    return channelTable().at(channel);
}
// Frame type (1 or 2) whose store holds the channel.
inline int channelFrameType(int channel) {
    return channel < kFirstType2Channel ? 1 : 2;
}

// Reads the channel's field from the frame, scaled, as stored in a record. The field lies
// within the frame (true for the table's channels in a frame of the channel's type).
inline double readChannel(const FrameBuffer& frame, const ChannelInfo& channel) {
    switch (channel.reader) {
    case FieldReader::U8:
        return frame.readU8(channel.position);
    case FieldReader::S8:
        return frame.readS8(channel.position);
    case FieldReader::U16LE:
        return frame.readU16LE(channel.position);
    case FieldReader::S16LE:
        return frame.readS16LE(channel.position);
    case FieldReader::U32LE:
        return frame.readU32LE(channel.position);
    case FieldReader::F32LE:
        return static_cast<double>(frame.readF32LE(channel.position)) * channel.scale;
    }
    return 0;
}

// Plain text of a value: up to 15 significant digits, exponent form only where plain digits
// cannot serve. decimalSeparator replaces the point.
std::string generalNumberText(double value, char decimalSeparator = '.');
// Rounded to three decimals, always three digits after the separator.
std::string fixed3NumberText(double value, char decimalSeparator = '.');
// The general text of a channel's value as the satellite sent it: for a channel sent as a
// 32-bit float, the fewest digits that read back to that float (scaled by the channel's power
// of ten), laid out like generalNumberText; for any other channel, generalNumberText. The one
// number text of the chart readouts and the CSV exports.
std::string channelNumberText(int channel, double value, char decimalSeparator = '.');
// Writes channelNumberText at out (room for kMaxNumberTextLength characters); returns the end.
char* writeChannelNumberText(char* out, int channel, double value, char decimalSeparator = '.');
// The text of a channel's value by its display rule: "0.000", or channelNumberText.
std::string channelValueText(int channel, double value, char decimalSeparator = '.');
// Writes generalNumberText(value) at out (room for kMaxNumberTextLength characters); returns
// the end of the text. The CSV hot path.
inline constexpr int kMaxNumberTextLength = 32;
char* writeGeneralNumberText(char* out, double value, char decimalSeparator = '.');
// Appends generalNumberText(value) to out.
void appendGeneralNumberText(std::string& out, double value, char decimalSeparator = '.');

} // namespace tq3
