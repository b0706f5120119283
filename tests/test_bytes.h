#pragma once
// Small helpers to write byte fixtures as hex text in tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq3::test {

// "C0 00 DB DC" -> bytes; blanks are ignored.
inline std::vector<std::uint8_t> hexBytes(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (const char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

// The AX.25 bytes of a telemetry frame of the type (152 or 164 bytes), zeros but for its type
// byte 17.
inline std::vector<std::uint8_t> telemetryFrame(int frameType) {
    std::vector<std::uint8_t> bytes(frameType == 1 ? 152 : 164, 0);
    bytes[16] = static_cast<std::uint8_t>(frameType);
    return bytes;
}

inline std::vector<std::uint8_t> textBytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::string asString(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Bytes -> "C000DBDC", as a SatNOGS export or the SiDS form writes a frame.
inline std::string upperHex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

} // namespace tq3::test
