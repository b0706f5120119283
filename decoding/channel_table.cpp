/*
 * Holds the table of the 89 channels and turns channel values into text. channelTable builds one
 * static array on its first call, and channelInfo indexes it by channel number. The number writers
 * fill a caller's buffer of kMaxNumberTextLength characters, and the string functions wrap them.
 * For a channel sent as a 32-bit float with a power-of-ten scale, writeChannelNumberText recovers
 * the float, takes its shortest round-trip digits, shifts their exponent by the scale's power and
 * lays them out like the 15-digit general text. std::to_chars always writes '.', so any other
 * decimal separator is swapped in after formatting.
 */
#include "decoding/channel_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace tq3 {

// Built once, on the first call, as a function-local static. An entry's index is its channel
// number. Entries 0..41 must stay type 1 and 42..88 type 2, because channelFrameType decides by
// index alone. Each field's position and reader width must keep it inside a frame of its type, as
// readChannel's precondition requires. The Magfield channels store the float times 1e6, which
// writeChannelNumberText undoes.
const std::array<ChannelInfo, kChannelCount>& channelTable() {
    using R = FieldReader;
    using D = DisplayRule;
    // Channel 7 reads the third byte of channel 5's field; positions 49-50 and 75-76 of a
    // type-1 frame and 111-164 of a type-2 frame belong to no channel.
    static const std::array<ChannelInfo, kChannelCount> table{{
        {"Switch Status", "", 1, 22, R::U8, 1, D::General},            // 0
        {"Current State", "", 1, 23, R::U32LE, 1, D::General},         // 1
        {"Starting State", "", 1, 27, R::U32LE, 1, D::General},        // 2
        {"invalid KISS Down", "", 1, 31, R::U32LE, 1, D::General},     // 3
        {"invalid KISS Up", "", 1, 35, R::U32LE, 1, D::General},       // 4
        {"Cmd dispatched", "", 1, 39, R::U32LE, 1, D::General},        // 5
        {"Cmd Errors", "", 1, 43, R::U32LE, 1, D::General},            // 6
        {"Raw Atmega", "", 1, 41, R::U8, 1, D::General},               // 7
        {"Raw SP1", "", 1, 47, R::U16LE, 1, D::General},               // 8
        {"Raw SP2", "", 1, 51, R::U16LE, 1, D::General},               // 9
        {"Raw SP3", "", 1, 53, R::U16LE, 1, D::General},               // 10
        {"Raw SP4", "", 1, 55, R::U16LE, 1, D::General},               // 11
        {"Time remain 0", "", 1, 57, R::U32LE, 1, D::General},         // 12
        {"Time remain 1", "", 1, 61, R::U32LE, 1, D::General},         // 13
        {"Timer len 0", "", 1, 65, R::U32LE, 1, D::General},           // 14
        {"Timer len 1", "", 1, 69, R::U32LE, 1, D::General},           // 15
        {"Atmega Robot", "", 1, 73, R::U16LE, 1, D::General},          // 16
        {"Beacon Interval", "", 1, 77, R::U16LE, 1, D::General},       // 17
        {"Beacon Seperation", "", 1, 79, R::U16LE, 1, D::General},     // 18
        {"Burn wire duration", "", 1, 81, R::U8, 1, D::General},       // 19
        {"Burn wire attemps", "", 1, 82, R::U8, 1, D::General},        // 20
        {"saved Params", "", 1, 83, R::U16LE, 1, D::General},          // 21
        {"Magfield X", "", 1, 85, R::F32LE, 1e6, D::Fixed3},           // 22
        {"Magfield Y", "", 1, 89, R::F32LE, 1e6, D::Fixed3},           // 23
        {"Magfield Z", "", 1, 93, R::F32LE, 1e6, D::Fixed3},           // 24
        {"Scale Factor", "", 1, 97, R::F32LE, 1, D::General},          // 25
        {"Ref Voltage", "V", 1, 101, R::F32LE, 1, D::Fixed3},          // 26
        {"RG Maxtime 1Hz", "", 1, 105, R::U32LE, 1, D::General},       // 27
        {"RG Cycleslips 1Hz", "", 1, 109, R::U32LE, 1, D::General},    // 28
        {"RG Maxtime 2Hz", "", 1, 113, R::U32LE, 1, D::General},       // 29
        {"RG Cycleslips 2Hz", "", 1, 117, R::U32LE, 1, D::General},    // 30
        {"10Hz RG Maxtime", "", 1, 121, R::U32LE, 1, D::General},      // 31
        {"10Hz RG Cycleslips", "", 1, 125, R::U32LE, 1, D::General},   // 32
        {"UART0 bytes TX", "", 1, 129, R::U32LE, 1, D::General},       // 33
        {"UART0 bytes RX", "", 1, 133, R::U32LE, 1, D::General},       // 34
        {"Shift Reg Data", "", 1, 137, R::U32LE, 1, D::General},       // 35
        {"I2C Errors", "", 1, 141, R::U16LE, 1, D::General},           // 36
        {"EPS Vbatt critical", "mV", 1, 143, R::U16LE, 1, D::General}, // 37
        {"max Battery Volt", "mV", 1, 145, R::U16LE, 1, D::General},   // 38
        {"Battery Safe Volt", "mV", 1, 147, R::U16LE, 1, D::General},  // 39
        {"Battery Crit Volt", "mV", 1, 149, R::U16LE, 1, D::General},  // 40
        {"Battery Norm Volt", "mV", 1, 151, R::U16LE, 1, D::General},  // 41
        {"Vboost 1", "mV", 2, 22, R::U16LE, 1, D::General},            // 42
        {"Vboost 2", "mV", 2, 24, R::U16LE, 1, D::General},            // 43
        {"Vboost 3", "mV", 2, 26, R::U16LE, 1, D::General},            // 44
        {"Battery Voltage", "mV", 2, 28, R::U16LE, 1, D::General},     // 45
        {"Current In 1", "mA", 2, 30, R::U16LE, 1, D::General},        // 46
        {"Current In 2", "mA", 2, 32, R::U16LE, 1, D::General},        // 47
        {"Current In 3", "mA", 2, 34, R::U16LE, 1, D::General},        // 48
        {"Current Sun", "mA", 2, 36, R::U16LE, 1, D::General},         // 49
        {"Current System", "mA", 2, 38, R::U16LE, 1, D::General},      // 50
        {"Current Out 1", "mA", 2, 40, R::U16LE, 1, D::General},       // 51
        {"Current Out 2", "mA", 2, 42, R::U16LE, 1, D::General},       // 52
        {"Current Out 3", "mA", 2, 44, R::U16LE, 1, D::General},       // 53
        {"Current Out 4", "mA", 2, 46, R::U16LE, 1, D::General},       // 54
        {"Current Out 5", "mA", 2, 48, R::U16LE, 1, D::General},       // 55
        {"Current Out 6", "mA", 2, 50, R::U16LE, 1, D::General},       // 56
        {"Output 1", "", 2, 52, R::U8, 1, D::General},                 // 57
        {"Output 2", "", 2, 53, R::U8, 1, D::General},                 // 58
        {"Output 3", "", 2, 54, R::U8, 1, D::General},                 // 59
        {"Output 4", "", 2, 55, R::U8, 1, D::General},                 // 60
        {"Output 5", "", 2, 56, R::U8, 1, D::General},                 // 61
        {"Output 6", "", 2, 57, R::U8, 1, D::General},                 // 62
        {"Output 7", "", 2, 58, R::U8, 1, D::General},                 // 63
        {"Output 8", "", 2, 59, R::U8, 1, D::General},                 // 64
        {"Latchup 1", "", 2, 60, R::U16LE, 1, D::General},             // 65
        {"Latchup 2", "", 2, 62, R::U16LE, 1, D::General},             // 66
        {"Latchup 3", "", 2, 64, R::U16LE, 1, D::General},             // 67
        {"Latchup 4", "", 2, 66, R::U16LE, 1, D::General},             // 68
        {"Latchup 5", "", 2, 68, R::U16LE, 1, D::General},             // 69
        {"Latchup 6", "", 2, 70, R::U16LE, 1, D::General},             // 70
        {"Time left WD I2C", "s", 2, 72, R::U32LE, 1, D::General},     // 71
        {"Time left WD Gnd", "s", 2, 76, R::U32LE, 1, D::General},     // 72
        {"Count left WD I2C", "", 2, 80, R::U32LE, 1, D::General},     // 73
        {"Count left WD Gnd", "", 2, 84, R::U32LE, 1, D::General},     // 74
        {"Boot Counter", "", 2, 88, R::U32LE, 1, D::General},          // 75
        {"Temperature 1", "C", 2, 92, R::S16LE, 1, D::General},        // 76
        {"Temperature 2", "C", 2, 94, R::S16LE, 1, D::General},        // 77
        {"Temperature 3", "C", 2, 96, R::S16LE, 1, D::General},        // 78
        {"Temperature 4", "C", 2, 98, R::S16LE, 1, D::General},        // 79
        {"Temperature 5", "C", 2, 100, R::S16LE, 1, D::General},       // 80
        {"Temperature 6", "C", 2, 102, R::S16LE, 1, D::General},       // 81
        {"Boot Cause", "", 2, 104, R::U8, 1, D::General},              // 82
        {"Battery Mode", "", 2, 105, R::U8, 1, D::General},            // 83
        {"PPT Mode", "", 2, 106, R::U8, 1, D::General},                // 84
        {"Conf PPT Mode", "", 2, 107, R::U8, 1, D::General},           // 85
        {"Conf Batt Heat Mode", "", 2, 108, R::U8, 1, D::General},     // 86
        {"Conf Batt Heat Low", "C", 2, 109, R::S8, 1, D::General},     // 87
        {"Conf Batt Heat High", "C", 2, 110, R::S8, 1, D::General},    // 88
    }};
    return table;
}

namespace {
// std::to_chars always writes '.' whatever the locale, and its number text holds no other point,
// so every '.' in [first, last) is the decimal point.
void replacePoint(char* first, char* last, char decimalSeparator) {
    // The usual case leaves the text as it is, without scanning it.
    if (decimalSeparator == '.') return;
    for (char* p = first; p != last; ++p)
        if (*p == '.') *p = decimalSeparator;
}
} // namespace

// Integers of magnitude below 1e15 have at most 15 digits, so the faster integer to_chars gives
// the same text the 15-digit general form would, and the int64 cast stays in range.
char* writeGeneralNumberText(char* out, double value, char decimalSeparator) {
    // -0.0 compares equal to 0, so it prints as "0" and not "-0".
    if (value == 0) { // also -0
        *out = '0';
        return out + 1;
    }
    // Whole numbers, most of the channels, print as integers.
    if (value > -1e15 && value < 1e15 &&
        value == static_cast<double>(static_cast<std::int64_t>(value)))
        return std::to_chars(out, out + kMaxNumberTextLength, static_cast<std::int64_t>(value)).ptr;
    // Reached by fractions, by magnitudes from 1e15 up, and by infinities and NaN. The 15-digit
    // general form drops trailing zeros and switches to exponent form when the exponent is below
    // -4 or at least 15: 0.1 gives "0.1", 1e15 gives "1e+15" and 0.00001 gives "1e-05".
    char* const end =
        std::to_chars(out, out + kMaxNumberTextLength, value, std::chars_format::general, 15).ptr;
    // Only this path can contain a point; the zero and integer paths return before it.
    replacePoint(out, end, decimalSeparator);
    return end;
}

// Formats in a stack buffer and appends the written range, so no temporary string is made for each
// number.
void appendGeneralNumberText(std::string& out, double value, char decimalSeparator) {
    char text[kMaxNumberTextLength];
    out.append(text, writeGeneralNumberText(text, value, decimalSeparator));
}

// Each call builds a new string; the writer and the appender serve callers that format many
// numbers.
std::string generalNumberText(double value, char decimalSeparator) {
    std::string text;
    appendGeneralNumberText(text, value, decimalSeparator);
    return text;
}

namespace {
// The power of ten a channel's field is scaled by (1 for most, 6 for the magnetic field);
// nullopt for a scale that is no power of ten.
std::optional<int> decimalExponentOf(double scale) {
    // Rounds log10 to the nearest integer and keeps it only if ten to that power gives the scale
    // back. 1e6 gives 6 and 1 gives 0. For 2, log10 rounds to 0, 10^0 is 1 and not 2, so the
    // result is nullopt.
    const int exponent = static_cast<int>(std::lround(std::log10(scale)));
    if (std::pow(10.0, exponent) != scale) return std::nullopt;
    return exponent;
}

// The float's shortest digits ("15", no point) and the decimal exponent of the first digit.
struct ShortestDigits {
    // A float's shortest round-trip text has at most 9 significant digits, so 16 places suffice.
    // The digits carry no terminator; count says how many are used.
    char digits[16];
    int count = 0;
    // Power of ten of the first digit: 1.5f gives digits "15" and exponent 0.
    int exponent = 0;
    bool negative = false;
};

// Scientific to_chars without a precision gives the fewest digits that read back to the same
// float. For example, -0.0125f prints as "-1.25e-02", giving negative, digits "125" and exponent
// -2. The parse relies on the 'e', so the float must be finite, as writeChannelNumberText ensures.
ShortestDigits shortestDigitsOf(float sent) {
    char text[kMaxNumberTextLength];
    const char* const end =
        std::to_chars(text, text + sizeof text, sent, std::chars_format::scientific).ptr;
    ShortestDigits d;
    const char* p = text;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    for (; p != end && *p != 'e'; ++p)
        if (*p != '.') d.digits[d.count++] = *p;
    // Steps past the 'e' and past a '+', which from_chars for integers does not accept; a '-' is
    // read as the sign.
    std::from_chars(p + 1 + (p[1] == '+'), end, d.exponent);
    return d;
}

// Digits d at exponent, laid out by the general rule: plain digits for exponents from -5 to
// 14, else "d.ddde+XX" as the 15-digit general text would give it.
char* writeDigitsInGeneralForm(char* out, const ShortestDigits& d, int exponent,
                               char decimalSeparator) {
    if (d.negative) *out++ = '-';
    // The same switch the 15-digit general form makes, so these texts line up with
    // writeGeneralNumberText's. Digits "125" at exponent 20 give "1.25e+20", and at exponent -7
    // they give "1.25e-07".
    if (exponent < -4 || exponent >= 15) {
        *out++ = d.digits[0];
        if (d.count > 1) {
            *out++ = decimalSeparator;
            out = std::copy(d.digits + 1, d.digits + d.count, out);
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        // Exponents are padded to two digits, as the general form prints them.
        if (magnitude < 10) *out++ = '0';
        // A float's exponent plus the scale's stays within three digits, so four places suffice.
        return std::to_chars(out, out + 4, magnitude).ptr;
    }
    // Digits "125" at exponent -3 give one 0, the separator, -(-3)-1 = 2 zeros and then the
    // digits: "0.00125".
    if (exponent < 0) {
        *out++ = '0';
        *out++ = decimalSeparator;
        out = std::fill_n(out, -exponent - 1, '0');
        return std::copy(d.digits, d.digits + d.count, out);
    }
    // Digits "15" at exponent 2 give whole = 3 and "150". Digits "12345" at exponent 1 give "12"
    // and then ".345".
    const int whole = exponent + 1; // digits before the separator
    for (int i = 0; i < whole; ++i)
        *out++ = i < d.count ? d.digits[i] : '0';
    // A separator is written only when digits remain after the whole part, so the text never ends
    // in a point.
    if (d.count > whole) {
        *out++ = decimalSeparator;
        out = std::copy(d.digits + whole, d.digits + d.count, out);
    }
    return out;
}
} // namespace

// Same buffer contract as writeGeneralNumberText. channelInfo uses at(), so a channel outside
// 0..88 throws std::out_of_range.
char* writeChannelNumberText(char* out, int channel, double value, char decimalSeparator) {
    const ChannelInfo& info = channelInfo(channel);
    // Zero goes to the general text because its single digit "0", at the scale's exponent 6, would
    // print as whole = 7 and "0000000".
    if (info.reader != FieldReader::F32LE || !std::isfinite(value) || value == 0)
        return writeGeneralNumberText(out, value, decimalSeparator);
    const std::optional<int> scaleExponent = decimalExponentOf(info.scale);
    // A scale that is not a power of ten would change the digits rather than only shift them, so
    // the stored double is printed as it is.
    if (!scaleExponent) return writeGeneralNumberText(out, value, decimalSeparator);
    // The stored value is the float times its scale: dividing gives back the float exactly.
    const float sent = static_cast<float>(value / info.scale);
    // A Magfield value sent as 1.25e-5f gives digits "125" at exponent -5. Adding the scale's 6
    // gives exponent 1 and "12.5", where 15 digits of the stored double would also show digits
    // past the float's precision.
    const ShortestDigits digits = shortestDigitsOf(sent);
    // Multiplying by 10^k keeps the decimal digits and adds k to the first digit's exponent.
    return writeDigitsInGeneralForm(out, digits, digits.exponent + *scaleExponent,
                                    decimalSeparator);
}

// Same text, in a new string built from the stack buffer.
std::string channelNumberText(int channel, double value, char decimalSeparator) {
    char text[kMaxNumberTextLength];
    return std::string(text, writeChannelNumberText(text, channel, value, decimalSeparator));
}

// Fixed notation writes every integer digit of the double, over 300 for the largest values, hence
// 400 characters rather than kMaxNumberTextLength.
std::string fixed3NumberText(double value, char decimalSeparator) {
    char text[400];
    // Three digits always follow the point: 2.5 gives "2.500" and 12.34567 gives "12.346".
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    replacePoint(text, result.ptr, decimalSeparator);
    return std::string(text, result.ptr);
}

// Only the Fixed3 channels (the three magnetic field channels and Ref Voltage) get three decimals;
// every other channel gets channelNumberText.
std::string channelValueText(int channel, double value, char decimalSeparator) {
    return channelInfo(channel).display == DisplayRule::Fixed3
               ? fixed3NumberText(value, decimalSeparator)
               : channelNumberText(channel, value, decimalSeparator);
}

} // namespace tq3
