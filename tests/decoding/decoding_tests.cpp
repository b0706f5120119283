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
    explicit Frame(int frameType)
        : bytes(frameType == 1 ? kType1FrameLength : kType2FrameLength, 0) {
        bytes[kTypeBytePosition - 1] = static_cast<std::uint8_t>(frameType);
    }
    // Writes bytes at FrameBuffer position first (AX.25 byte first).
    void put(int first, std::string_view hex) {
        const auto field = hexBytes(hex);
        std::copy(field.begin(), field.end(), bytes.begin() + (first - 1));
    }
    void set(int position, std::uint8_t value) {
        bytes[static_cast<std::size_t>(position - 1)] = value;
    }
    DecodeOutcome decodeInto(TelemetryState& state) const {
        return decodeIntoStore(FrameBuffer(bytes), state);
    }

    std::vector<std::uint8_t> bytes;
};

// Address bytes for a callsign of up to six characters, shifted left by one.
std::string shifted(std::string_view call) {
    std::string hex;
    for (std::size_t i = 0; i < 6; ++i) {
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
        const ChannelInfo field{"", "", 1, 30, c.reader, 1, DisplayRule::General};
        EXPECT_EQ(readChannel(FrameBuffer(frame.bytes), field), c.expected) << c.hex;
    }
}

TEST(FieldReaders, positionsCountFromOneAndTheLastByteIsReadable) {
    const std::vector<std::uint8_t> bytes = hexBytes("01 02 03 04 05");
    const FrameBuffer frame(bytes);
    EXPECT_EQ(frame.at(1), 0x01);
    EXPECT_EQ(frame.readU16LE(4), 0x0504);
    EXPECT_EQ(frame.readU32LE(2), 0x05040302);
    EXPECT_EQ(assembleBytes<3>(bytes.data()), 0x030201u);
}

TEST(ByteToHex, alwaysTwoUpperCaseDigits) {
    struct Case {
        std::uint8_t value;
        const char* hex;
    };
    for (const Case c : {Case{0, "00"}, Case{15, "0F"}, Case{16, "10"}, Case{255, "FF"}}) {
        std::string text = "x";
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
        std::vector<std::uint8_t> bytes(c.length, 0x33);
        if (c.length >= 17) bytes[16] = c.typeByte;
        TelemetryRecord record;
        record.values.fill(-7);
        const FrameRecognition kind = decodeFrame(FrameBuffer(bytes), "t", record);
        EXPECT_EQ(kind.frameType, c.frameType) << c.length;
        EXPECT_EQ(kind.rejection, c.rejection) << c.length;
        // A frame that is no telemetry leaves the record as it was.
        EXPECT_EQ(record.values[0] == -7, c.frameType != 1) << c.length;
        EXPECT_EQ(record.rxTime, c.frameType ? "t" : "") << c.length;

        TelemetryState state;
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
        const bool fixed = i == 22 || i == 23 || i == 24 || i == 26;
        EXPECT_EQ(c.display == DisplayRule::Fixed3, fixed) << i;
        EXPECT_EQ(c.frameType, i < 42 ? 1 : 2) << i;
    }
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
        {25, static_cast<double>(0.1f), '.', "0.100000001490116"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channelValueText(c.channel, c.value, c.separator), c.text)
            << c.channel << " " << c.value;
}

TEST(ChannelLayout, sharedAndUnusedPositions) {
    TelemetryState state;
    Frame type1(1);
    type1.put(39, "01 02 03 04");
    type1.decodeInto(state);
    const auto& first = state.type1Store.record(1);
    EXPECT_EQ(first.values[7], 3); // third byte of channel 5's field
    EXPECT_EQ(first.values[5], 0x04030201);
    for (const int position : {49, 50, 75, 76})
        type1.set(position, 0xAA);
    type1.decodeInto(state);
    EXPECT_EQ(state.type1Store.record(2).values, first.values);

    Frame type2(2);
    type2.decodeInto(state);
    for (int position = 111; position <= 164; ++position)
        type2.set(position, 0x55);
    type2.decodeInto(state);
    EXPECT_EQ(state.type2Store.record(1).values, state.type2Store.record(2).values);
}

TEST(ChannelLayout, signedScaledAndFloatChannels) {
    TelemetryState state;
    Frame type2(2);
    type2.put(92, "FF FF");
    type2.put(109, "FF");
    type2.put(22, "FF FF");
    type2.decodeInto(state);
    const auto& t2 = state.type2Store.record(1);
    EXPECT_EQ(t2.values[76], -1);
    EXPECT_EQ(t2.values[87], -1);
    EXPECT_EQ(t2.values[42], 65535);

    const float micro = 1.5e-6f;
    const float half = 2.5f;
    Frame type1(1);
    std::memcpy(type1.bytes.data() + 84, &micro, 4);
    std::memcpy(type1.bytes.data() + 96, &half, 4);
    type1.decodeInto(state);
    const auto& t1 = state.type1Store.record(1);
    EXPECT_NEAR(t1.values[22], 1.5, 1e-6);
    EXPECT_EQ(channelValueText(22, t1.values[22]), "1.500");
    EXPECT_EQ(channelValueText(25, t1.values[25]), "2.5");
}

TEST(ChannelLayout, lastFieldOfEachTypeEndsWithinItsFrame) {
    // Channel 41 ends at the type-1 frame's last byte; a type-2 frame's last channel at 110.
    TelemetryState state;
    Frame type1(1);
    type1.put(151, "34 12");
    EXPECT_EQ(type1.decodeInto(state).frameType, 1);
    EXPECT_EQ(state.type1Store.record(1).values[41], 0x1234);
    Frame type2(2);
    type2.put(110, "FE");
    type2.decodeInto(state);
    EXPECT_EQ(state.type2Store.record(1).values[88], -2);
}

TEST(Decoder, callsignsAndSsids) {
    struct Case {
        std::string destination;
        std::string source;
        const char* link;
    };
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
        frame.put(1, c.destination);
        frame.put(8, c.source);
        EXPECT_EQ(frame.decodeInto(state).linkText(), c.link);
    }
}

TEST(Decoder, obcTimeText) {
    struct Case {
        const char* hex;
        const char* text;
    };
    for (const Case c : {Case{"80 C9 F9 61", "2022-02-02"}, Case{"00 00 00 00", "1970-01-01"},
                         Case{"F0 6E FE 61", "2022-02-05 12:34:56"}}) {
        TelemetryState state;
        Frame frame(1);
        frame.put(18, c.hex);
        frame.decodeInto(state);
        EXPECT_EQ(state.type1Store.record(1).obcTime, c.text);
    }
}

TEST(Decoder, storesCountsAndResets) {
    TelemetryState state;
    state.currentRxTime = "2022-02-05 12:34:56.045 UTC";
    Frame type1(1);
    type1.put(22, "07");
    EXPECT_EQ(type1.decodeInto(state).count, 1);
    state.currentRxTime.clear();
    EXPECT_EQ(type1.decodeInto(state).count, 2);
    EXPECT_EQ(Frame(2).decodeInto(state).count, 1);
    EXPECT_EQ(state.type1Store.count(), 2);
    EXPECT_EQ(state.type1Store.record(1).rxTime, "2022-02-05 12:34:56.045 UTC");
    EXPECT_EQ(state.type1Store.record(2).rxTime, "");
    for (int ch = 42; ch < kChannelCount; ++ch)
        EXPECT_EQ(state.type1Store.record(1).values[ch], 0);
    for (int ch = 0; ch < 42; ++ch)
        EXPECT_EQ(state.type2Store.record(1).values[ch], 0);

    resetStores(state);
    EXPECT_EQ(state.type1Store.count(), 0);
    EXPECT_EQ(state.type2Store.count(), 0);
    type1.put(22, "09");
    state.currentRxTime = "new";
    type1.decodeInto(state);
    EXPECT_EQ(state.type1Store.record(1).values[0], 9);
    EXPECT_EQ(state.type1Store.record(1).rxTime, "new");
}

TEST(RecordStore, fullStoreKeepsTheNewestRecords) {
    TelemetryState state(3);
    Frame type1(1);
    for (int i = 1; i <= 5; ++i) {
        type1.set(22, static_cast<std::uint8_t>(i));
        EXPECT_EQ(type1.decodeInto(state).count, std::min(i, 3));
    }
    EXPECT_EQ(state.type1Store.droppedCount(), 2);
    EXPECT_EQ(state.type1Store.record(1).values[0], 3);
    EXPECT_EQ(state.type1Store.record(3).values[0], 5);
    TelemetryState unbounded(RecordStore::kUnbounded);
    const Frame type2(2);
    for (int i = 0; i < 1500; ++i)
        type2.decodeInto(unbounded);
    EXPECT_EQ(unbounded.type2Store.count(), 1500);
}

TEST(UnixTimeToDate, rangeAndFailures) {
    EXPECT_EQ(test::obcTimeText(unixTimeToDate(4294967295.0)), "2106-02-07 06:28:15");
    EXPECT_EQ(test::obcTimeText(unixTimeToDate(253402300799.0)), "9999-12-31 23:59:59");
    EXPECT_FALSE(unixTimeToDate(253402300800.0));
    EXPECT_FALSE(unixTimeToDate(std::nan("")));
    EXPECT_EQ(test::obcTimeText(std::nullopt), "");
    EXPECT_EQ(dateTimeTextWithTime(*unixTimeToDate(86400)), "1970-01-02 00:00:00");
}

TEST(Calendar, daysSinceEpochKnowsTheGregorianCalendar) {
    struct Case {
        int year, month, day;
        std::optional<std::int64_t> days;
    };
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
    for (const Case& c : cases)
        EXPECT_EQ(daysSinceEpoch(c.year, c.month, c.day), c.days)
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(Calendar, millisecondTimeTextOfInstants) {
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
        EXPECT_EQ(millisecondTimeText(ms), text) << ms;
        // The date and time agree with the text, and with the seconds reader.
        const std::optional<DateTime> value = dateTimeOfMs(ms);
        EXPECT_EQ(value.has_value(), !text.empty()) << ms;
        if (value) {
            EXPECT_EQ(dateTimeTextWithTime(*value), text.substr(0, 19)) << ms;
            EXPECT_EQ(dateText(*value), text.substr(0, 10)) << ms;
        }
    }
}

