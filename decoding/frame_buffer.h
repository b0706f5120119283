#pragma once
// The shared buffer that holds the AX.25 frame being decoded, and the field readers over it.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tq3 {

// Shows a message to the user; the window connects it to a message box.
using MessageHook = std::function<void(std::string_view message)>;

inline constexpr std::string_view kStartAfterEndMessage =
    "Start record can not be greater then End record...!";

// Assembles bytes[start..end] into a number, start least significant. end <= 0 means the
// last index. A bad range shows kStartAfterEndMessage and gives -1; an index outside the
// sequence gives 0. With isUnsigned false the byte at end carries the sign.
double assembleBytes(std::span<const std::uint8_t> bytes, std::int32_t start, std::int32_t end,
                     bool isUnsigned, const MessageHook& showMessage = {});

// Two upper-case hexadecimal digits.
std::string byteToHex(std::uint8_t value);
// Appends the two digits of value to out (the hot path of hex lines).
void appendByteHex(std::string& out, std::uint8_t value);

// Position k (1..255) holds byte k of the AX.25 frame; position 0 holds the KISS command byte
// of a capture file frame. Never cleared: positions past a frame keep earlier bytes.
class FrameBuffer {
public:
    static constexpr int kSize = 256;

    std::uint8_t at(int position) const { return m_cells.at(position); }
    const std::uint8_t* data() const { return m_cells.data(); }
    void set(int position, std::uint8_t value) { m_cells.at(position) = value; }
    // Writes bytes to positions first, first+1, ... and drops what does not fit.
    void store(int first, std::span<const std::uint8_t> bytes);

    int readU8(int position) const { return at(position); }
    int readS8(int position) const;
    double readU16LE(int position) const;
    double readS16LE(int position) const;
    double readU32LE(int position) const;
    float readF32LE(int position) const;

private:
    std::array<std::uint8_t, kSize> m_cells{};
};

} // namespace tq3
