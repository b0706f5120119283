#pragma once
// The bytes of the one AX.25 frame being decoded, the field readers over them, and the hex
// formatter of received frames.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace tq3 {

// Appends the two upper-case hexadecimal digits of value to out.
inline void byteToHex(std::uint8_t value, std::string& out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[value >> 4]);
    out.push_back(kDigits[value & 0x0F]);
}

// The n bytes at p as one unsigned number, p[0] least significant: the frames' fields are
// little-endian.
template <int N> inline std::uint32_t assembleBytes(const std::uint8_t* p) {
    static_assert(N >= 1 && N <= 4);
    if constexpr (std::endian::native == std::endian::little && (N == 2 || N == 4)) {
        using Field = std::conditional_t<N == 2, std::uint16_t, std::uint32_t>;
        Field value;
        std::memcpy(&value, p, N); // one load: the fields are the machine's own order
        return value;
    } else {
        std::uint32_t value = 0;
        for (int i = N - 1; i >= 0; --i)
            value = (value << 8) | p[i];
        return value;
    }
}

// The AX.25 bytes of one frame, counted from 1: position k holds byte k (1..length()). A view:
// the bytes stay the caller's, and nothing is shared between two decodes.
class FrameBuffer {
public:
    explicit FrameBuffer(std::span<const std::uint8_t> ax25) : m_bytes(ax25) {}

    std::span<const std::uint8_t> bytes() const { return m_bytes; }
    std::size_t length() const { return m_bytes.size(); }
    // Byte at position, 1 <= position <= length().
    std::uint8_t at(int position) const { return m_bytes[static_cast<std::size_t>(position - 1)]; }

    // The field whose first (least significant) byte stands at position; every byte of the
    // field lies within 1..length() (the decoder checks the frame's length first).
    int readU8(int position) const { return *field(position); }
    int readS8(int position) const { return static_cast<std::int8_t>(*field(position)); }
    double readU16LE(int position) const { return assembleBytes<2>(field(position)); }
    double readS16LE(int position) const {
        return static_cast<std::int16_t>(assembleBytes<2>(field(position)));
    }
    double readU32LE(int position) const { return assembleBytes<4>(field(position)); }
    float readF32LE(int position) const {
        return std::bit_cast<float>(assembleBytes<4>(field(position)));
    }

private:
    const std::uint8_t* field(int position) const { return m_bytes.data() + (position - 1); }

    std::span<const std::uint8_t> m_bytes;
};

} // namespace tq3
