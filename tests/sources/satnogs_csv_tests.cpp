#include <gtest/gtest.h>

#include "decoding/frame_buffer.h"
#include "samples/generator/frame_synth.h"
#include "sources/satnogs_csv.h"
#include "tests/recording_sink.h"
#include "tests/test_bytes.h"

using namespace tq3;
using test::RecordingSink;
using test::textBytes;

namespace {
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    for (const auto b : bytes)
        appendByteHex(hex, b);
    return hex;
}

// A frame line of a type-1 frame whose channel 0 ("Switch Status") holds marker.
std::string type1Line(const std::string& time, int marker) {
    auto frame = synth::type1Frame(1644000000, 0);
    frame[21] = static_cast<std::uint8_t>(marker);
    return time + "|" + hexOf(frame);
}

struct Import {
    TelemetryState state;
    RecordingSink sink;
    explicit Import(const std::string& text) { readSatnogsCsv(textBytes(text), state, sink); }
    std::vector<int> markers() const {
        std::vector<int> result;
        for (int n = 1; n <= state.type1Store.count(); ++n)
            result.push_back(static_cast<int>(state.type1Store.record(n).values[0]));
        return result;
    }
};

const std::string kT1 = "2022-02-05 10:00:01";
const std::string kT2 = "2022-02-05 10:00:02";
const std::string kT3 = "2022-02-05 10:00:03";
} // namespace

TEST(SatnogsCsv, linesAreReadFromTheLastTowardsTheFirst) {
    const std::string header = "timestamp|frame";
    const std::string a = type1Line(kT1, 1), b = type1Line(kT2, 2), c3 = type1Line(kT3, 3);
    struct Case {
        const char* name;
        std::string text;
        const char* counts;
        std::vector<int> markers;
    };
    const std::vector<Case> cases = {
        {"header, final line break",
         header + "\r\n" + a + "\r\n" + b + "\r\n" + c3 + "\r\n",
         "records from SatNOGS: 4\r\nafter removing duplicates: 4\r\n\r\n",
         {3, 2, 1}},
        // Real exports end without a line break; their last line is a frame all the same.
        {"header, no final line break",
         header + "\r\n" + a + "\r\n" + b + "\r\n" + c3,
         "records from SatNOGS: 3\r\nafter removing duplicates: 3\r\n\r\n",
         {3, 2, 1}},
        // Real exports have no header: the first line is the newest frame and comes last.
        {"no header",
         c3 + "\r\n" + b + "\r\n" + a,
         "records from SatNOGS: 2\r\nafter removing duplicates: 2\r\n\r\n",
         {1, 2, 3}},
        {"adjacent duplicates",
         header + "\r\n" + a + "\r\n" + a + "\r\n" + b + "\r\n",
         "records from SatNOGS: 4\r\nafter removing duplicates: 3\r\n\r\n",
         {2, 1}},
        {"duplicate of the first line",
         a + "\r\n" + a + "\r\n" + b,
         "records from SatNOGS: 2\r\nafter removing duplicates: 2\r\n\r\n",
         {2, 1}},
        {"equal lines apart",
         header + "\r\n" + a + "\r\n" + b + "\r\n" + a + "\r\n",
         "records from SatNOGS: 4\r\nafter removing duplicates: 4\r\n\r\n",
         {1, 2, 1}},
        {"empty file", "", "records from SatNOGS: -1\r\nafter removing duplicates: -1\r\n\r\n", {}},
        {"one header line",
         header,
         "records from SatNOGS: 0\r\nafter removing duplicates: 0\r\n\r\n",
         {}},
        {"one frame line",
         a,
         "records from SatNOGS: 0\r\nafter removing duplicates: 0\r\n\r\n",
         {1}},
    };
    for (const auto& c : cases) {
        Import import(c.text);
        EXPECT_EQ(import.sink.log, c.counts) << c.name;
        EXPECT_EQ(import.markers(), c.markers) << c.name;
    }
}

TEST(SatnogsCsv, frameLinesDecodeByLengthAndTypeByte) {
    const auto t1 = synth::type1Frame(1644000000, 0);
    const auto t2 = synth::type2Frame(1644000000, 0);
    std::string lower = hexOf(t1);
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(ch));
    auto wrongType = t1;
    wrongType[16] = 2;
    struct Case {
        const char* name;
        std::string line;
        int type1;
        int type2;
    };
    const std::vector<Case> cases = {
        {"type 1, 304 digits", kT1 + "|" + hexOf(t1), 1, 0},
        {"lower-case digits", kT1 + "," + lower, 1, 0},
        {"type 2", kT1 + "|" + hexOf(t2), 0, 1},
        {"type byte 2 in 152 bytes", kT1 + "|" + hexOf(wrongType), 0, 0},
        {"trailing column", kT1 + "|" + hexOf(t1) + "|x", 0, 0},
        {"trailing blank", kT1 + "|" + hexOf(t1) + " ", 0, 0},
    };
    for (const auto& c : cases) {
        Import import("header\r\n" + c.line + "\r\n");
        EXPECT_EQ(import.state.type1Store.count(), c.type1) << c.name;
        EXPECT_EQ(import.state.type2Store.count(), c.type2) << c.name;
    }
    Import lowerCase("header\r\n" + kT1 + "|" + lower + "\r\n");
    Import upperCase("header\r\n" + kT1 + "|" + hexOf(t1) + "\r\n");
    EXPECT_EQ(lowerCase.state.type1Store.record(1).values,
              upperCase.state.type1Store.record(1).values);
    EXPECT_EQ(upperCase.state.type1Store.record(1).rxTime, kT1);
}

TEST(SatnogsCsv, shortLinesSetTheTimeOnlyAndBeaconsAreLogged) {
    Import shortLine("header\r\n2022-02-05 10:00\r\n");
    EXPECT_EQ(shortLine.state.currentRxTime, "2022-02-05 10:00");
    EXPECT_EQ(shortLine.state.type1Store.count(), 0);

    std::string info = "QQ7TLM Vextrel ok!";
    const auto beacon = synth::beaconFrame(info);
    Import beaconLine("header\r\n" + kT1 + "|" + hexOf(beacon) + "\r\n");
    EXPECT_EQ(beaconLine.sink.log.substr(beaconLine.sink.log.find("\r\n\r\n") + 4),
              "QQ7TLM Vextrel ok\r\nQQ7TLM Vextrel o\r\n");

    Import oddDigits("header\r\n" + kT1 + "|0A0B0CA\r\n");
    EXPECT_EQ(oddDigits.state.frameBuffer.at(4), 10); // a lone last digit is a byte of its own
}

TEST(SatnogsCsv, progressEveryHundredLinesLetsEventsRun) {
    std::string text = "header\r\n";
    for (int i = 0; i < 250; ++i)
        text += type1Line(kT1, i % 200) + std::to_string(i % 2) + "\r\n";
    Import import(text);
    EXPECT_EQ(import.sink.countersAtEvents, (std::vector<std::string>{"200", "100"}));
}

TEST(SatnogsCsv, hexTextValue) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    for (const Case c : {Case{"FF", 255}, Case{"ff", 255}, Case{"0A", 10}, Case{"A", 10},
                         Case{"0x1F", 31}, Case{"&H1f", 31}, Case{"0x", 0}, Case{"G1", 0},
                         Case{"1G", 1}, Case{"", 0}, Case{"FFFFFFFF", -1}})
        EXPECT_EQ(hexTextValue(c.text), c.value) << c.text;
}

TEST(SatnogsCsv, lineEndRepair) {
    EXPECT_EQ(repairLineEnds(textBytes("a\nb\n")), textBytes("a\r\nb\r\n"));
    EXPECT_FALSE(repairLineEnds(textBytes("a\r\nb\nc\n"))); // one CR LF: left alone
    EXPECT_FALSE(repairLineEnds(textBytes("no line break")));
    EXPECT_TRUE(looksLikeTextExport(textBytes("2022-02-05 10:00:01|C0FF\n")));
    EXPECT_FALSE(looksLikeTextExport(test::hexBytes("C0 00 41 C0")));
    EXPECT_FALSE(looksLikeTextExport(test::hexBytes("41 00 41")));
}

TEST(SatnogsCsv, mixedLineEndsKeepLfLinesJoined) {
    const std::string a = type1Line(kT1, 1), b = type1Line(kT2, 2);
    Import import("header\r\n" + a + "\n" + b + "\r\n");
    EXPECT_EQ(import.state.type1Store.count(), 0);
}

TEST(SatnogsCsv, removeAdjacentDuplicatesDropsLineZero) {
    const std::vector<std::string_view> lines = {"h", "a", "a", "b", "a", "a"};
    EXPECT_EQ(*removeAdjacentDuplicates(lines), (std::vector<std::string_view>{"a", "b", "a"}));
    EXPECT_FALSE(removeAdjacentDuplicates({"h"}));
}
