/*
 * Builds synthetic telemetry byte by byte: each frame starts with an AX.25 address header, gets
 * fixed and slowly varying channel values at set offsets, and is then wrapped either in KISS
 * framing interleaved with timestamp frames or hex-encoded into timestamped text lines. Times are
 * milliseconds since 1970 throughout.
 */
#include "samples/generator/frame_synth.h"

#include <bit>
#include <cmath>

#include "decoding/date_time.h"

namespace tq3::synth {

namespace {
// Positions are 1-based and little-endian: putU16(f, 47, v) writes f[46] then f[47].
void putU16(Bytes& frame, int position, std::uint32_t value) {
    frame[position - 1] = static_cast<std::uint8_t>(value);
    frame[position] = static_cast<std::uint8_t>(value >> 8);
}
void putU32(Bytes& frame, int position, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        frame[position - 1 + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void putF32(Bytes& frame, int position, float value) {
    putU32(frame, position, std::bit_cast<std::uint32_t>(value));
}
// length includes the 14 header bytes; control, PID and type go to indices 14 to 16 and the
// onboard time to indices 17 to 20, the rest stays zero.
Bytes telemetryFrame(std::size_t length, int type, std::uint32_t obcTime) {
    Bytes frame = ax25Header("TQ3", 1, "CQ", 0);
    frame.resize(length, 0);
    frame[14] = 0x03; // UI
    frame[15] = 0xF0; // no layer 3
    frame[16] = static_cast<std::uint8_t>(type);
    putU32(frame, 18, obcTime);
    return frame;
}
// Rounded mean + amplitude·sin(2π·index/period): wave(10, 40, 2000, 900) is 2000 + 900 = 2900; an
// index offset of 10 shifts the phase by a quarter of period 40.
std::uint32_t wave(int index, double period, double mean, double amplitude) {
    return static_cast<std::uint32_t>(
        std::lround(mean + amplitude * std::sin(index * 6.283185307 / period)));
}
} // namespace

Bytes ax25Header(std::string_view source, int sourceSsid, std::string_view destination,
                 int destinationSsid) {
    Bytes header;
    // Each callsign character is shifted left one bit and padded with spaces to six; the SSID byte
    // is 0x60 | ssid<<1, with bit 0 set only on the last address: source SSID 1 gives 0x63.
    const auto address = [&header](std::string_view call, int ssid, bool last) {
        for (std::size_t i = 0; i < 6; ++i)
            header.push_back(static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1));
        header.push_back(static_cast<std::uint8_t>(0x60 | (ssid << 1) | (last ? 1 : 0)));
    };
    address(destination, destinationSsid, false);
    address(source, sourceSsid, true);
    return header;
}

Bytes type1Frame(std::uint32_t obcTime, int index) {
    Bytes f = telemetryFrame(152, 1, obcTime);
    f[21] = static_cast<std::uint8_t>(index % 4);            // switch status
    putU32(f, 23, 3);                                        // current state
    putU32(f, 39, static_cast<std::uint32_t>(1000 + index)); // commands dispatched
    putU16(f, 47, wave(index, 40, 2000, 900));               // raw sun sensors
    putU16(f, 51, wave(index + 10, 40, 2000, 900));
    putU16(f, 53, wave(index + 20, 40, 2000, 900));
    putU16(f, 55, wave(index + 30, 40, 2000, 900));
    putF32(f, 85, static_cast<float>(20e-6 * std::sin(index / 7.0))); // magnetic field, tesla
    putF32(f, 89, static_cast<float>(-15e-6 * std::cos(index / 7.0)));
    putF32(f, 93, static_cast<float>(30e-6 * std::sin(index / 11.0)));
    putF32(f, 97, 2.5f);
    putF32(f, 101, 3.3f);
    putU32(f, 129, static_cast<std::uint32_t>(index * 152));
    putU16(f, 143, 6400);
    putU16(f, 145, 8400);
    putU16(f, 151, 7400);
    return f;
}

Bytes type2Frame(std::uint32_t obcTime, int index) {
    Bytes f = telemetryFrame(164, 2, obcTime);
    putU16(f, 22, wave(index, 30, 4800, 400));
    putU16(f, 24, wave(index + 10, 30, 4700, 400));
    putU16(f, 26, wave(index + 20, 30, 4600, 400));
    putU16(f, 28, wave(index, 60, 7600, 300));
    for (int i = 0; i < 3; ++i)
        putU16(f, 30 + 2 * i, wave(index + 10 * i, 30, 120, 100));
    putU32(f, 88, 17);
    for (int i = 0; i < 6; ++i)
        putU16(
            f, 92 + 2 * i,
            static_cast<std::uint16_t>(static_cast<std::int16_t>(wave(index + 5 * i, 50, 15, 20))));
    f[108] = static_cast<std::uint8_t>(static_cast<std::int8_t>(-5)); // heater low, C
    f[109] = 10;
    return f;
}

Bytes beaconFrame(std::string_view text) {
    Bytes f = ax25Header("TQ3", 1, "CQ", 0);
    f.push_back(0x03);
    f.push_back(0xF0);
    f.insert(f.end(), text.begin(), text.end());
    return f;
}

void appendKissFrame(Bytes& out, std::uint8_t command, const Bytes& content) {
    out.push_back(0xC0);
    out.push_back(command);
    for (const std::uint8_t b : content) {
        // The command byte goes out unescaped; in content FEND (0xC0) becomes DB DC and FESC
        // (0xDB) becomes DB DD, so content never holds a bare 0xC0.
        if (b == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (b == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
}

Bytes kissFrame(const Bytes& ax25) {
    Bytes out;
    appendKissFrame(out, 0x00, ax25);
    return out;
}

void appendNumericTimestamp(Bytes& out, std::uint64_t milliseconds) {
    Bytes content;
    for (int shift = 56; shift >= 0; shift -= 8)
        content.push_back(static_cast<std::uint8_t>(milliseconds >> shift));
    appendKissFrame(out, 0x09, content);
}

std::string utcText(std::uint64_t milliseconds) {
    return millisecondTimeText(static_cast<std::int64_t>(milliseconds));
}

void appendTextTimestamp(Bytes& out, std::uint64_t milliseconds) {
    const std::string text = utcText(milliseconds) + " UTC";
    out.push_back(0xC0);
    out.push_back(0x09);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0xC0);
}

Bytes kissCapture(int frames, std::uint64_t startMilliseconds, int framesPerTimestamp) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(frames) * 200);
    for (int i = 0; i < frames; ++i) {
        // Frames are 10 s apart, offset by 45 ms; a due timestamp carries the same time as the
        // frame after it, whose onboard clock is 3 s behind in whole seconds.
        const std::uint64_t ms = startMilliseconds + static_cast<std::uint64_t>(i) * 10'000 + 45;
        if (i % framesPerTimestamp == 0) {
            // Forms alternate per timestamp, not per frame: with framesPerTimestamp 3, frame 0
            // gets text, frame 3 numeric, frame 6 text.
            if (i / framesPerTimestamp % 2 == 0)
                appendTextTimestamp(out, ms);
            else
                appendNumericTimestamp(out, ms);
        }
        const auto obc = static_cast<std::uint32_t>(ms / 1000 - 3);
        // i % 5 of 1 or 4 picks type 2, giving the repeating pattern 1, 2, 1, 1, 2.
        appendKissFrame(out, 0x00,
                        i % 5 == 1 || i % 5 == 4 ? type2Frame(obc, i) : type1Frame(obc, i));
        // The beacon follows frames 49, 99 and so on.
        if (i % 50 == 49)
            appendKissFrame(out, 0x00, beaconFrame("Vextrel TQ-3 beacon: all systems nominal  "));
    }
    return out;
}

std::string satnogsExport(int lines, std::uint64_t startMilliseconds) {
    std::string out;
    // Counting down puts the latest time first; lines are 60 s apart and i % 3 == 2 picks type 2.
    for (int i = lines - 1; i >= 0; --i) {
        const std::uint64_t ms = startMilliseconds + static_cast<std::uint64_t>(i) * 60'000;
        const auto obc = static_cast<std::uint32_t>(ms / 1000 - 2);
        const Bytes frame = i % 3 == 2 ? type2Frame(obc, i) : type1Frame(obc, i);
        // The first 19 characters drop the milliseconds, leaving yyyy-MM-dd HH:mm:ss before '|'
        // and the upper-case hex of the frame.
        out += utcText(ms).substr(0, 19);
        out += '|';
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (const std::uint8_t b : frame) {
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
        if (i > 0) out += "\r\n";
    }
    return out;
}

} // namespace tq3::synth
