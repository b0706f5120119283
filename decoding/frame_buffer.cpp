/*
 * Reads little-endian numbers out of frame bytes. assembleBytes sums a byte range into a double,
 * and the FrameBuffer readers copy a fixed-size field out of m_cells and combine it with the first
 * byte least significant. store fills m_cells, and the readers expect that to have happened first.
 * The hex helpers format one byte as two upper-case digits.
 */
#include "decoding/frame_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace tq3 {

double assembleBytes(std::span<const std::uint8_t> bytes, std::int32_t start, std::int32_t end,
                     bool isUnsigned, const MessageHook& showMessage) {
    // An end of 0 or below means up to the last byte. A start below 0 or past end is reported
    // through showMessage, when one is given, and gives -1; an end beyond the bytes gives 0 with
    // no message.
    if (end <= 0) end = static_cast<std::int32_t>(bytes.size()) - 1;
    if (start > end || start < 0) {
        if (showMessage) showMessage(kStartAfterEndMessage);
        return -1;
    }
    if (static_cast<std::size_t>(end) >= bytes.size()) return 0;
    double sum = bytes[start];
    double weight = 1;
    // Each later byte weighs 256 times the one before, and only the last byte carries the sign:
    // signed {0xFF, 0xFF} gives 255 + (255-256)*256 = -1, while unsigned gives 65535.
    for (std::int32_t i = start + 1; i <= end; ++i) {
        weight *= 256;
        const int byte = bytes[i];
        if (i == end && !isUnsigned && byte > 127)
            sum += (byte - 256) * weight;
        else
            sum += byte * weight;
    }
    return sum;
}

void appendByteHex(std::string& out, std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[value >> 4]);
    out.push_back(kDigits[value & 0x0F]);
}

std::string byteToHex(std::uint8_t value) {
    std::string text;
    appendByteHex(text, value);
    return text;
}

void FrameBuffer::store(int first, std::span<const std::uint8_t> bytes) {
    // A first outside the cells stores nothing; otherwise bytes beyond the end of the cells are
    // dropped, not wrapped around.
    if (first < 0 || first >= kSize) return;
    const std::size_t room = static_cast<std::size_t>(kSize - first);
    std::memcpy(m_cells.data() + first, bytes.data(), std::min(room, bytes.size()));
}

// The multi-byte readers copy the cells into a fresh little sequence and assemble it, so the
// frame's first byte is the least significant one. Positions must leave room for the field.
namespace {
template <std::size_t N>
std::array<std::uint8_t, N> copyField(const std::array<std::uint8_t, FrameBuffer::kSize>& cells,
                                      int position) {
    // A negative position, or one too near the end for N bytes, throws out_of_range instead of
    // reading past the cells.
    if (position < 0 || position + static_cast<int>(N) > FrameBuffer::kSize)
        throw std::out_of_range("frame buffer position");
    std::array<std::uint8_t, N> field;
    std::memcpy(field.data(), cells.data() + position, N);
    return field;
}
} // namespace

int FrameBuffer::readS8(int position) const {
    const int cell = at(position);
    // Two's complement of one byte: 200 gives -56.
    return cell > 127 ? cell - 256 : cell;
}

double FrameBuffer::readU16LE(int position) const {
    const auto f = copyField<2>(m_cells, position);
    return f[0] | (f[1] << 8);
}

double FrameBuffer::readS16LE(int position) const {
    const auto f = copyField<2>(m_cells, position);
    // The 16-bit cast carries the sign: {0xFE, 0xFF} is 0xFFFE, which reads as -2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(f[0] | (f[1] << 8)));
}

double FrameBuffer::readU32LE(int position) const {
    const auto f = copyField<4>(m_cells, position);
    // Each byte is widened to uint32 before shifting, so bit 7 of the top byte never lands in
    // int's sign bit.
    return static_cast<std::uint32_t>(f[0]) | (static_cast<std::uint32_t>(f[1]) << 8) |
           (static_cast<std::uint32_t>(f[2]) << 16) | (static_cast<std::uint32_t>(f[3]) << 24);
}

float FrameBuffer::readF32LE(int position) const {
    // Bytes that lie outside the buffer count as 0.
    std::array<std::uint8_t, 4> field{};
    for (int i = 0; i < 4; ++i) {
        const int p = position + i;
        if (p >= 0 && p < kSize) field[i] = m_cells[p];
    }
    const std::uint32_t bits = field[0] | (field[1] << 8) | (field[2] << 16) |
                               (static_cast<std::uint32_t>(field[3]) << 24);
    // bit_cast reinterprets the 32 bits as a float as they stand; no numeric conversion takes
    // place.
    return std::bit_cast<float>(bits);
}

} // namespace tq3
