/*
 * Checks frame decoding from raw bytes up to the texts shown for values, and the calendar helpers
 * that back the time texts. Frame builds a zeroed frame of either telemetry length, tests write
 * little-endian fields into it at positions counted from one, and decodeInto passes it through
 * decodeIntoStore into a TelemetryState. The results are read back from type1Store or type2Store,
 * whose records are numbered from one. Other tests check the channel table, frame recognition by
 * length and type byte, AX.25 address decoding, store capacity and reset, and the conversions
 * between Unix time, day counts and date texts.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"
#include "decoding/frame_buffer.h"
#include "decoding/frame_decoder.h"
#include "tests/date_text.h"
#include "tests/test_bytes.h"

using namespace tq3;
using test::hexBytes;

namespace {
// The AX.25 bytes of a telemetry frame of one type, zeros but for its type byte.
struct Frame {
    // The length picks the frame type, and the type byte is set to match, so a fresh Frame is
    // always recognised as telemetry of that type.
    explicit Frame(int frameType)
        : bytes(frameType == 1 ? kType1FrameLength : kType2FrameLength, 0) {
        // kTypeBytePosition is a one-based position, hence the minus one when indexing bytes.
        bytes[kTypeBytePosition - 1] = static_cast<std::uint8_t>(frameType);
    }
    // Writes bytes at FrameBuffer position first (AX.25 byte first).
    void put(int first, std::string_view hex) {
        // The field must fit in the frame; nothing here checks its length against the frame's.
        const auto field = hexBytes(hex);
        // first is one-based, as FrameBuffer counts, so position 1 is bytes[0].
        std::copy(field.begin(), field.end(), bytes.begin() + (first - 1));
    }
    void set(int position, std::uint8_t value) {
        // A one-based position, the same as put.
        bytes[static_cast<std::size_t>(position - 1)] = value;
    }
    // Each call adds one record to the store of the frame's type, so decoding the same frame twice
    // gives records 1 and 2.
    DecodeOutcome decodeInto(TelemetryState& state) const {
        return decodeIntoStore(FrameBuffer(bytes), state);
    }

    std::vector<std::uint8_t> bytes;
};

// Address bytes for a callsign of up to six characters, shifted left by one.
std::string shifted(std::string_view call) {
    // AX.25 addresses hold six characters, each shifted left one bit, padded with spaces. A space
    // follows every byte, so callers append the SSID byte's hex.
    std::string hex;
    for (std::size_t i = 0; i < 6; ++i) {
        // Characters past the end of call become padding spaces.
        byteToHex(static_cast<std::uint8_t>((i < call.size() ? call[i] : ' ') << 1), hex);
        hex += " ";
    }
    return hex;
}
} // namespace

TEST(FieldReaders, readKnownFieldsLittleEndian) {
    struct Case {
        std::string hex;
        FieldReader reader;
        double expected;
    };
    // Each case reads bytes written at position 30 through the reader named in the case. The order
    // is little-endian: "02 01" reads as 0x0102, which is 258, signed or not.
    const std::vector<Case> cases = {
        {"FF FF", FieldReader::U16LE, 65535},
        {"FF FF", FieldReader::S16LE, -1},
        {"00 80", FieldReader::S16LE, -32768},
        {"02 01", FieldReader::U16LE, 258},
        {"02 01", FieldReader::S16LE, 258},
        {"FF FF FF FF", FieldReader::U32LE, 4294967295.0},
        {"01 00 00 00", FieldReader::U32LE, 1},
        {"80", FieldReader::S8, -128},
        {"7F", FieldReader::S8, 127},
        {"80", FieldReader::U8, 128},
        {"00 00 80 3F", FieldReader::F32LE, 1.0},
        {"00 00 00 00", FieldReader::F32LE, 0.0},
        {"00 00 80 7F", FieldReader::F32LE, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        Frame frame(1);
        frame.put(30, c.hex);
        // A channel description made here that uses only the reader under test at position 30.
        const ChannelInfo field{"", "", 1, 30, c.reader, 1, DisplayRule::General};
        EXPECT_EQ(readChannel(FrameBuffer(frame.bytes), field), c.expected) << c.hex;
    }
}

TEST(FieldReaders, positionsCountFromOneAndTheLastByteIsReadable) {
    // Positions count from one, and a read may end on the last byte.
    const std::vector<std::uint8_t> bytes = hexBytes("01 02 03 04 05");
    const FrameBuffer frame(bytes);
    EXPECT_EQ(frame.at(1), 0x01);
    // Position 4 and position 5, the last byte, give 0x0504.
    EXPECT_EQ(frame.readU16LE(4), 0x0504);
    // Positions 2 to 5 give 0x05040302.
    EXPECT_EQ(frame.readU32LE(2), 0x05040302);
    // assembleBytes takes a raw pointer, with the first byte as the lowest: 01 02 03 becomes
    // 0x030201.
    EXPECT_EQ(assembleBytes<3>(bytes.data()), 0x030201u);
}

TEST(ByteToHex, alwaysTwoUpperCaseDigits) {
    struct Case {
        std::uint8_t value;
        const char* hex;
    };
    // Each case appends to existing text rather than replacing it, and always writes two digits,
    // with leading zeros and in upper case.
    for (const Case c : {Case{0, "00"}, Case{15, "0F"}, Case{16, "10"}, Case{255, "FF"}}) {
        std::string text = "x";
        // The leading "x" shows that the text is appended to, not overwritten.
        byteToHex(c.value, text);
        EXPECT_EQ(text, std::string("x") + c.hex);
    }
}

TEST(FrameRecognition, lengthAndTypeByteDecideInOnePlace) {
    struct Case {
        std::size_t length;
        std::uint8_t typeByte;
        int frameType;
        FrameRejection rejection;
    };
    // 152 bytes is the type 1 length and 164 the type 2 length. A type byte that belongs to the
    // other length is rejected as wrongTypeByte, and any other length is rejected before the type
    // byte is looked at.
    const std::vector<Case> cases = {
        {152, 1, 1, FrameRejection::none},
        {164, 2, 2, FrameRejection::none},
        {152, 2, 0, FrameRejection::wrongTypeByte},
        {164, 1, 0, FrameRejection::wrongTypeByte},
        {153, 1, 0, FrameRejection::notTelemetryLength},
        {151, 1, 0, FrameRejection::notTelemetryLength},
        {17, 1, 0, FrameRejection::notTelemetryLength},
        {0, 0, 0, FrameRejection::notTelemetryLength},
    };
    for (const auto& c : cases) {
        // Every byte is 0x33, so nothing but the length and the type byte can make a frame
        // telemetry.
        std::vector<std::uint8_t> bytes(c.length, 0x33);
        // Frames shorter than 17 bytes have no type byte to set.
        if (c.length >= 17) bytes[16] = c.typeByte;
        TelemetryRecord record;
        // -7 is a sentinel: only a type 1 frame writes values[0], since channel 0 belongs to type
        // 1. A type 2 frame or a rejected one leaves it as it was.
        record.values.fill(-7);
        const FrameRecognition kind = decodeFrame(FrameBuffer(bytes), "t", record);
        EXPECT_EQ(kind.frameType, c.frameType) << c.length;
        EXPECT_EQ(kind.rejection, c.rejection) << c.length;
        // A frame that is no telemetry leaves the record as it was.
        EXPECT_EQ(record.values[0] == -7, c.frameType != 1) << c.length;
        // The reception time is copied only into a recognised frame's record.
        EXPECT_EQ(record.rxTime, c.frameType ? "t" : "") << c.length;

        TelemetryState state;
        // decodeIntoStore makes the same decision as decodeFrame, and stores one record for a
        // recognised frame and none for a rejected one.
        const DecodeOutcome outcome = decodeIntoStore(FrameBuffer(bytes), state);
        EXPECT_EQ(outcome.frameType, c.frameType) << c.length;
        EXPECT_EQ(outcome.rejection, c.rejection) << c.length;
        EXPECT_EQ(state.type1Store.count() + state.type2Store.count(), c.frameType ? 1 : 0);
    }
}

TEST(ChannelTable, unitsAndDisplayRulesMatchTheChannelList) {
    for (int i = 0; i < kChannelCount; ++i) {
        const auto& c = channelInfo(i);
        std::string unit;
        // Channels outside these ranges have an empty unit.
        if (i == 26)
            unit = "V";
        else if (i >= 37 && i <= 45)
            unit = "mV";
        else if (i >= 46 && i <= 56)
            unit = "mA";
        else if (i == 71 || i == 72)
            unit = "s";
        else if ((i >= 76 && i <= 81) || i == 87 || i == 88)
            unit = "C";
        EXPECT_EQ(c.unit, unit) << i;
        // Only channels 22, 23, 24 and 26 are shown with three fixed decimals.
        const bool fixed = i == 22 || i == 23 || i == 24 || i == 26;
        EXPECT_EQ(c.display == DisplayRule::Fixed3, fixed) << i;
        // Channels 0 to 41 come from type 1 frames and 42 on from type 2.
        EXPECT_EQ(c.frameType, i < 42 ? 1 : 2) << i;
    }
    // Names are checked as the table spells them.
    EXPECT_EQ(channelInfo(0).name, "Switch Status");
    EXPECT_EQ(channelInfo(18).name, "Beacon Seperation");
    EXPECT_EQ(channelInfo(88).name, "Conf Batt Heat High");
}

TEST(DisplayRules, generalAndFixedTexts) {
    struct Case {
        int channel;
        double value;
        char separator;
        const char* text;
    };
    // Fixed3 channels always show three decimals, including trailing zeros. General channels show
    // the shortest text, and -0.0 shows as "0". The separator replaces the decimal point in both
    // rules.
    const std::vector<Case> cases = {
        {26, 3.1, '.', "3.100"},
        {45, 3.1, '.', "3.1"},
        {45, 12, '.', "12"},
        {22, 12, '.', "12.000"},
        {26, 3.1, ',', "3,100"},
        {25, 2.5, ',', "2,5"},
        {1, 4294967295.0, '.', "4294967295"},
        {76, -1, '.', "-1"},
        {45, -0.0, '.', "0"},
        {23, -1.23456, '.', "-1.235"},
        {25, static_cast<double>(0.1f), '.', "0.1"}, // the float's digits, not the double's
        {26, static_cast<double>(0.1f), '.', "0.100"},
    };
    // The value appears in the failure message beside its channel.
    for (const auto& c : cases)
        EXPECT_EQ(channelValueText(c.channel, c.value, c.separator), c.text)
            << c.channel << " " << c.value;
}

// A value sent as a 32-bit float reads as the fewest digits that give that float back, times
// the channel's power of ten; other channels keep the general text of their value.
TEST(NumberText, floatsAsTheSatelliteSentThem) {
    // A value as the decoder stores it: the float widened to double, then multiplied by the
    // channel's scale.
    const auto sent = [](float f, double scale = 1) { return static_cast<double>(f) * scale; };
    struct Case {
        int channel;
        double value; // as decoded and stored
        char separator;
        const char* text;
    };
    // Each case gives the shortest text that reads back as the same float, multiplied by the
    // scale, with the exponent form where the general text uses it. Values of channels that were
    // not sent as floats keep their double's general text.
    const std::vector<Case> cases = {
        {26, sent(3.3f), '.', "3.3"}, // Ref Voltage; the double reads 3.29999995231628
        {26, sent(3.3f), ',', "3,3"},
        {26, sent(-0.1f), '.', "-0.1"},
        {25, sent(6.2076888f), '.', "6.207689"}, // Scale Factor; 6.20768878434319
        {25, sent(2.5f), '.', "2.5"},
        {25, sent(1e-7f), '.', "1e-07"}, // exponent form where the general text has it
        {25, sent(1.5e-7f), ',', "1,5e-07"},
        {25, sent(1.25e-4f), '.', "0.000125"},
        {25, sent(3e20f), '.', "3e+20"},
        {25, sent(16777216.0f), '.', "16777216"},
        {25, sent(-0.0f), '.', "0"},
        {22, sent(-1.5e-5f, 1e6), '.', "-15"}, // Magfield X, a float times a million
        {22, sent(1.5e-6f, 1e6), '.', "1.5"},
        {23, sent(2.0761e-5f, 1e6), ',', "20,761"},
        {24, sent(0.25f, 1e6), '.', "250000"},
        {24, sent(1e-12f, 1e6), '.', "1e-06"},
        {1, 4294967295.0, '.', "4294967295"}, // Current State, 32 bits unsigned
        {45, 6100, '.', "6100"},              // Battery Voltage, whole millivolts
        {76, -15, '.', "-15"},                // Temperature 1
        {45, 0.1, '.', "0.1"},                // not sent as a float: the double's text
    };
    for (const Case& c : cases)
        EXPECT_EQ(channelNumberText(c.channel, c.value, c.separator), c.text)
            << c.channel << " " << c.value;
    // With no separator given, the call still gives text, and an infinity prints as "inf".
    EXPECT_EQ(channelNumberText(25, std::numeric_limits<double>::infinity()), "inf");
}

// Every finite float, scaled or not, reads back from its text as the same float.
TEST(NumberText, everyFloatReadsBackAsItself) {
    // A fixed seed for a linear congruential generator, so each run checks the same 200,000 bit
    // patterns.
    std::uint32_t bits = 0x12345678;
    for (int i = 0; i < 200000; ++i) {
        bits = bits * 1664525u + 1013904223u;
        float f;
        // The 32 random bits are taken as a float, which covers every exponent, subnormals
        // included.
        std::memcpy(&f, &bits, sizeof f);
        // NaN and infinities have no digits that read back, so they are skipped.
        if (!std::isfinite(f)) continue;
        for (const int channel : {25, 22}) {
            // The scale comes from the channel table: channel 25 is unscaled and channel 22 is
            // scaled, so both paths are checked.
            const double scale = channelInfo(channel).scale;
            const std::string text = channelNumberText(channel, static_cast<double>(f) * scale);
            // No text may be longer than 16 characters, scaled or not.
            ASSERT_LE(text.size(), 16u) << text;
            // Dividing by the same scale undoes the scaling before the float comparison.
            const float back = static_cast<float>(std::strtod(text.c_str(), nullptr) / scale);
            ASSERT_EQ(back, f) << text << " channel " << channel;
        }
    }
}

TEST(ChannelLayout, sharedAndUnusedPositions) {
    TelemetryState state;
    Frame type1(1);
    // Position 39 is the start of channel 5's four-byte field, and position 41, its third byte, is
    // channel 7.
    type1.put(39, "01 02 03 04");
    type1.decodeInto(state);
    const auto& first = state.type1Store.record(1);
    // Channel 7 reads byte 03, the third of channel 5's bytes.
    EXPECT_EQ(first.values[7], 3); // third byte of channel 5's field
    EXPECT_EQ(first.values[5], 0x04030201);
    // None of these positions belongs to a channel, so writing them changes no value.
    for (const int position : {49, 50, 75, 76})
        type1.set(position, 0xAA);
    type1.decodeInto(state);
    // Decoding again after writing only unused positions gives the same values.
    EXPECT_EQ(state.type1Store.record(2).values, first.values);

    Frame type2(2);
    type2.decodeInto(state);
    // Positions 111 to 164 lie past channel 88's byte at 110, so no type 2 value may change.
    for (int position = 111; position <= 164; ++position)
        type2.set(position, 0x55);
    type2.decodeInto(state);
    EXPECT_EQ(state.type2Store.record(1).values, state.type2Store.record(2).values);
}

TEST(ChannelLayout, signedScaledAndFloatChannels) {
    TelemetryState state;
    Frame type2(2);
    // Channel 76 is a signed 16-bit field at 92, so FF FF reads as -1.
    type2.put(92, "FF FF");
    // Channel 87 at 109 is a signed byte.
    type2.put(109, "FF");
    // Channel 42 at position 22 is unsigned, so the same bytes read 65535.
    type2.put(22, "FF FF");
    type2.decodeInto(state);
    const auto& t2 = state.type2Store.record(1);
    EXPECT_EQ(t2.values[76], -1);
    EXPECT_EQ(t2.values[87], -1);
    EXPECT_EQ(t2.values[42], 65535);

    const float micro = 1.5e-6f;
    const float half = 2.5f;
    Frame type1(1);
    // Offset 84 is position 85, where Magfield X's float starts. It is stored times a million, so
    // 1.5e-6 reads as 1.5.
    std::memcpy(type1.bytes.data() + 84, &micro, 4);
    // Offset 96 is position 97, Scale Factor, which is unscaled.
    std::memcpy(type1.bytes.data() + 96, &half, 4);
    type1.decodeInto(state);
    const auto& t1 = state.type1Store.record(1);
    // The float's rounding leaves the product close to 1.5 but not exact, hence the tolerance.
    EXPECT_NEAR(t1.values[22], 1.5, 1e-6);
    EXPECT_EQ(channelValueText(22, t1.values[22]), "1.500");
    EXPECT_EQ(channelValueText(25, t1.values[25]), "2.5");
}

TEST(ChannelLayout, lastFieldOfEachTypeEndsWithinItsFrame) {
    // Channel 41 ends at the type-1 frame's last byte; a type-2 frame's last channel at 110.
    TelemetryState state;
    Frame type1(1);
    // Positions 151 and 152, the last two bytes of a type 1 frame, are read little-endian as
    // 0x1234.
    type1.put(151, "34 12");
    EXPECT_EQ(type1.decodeInto(state).frameType, 1);
    EXPECT_EQ(state.type1Store.record(1).values[41], 0x1234);
    Frame type2(2);
    // Channel 88 is a signed byte, so FE reads as -2.
    type2.put(110, "FE");
    type2.decodeInto(state);
    EXPECT_EQ(state.type2Store.record(1).values[88], -2);
}

TEST(ChannelLayout, everyChannelReadsItsKnownBytesAsItsKnownValue) {
    // Every byte of a field has its high bit set and differs from its neighbours', so a wrong
    // position, width, sign, byte order or scale gives another value. Channel 7 reads the
    // third byte of channel 5's field.
    struct Case {
        std::string_view name;
        int position;
        std::string_view hex; // the field's bytes, first position first
        double value;
    };
    const Case cases[] = {
        {"Switch Status", 22, "96", 150},                       // 0
        {"Current State", 23, "97 98 99 9A", 2593757335},       // 1
        {"Starting State", 27, "9B 9C 9D 9E", 2661129371},      // 2
        {"invalid KISS Down", 31, "9F A0 A1 A2", 2728501407},   // 3
        {"invalid KISS Up", 35, "A3 A4 A5 A6", 2795873443},     // 4
        {"Cmd dispatched", 39, "A7 A8 A9 AA", 2863245479},      // 5
        {"Cmd Errors", 43, "AB AC AD AE", 2930617515},          // 6
        {"Raw Atmega", 41, "A9", 169},                          // 7
        {"Raw SP1", 47, "AF B0", 45231},                        // 8
        {"Raw SP2", 51, "B3 B4", 46259},                        // 9
        {"Raw SP3", 53, "B5 B6", 46773},                        // 10
        {"Raw SP4", 55, "B7 B8", 47287},                        // 11
        {"Time remain 0", 57, "B9 BA BB BC", 3166419641},       // 12
        {"Time remain 1", 61, "BD BE BF C0", 3233791677},       // 13
        {"Timer len 0", 65, "C1 C2 C3 C4", 3301163713},         // 14
        {"Timer len 1", 69, "C5 C6 C7 C8", 3368535749},         // 15
        {"Atmega Robot", 73, "C9 CA", 51913},                   // 16
        {"Beacon Interval", 77, "CD CE", 52941},                // 17
        {"Beacon Seperation", 79, "CF D0", 53455},              // 18
        {"Burn wire duration", 81, "D1", 209},                  // 19
        {"Burn wire attemps", 82, "D2", 210},                   // 20
        {"saved Params", 83, "D3 D4", 54483},                   // 21
        {"Magfield X", 85, "00 00 40 B6", -2.86102294921875},   // 22
        {"Magfield Y", 89, "00 00 A0 36", 4.76837158203125},    // 23
        {"Magfield Z", 93, "00 00 E0 B6", -6.67572021484375},   // 24
        {"Scale Factor", 97, "00 50 9A C4", -1234.5},           // 25
        {"Ref Voltage", 101, "00 00 53 40", 3.296875},          // 26
        {"RG Maxtime 1Hz", 105, "E9 EA EB EC", 3974884073},     // 27
        {"RG Cycleslips 1Hz", 109, "ED EE EF F0", 4042256109},  // 28
        {"RG Maxtime 2Hz", 113, "F1 F2 F3 F4", 4109628145},     // 29
        {"RG Cycleslips 2Hz", 117, "F5 F6 F7 F8", 4177000181},  // 30
        {"10Hz RG Maxtime", 121, "F9 FA FB FC", 4244372217},    // 31
        {"10Hz RG Cycleslips", 125, "FD FE FF 80", 2164260605}, // 32
        {"UART0 bytes TX", 129, "81 82 83 84", 2223211137},     // 33
        {"UART0 bytes RX", 133, "85 86 87 88", 2290583173},     // 34
        {"Shift Reg Data", 137, "89 8A 8B 8C", 2357955209},     // 35
        {"I2C Errors", 141, "8D 8E", 36493},                    // 36
        {"EPS Vbatt critical", 143, "8F 90", 37007},            // 37
        {"max Battery Volt", 145, "91 92", 37521},              // 38
        {"Battery Safe Volt", 147, "93 94", 38035},             // 39
        {"Battery Crit Volt", 149, "95 96", 38549},             // 40
        {"Battery Norm Volt", 151, "97 98", 39063},             // 41
        {"Vboost 1", 22, "96 97", 38806},                       // 42
        {"Vboost 2", 24, "98 99", 39320},                       // 43
        {"Vboost 3", 26, "9A 9B", 39834},                       // 44
        {"Battery Voltage", 28, "9C 9D", 40348},                // 45
        {"Current In 1", 30, "9E 9F", 40862},                   // 46
        {"Current In 2", 32, "A0 A1", 41376},                   // 47
        {"Current In 3", 34, "A2 A3", 41890},                   // 48
        {"Current Sun", 36, "A4 A5", 42404},                    // 49
        {"Current System", 38, "A6 A7", 42918},                 // 50
        {"Current Out 1", 40, "A8 A9", 43432},                  // 51
        {"Current Out 2", 42, "AA AB", 43946},                  // 52
        {"Current Out 3", 44, "AC AD", 44460},                  // 53
        {"Current Out 4", 46, "AE AF", 44974},                  // 54
        {"Current Out 5", 48, "B0 B1", 45488},                  // 55
        {"Current Out 6", 50, "B2 B3", 46002},                  // 56
        {"Output 1", 52, "B4", 180},                            // 57
        {"Output 2", 53, "B5", 181},                            // 58
        {"Output 3", 54, "B6", 182},                            // 59
        {"Output 4", 55, "B7", 183},                            // 60
        {"Output 5", 56, "B8", 184},                            // 61
        {"Output 6", 57, "B9", 185},                            // 62
        {"Output 7", 58, "BA", 186},                            // 63
        {"Output 8", 59, "BB", 187},                            // 64
        {"Latchup 1", 60, "BC BD", 48572},                      // 65
        {"Latchup 2", 62, "BE BF", 49086},                      // 66
        {"Latchup 3", 64, "C0 C1", 49600},                      // 67
        {"Latchup 4", 66, "C2 C3", 50114},                      // 68
        {"Latchup 5", 68, "C4 C5", 50628},                      // 69
        {"Latchup 6", 70, "C6 C7", 51142},                      // 70
        {"Time left WD I2C", 72, "C8 C9 CA CB", 3419064776},    // 71
        {"Time left WD Gnd", 76, "CC CD CE CF", 3486436812},    // 72
        {"Count left WD I2C", 80, "D0 D1 D2 D3", 3553808848},   // 73
        {"Count left WD Gnd", 84, "D4 D5 D6 D7", 3621180884},   // 74
        {"Boot Counter", 88, "D8 D9 DA DB", 3688552920},        // 75
        {"Temperature 1", 92, "DC DD", -8740},                  // 76
        {"Temperature 2", 94, "DE DF", -8226},                  // 77
        {"Temperature 3", 96, "E0 E1", -7712},                  // 78
        {"Temperature 4", 98, "E2 E3", -7198},                  // 79
        {"Temperature 5", 100, "E4 E5", -6684},                 // 80
        {"Temperature 6", 102, "E6 E7", -6170},                 // 81
        {"Boot Cause", 104, "E8", 232},                         // 82
        {"Battery Mode", 105, "E9", 233},                       // 83
        {"PPT Mode", 106, "EA", 234},                           // 84
        {"Conf PPT Mode", 107, "EB", 235},                      // 85
        {"Conf Batt Heat Mode", 108, "EC", 236},                // 86
        {"Conf Batt Heat Low", 109, "ED", -19},                 // 87
        {"Conf Batt Heat High", 110, "EE", -18},                // 88
    };
    // One case per channel, so adding a channel without a case fails to compile.
    static_assert(std::size(cases) == kChannelCount);
    // Both frames are built first and decoded once at the end, after every field has been written.
    Frame type1(1), type2(2);
    // Positions of no channel carry bytes too.
    std::fill(type1.bytes.begin() + 21, type1.bytes.end(), 0x5A);
    std::fill(type2.bytes.begin() + 21, type2.bytes.end(), 0x5A);
    // Channel 7's single byte equals the third byte of channel 5's field, so writing both gives
    // the same bytes in either order.
    for (int channel = 0; channel < kChannelCount; ++channel)
        (channel < 42 ? type1 : type2).put(cases[channel].position, cases[channel].hex);
    TelemetryState state;
    type1.decodeInto(state);
    type2.decodeInto(state);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const Case& c = cases[channel];
        EXPECT_EQ(channelInfo(channel).name, c.name) << channel;
        // Each channel is read from the store of its own frame type.
        const RecordStore& store = channel < 42 ? state.type1Store : state.type2Store;
        EXPECT_EQ(store.record(1).values[channel], c.value) << channel << " " << c.name;
    }
}

TEST(Decoder, callsignsAndSsids) {
    struct Case {
        std::string destination;
        std::string source;
        const char* link;
    };
    // Each case is a destination address at positions 1 to 7 and a source address at 8 to 14, each
    // six shifted characters followed by an SSID byte. The text is source, arrow, destination,
    // with "-n" only when the SSID is not zero: 64 gives SSID 2, 7E gives 15, and E3 on the
    // destination gives 1.
    const std::vector<Case> cases = {
        {shifted("CQ") + "60", shifted("XX1XX") + "64", "XX1XX-2->CQ"},
        {shifted("CQ") + "61", shifted("AB") + "7E", "AB-15->CQ"},
        {shifted("CQ") + "E3", shifted("AB") + "60", "AB->CQ-1"},
        // Halves round to the even neighbour: 0x81 -> '@', 0x83 and 0x85 -> 'B', 0x87 -> 'D'.
        {"81 83 85 87 40 40 60", shifted("") + "60", "->@BBD"},
    };
    for (const auto& c : cases) {
        TelemetryState state;
        Frame frame(1);
        // The destination's seven bytes fill positions 1 to 7.
        frame.put(1, c.destination);
        frame.put(8, c.source);
        // linkText is read from the outcome of the decode, not from the store.
        EXPECT_EQ(frame.decodeInto(state).linkText(), c.link);
    }
}

TEST(Decoder, obcTimeText) {
    struct Case {
        const char* hex;
        const char* text;
    };
    // The on-board time is four little-endian seconds at position 18. A time at the start of a day
    // prints as the date alone; any other time adds the time of day.
    for (const Case c : {Case{"80 C9 F9 61", "2022-02-02"}, Case{"00 00 00 00", "1970-01-01"},
                         Case{"F0 6E FE 61", "2022-02-05 12:34:56"}}) {
        TelemetryState state;
        Frame frame(1);
        // Position 18 is where the on-board time starts.
        frame.put(18, c.hex);
        frame.decodeInto(state);
        // The text is kept in the record.
        EXPECT_EQ(state.type1Store.record(1).obcTime, c.text);
    }
}

TEST(Decoder, storesCountsAndResets) {
    TelemetryState state;
    // The reception time is taken from the state when a record is decoded, and stays with that
    // record.
    state.currentRxTime = "2022-02-05 12:34:56.045 UTC";
    Frame type1(1);
    type1.put(22, "07");
    // count is the store's record count after this decode.
    EXPECT_EQ(type1.decodeInto(state).count, 1);
    state.currentRxTime.clear();
    // A cleared reception time gives the next record an empty one.
    EXPECT_EQ(type1.decodeInto(state).count, 2);
    // Each store counts on its own, so the first type 2 frame has count 1.
    EXPECT_EQ(Frame(2).decodeInto(state).count, 1);
    EXPECT_EQ(state.type1Store.count(), 2);
    EXPECT_EQ(state.type1Store.record(1).rxTime, "2022-02-05 12:34:56.045 UTC");
    EXPECT_EQ(state.type1Store.record(2).rxTime, "");
    // A type 1 record also holds the type 2 channels, which stay 0, and the type 2 store likewise
    // holds 0 for the type 1 channels.
    for (int ch = 42; ch < kChannelCount; ++ch)
        EXPECT_EQ(state.type1Store.record(1).values[ch], 0);
    for (int ch = 0; ch < 42; ++ch)
        EXPECT_EQ(state.type2Store.record(1).values[ch], 0);

    // resetStores empties both stores, so numbering starts again from record 1.
    resetStores(state);
    EXPECT_EQ(state.type1Store.count(), 0);
    EXPECT_EQ(state.type2Store.count(), 0);
    // A new value and a new reception time show that record 1 is the new frame, not a leftover.
    type1.put(22, "09");
    state.currentRxTime = "new";
    type1.decodeInto(state);
    EXPECT_EQ(state.type1Store.record(1).values[0], 9);
    EXPECT_EQ(state.type1Store.record(1).rxTime, "new");
}

TEST(RecordStore, fullStoreKeepsTheNewestRecords) {
    // A state whose stores hold at most three records.
    TelemetryState state(3);
    Frame type1(1);
    for (int i = 1; i <= 5; ++i) {
        type1.set(22, static_cast<std::uint8_t>(i));
        // The count stops at 3 once the store is full.
        EXPECT_EQ(type1.decodeInto(state).count, std::min(i, 3));
    }
    // Two records were dropped, and the kept ones are the newest, in order: values 3, 4 and 5.
    EXPECT_EQ(state.type1Store.droppedCount(), 2);
    EXPECT_EQ(state.type1Store.record(1).values[0], 3);
    EXPECT_EQ(state.type1Store.record(3).values[0], 5);
    // kUnbounded lets the store grow past any cap; 1500 records all stay.
    TelemetryState unbounded(RecordStore::kUnbounded);
    const Frame type2(2);
    for (int i = 0; i < 1500; ++i)
        type2.decodeInto(unbounded);
    EXPECT_EQ(unbounded.type2Store.count(), 1500);
}

TEST(UnixTimeToDate, rangeAndFailures) {
    // The largest unsigned 32-bit second count converts, with its time of day.
    EXPECT_EQ(test::obcTimeText(unixTimeToDate(4294967295.0)), "2106-02-07 06:28:15");
    EXPECT_EQ(test::obcTimeText(unixTimeToDate(253402300799.0)), "9999-12-31 23:59:59");
    // The last second of the year 9999 converts; the next second gives no date.
    EXPECT_FALSE(unixTimeToDate(253402300800.0));
    // NaN gives no date.
    EXPECT_FALSE(unixTimeToDate(std::nan("")));
    // No date gives empty text.
    EXPECT_EQ(test::obcTimeText(std::nullopt), "");
    // dateTimeTextWithTime always shows the time, even at a day's start, unlike obcTimeText.
    EXPECT_EQ(dateTimeTextWithTime(*unixTimeToDate(86400)), "1970-01-02 00:00:00");
}

TEST(Calendar, daysSinceEpochKnowsTheGregorianCalendar) {
    struct Case {
        int year, month, day;
        std::optional<std::int64_t> days;
    };
    // Days before the epoch are negative. The expected nothing comes for a 29 February outside a
    // leap year, for a century that is not a leap year, for a month past 12, for a day past its
    // month's end, and for a zero month or day.
    const Case cases[] = {
        {1970, 1, 1, 0},
        {1969, 12, 31, -1},
        {1, 1, 1, -719162},
        {2000, 2, 29, 11016},
        {2024, 2, 29, 19782},
        {9999, 12, 31, 2932896},
        {2023, 2, 29, std::nullopt},
        {1900, 2, 29, std::nullopt},
        {2022, 13, 1, std::nullopt},
        {2022, 4, 31, std::nullopt},
        {2022, 0, 1, std::nullopt},
        {2022, 1, 0, std::nullopt},
    };
    // The date appears in the failure message as year, month and day.
    for (const Case& c : cases)
        EXPECT_EQ(daysSinceEpoch(c.year, c.month, c.day), c.days)
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(Calendar, millisecondTimeTextOfInstants) {
    // Negative milliseconds count back from the epoch, so -1 is the last millisecond of the day
    // before. Outside the years 1 to 9999 the text is empty.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "1970-01-01 00:00:00.000"},
        {-1, "1969-12-31 23:59:59.999"},
        {1644105599900, "2022-02-05 23:59:59.900"},
        {1709164800123, "2024-02-29 00:00:00.123"},
        {-62135596800000, "0001-01-01 00:00:00.000"},
        {253402300799999, "9999-12-31 23:59:59.999"},
        {253402300800000, ""}, // past the year 9999
        {-62135596800001, ""}, // before the year 1
    };
    for (const auto& [ms, text] : cases) {
        // The text always carries three decimals of seconds.
        EXPECT_EQ(millisecondTimeText(ms), text) << ms;
        // The date and time agree with the text, and with the seconds reader.
        const std::optional<DateTime> value = dateTimeOfMs(ms);
        // dateTimeOfMs gives no value exactly where the text is empty.
        EXPECT_EQ(value.has_value(), !text.empty()) << ms;
        if (value) {
            // The date-and-time text is the first 19 characters of the millisecond text, and the
            // date text its first 10.
            EXPECT_EQ(dateTimeTextWithTime(*value), text.substr(0, 19)) << ms;
            EXPECT_EQ(dateText(*value), text.substr(0, 10)) << ms;
        }
    }
}

