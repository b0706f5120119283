/*
 * Tests the SatNOGS text-export reader by feeding it lines of a time, a separator and hex digits,
 * then checking the telemetry stores, the counts logged to a recording sink, progress reports and
 * the returned summary. Import runs readSatnogsCsv over a whole text and keeps each progress
 * report. markers() reads channel 0 back from every stored type-1 record, so a test sees which
 * lines became records and in what order. ChunkedText drives readSatnogsText through small reads,
 * and one test checks that every chunk size gives what the whole text gives.
 */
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
// Appends the digits of each byte through byteToHex; an empty vector gives an empty string.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    for (const auto b : bytes)
        byteToHex(b, hex);
    return hex;
}

// A frame line of a type-1 frame whose channel 0 ("Switch Status") holds marker.
std::string type1Line(const std::string& time, int marker) {
    auto frame = synth::type1Frame(1644000000, 0);
    // Byte 21 is what markers() later reads back as values[0], so lines that are otherwise equal
    // can be told apart once they are stored.
    frame[21] = static_cast<std::uint8_t>(marker);
    // The tests also accept "," as the separator, as the lower-case case shows.
    return time + "|" + hexOf(frame);
}

struct Import {
    TelemetryState state;
    RecordingSink sink;
    // Stored as text (total minus done) so that a whole run of reports compares in one EXPECT_EQ.
    std::vector<std::string> progress; // lines still to read, at each progress report
    explicit Import(const std::string& text) {
        readSatnogsCsv(textBytes(text), state, sink,
                       [this](std::uint64_t done, std::uint64_t total) {
                           progress.push_back(std::to_string(total - done));
                       });
    }
    std::vector<int> markers() const {
        std::vector<int> result;
        // Records are numbered from 1, so record 1 is the first one the reader stored, not the
        // first line of the text.
        for (int n = 1; n <= state.type1Store.count(); ++n)
            result.push_back(static_cast<int>(state.type1Store.record(n).values[0]));
        return result;
    }
};

const std::string kT1 = "2022-02-05 10:00:01";
const std::string kT2 = "2022-02-05 10:00:02";
const std::string kT3 = "2022-02-05 10:00:03";
} // namespace

// The "records from SatNOGS" figure in these expectations equals the number of line ends: the same
// four lines give 4 with a final break and 3 without. Because the reader works from the last line
// back, the no-header text c3, b, a stores a first and gives markers {1, 2, 3}.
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
        {"empty file", "", "records from SatNOGS: 0\r\nafter removing duplicates: 0\r\n\r\n", {}},
        {"one header line",
         header,
         "records from SatNOGS: 0\r\nafter removing duplicates: 0\r\n\r\n",
         {}},
        {"one frame line",
         a,
         "records from SatNOGS: 0\r\nafter removing duplicates: 0\r\n\r\n",
         {1}},
    };
    // Each case runs a fresh Import, so no state or log carries over between cases.
    for (const auto& c : cases) {
        Import import(c.text);
        EXPECT_EQ(import.sink.log, c.counts) << c.name;
        EXPECT_EQ(import.markers(), c.markers) << c.name;
    }
}

// 152 bytes are 304 digits. A type byte of 2 at offset 16 in a frame of type-1 length lands in
// neither store, and a line with anything after its digits is not decoded either.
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
    // Upper- and lower-case digits of one frame must decode to the same values, and rxTime keeps
    // the line's time text as given.
    Import lowerCase("header\r\n" + kT1 + "|" + lower + "\r\n");
    Import upperCase("header\r\n" + kT1 + "|" + hexOf(t1) + "\r\n");
    EXPECT_EQ(lowerCase.state.type1Store.record(1).values,
              upperCase.state.type1Store.record(1).values);
    EXPECT_EQ(upperCase.state.type1Store.record(1).rxTime, kT1);
}

TEST(SatnogsCsv, shortLinesSetTheTimeOnlyAndBeaconsAreLogged) {
    // A line with no separator and no digits only moves currentRxTime and stores nothing.
    Import shortLine("header\r\n2022-02-05 10:00\r\n");
    EXPECT_EQ(shortLine.state.currentRxTime, "2022-02-05 10:00");
    EXPECT_EQ(shortLine.state.type1Store.count(), 0);

    std::string info = "QQ7TLM Vextrel ok!";
    const auto beacon = synth::beaconFrame(info);
    Import beaconLine("header\r\n" + kT1 + "|" + hexOf(beacon) + "\r\n");
    // The counts block ends with a blank line, so the text after the first "\r\n\r\n" is what the
    // beacon line logged.
    EXPECT_EQ(beaconLine.sink.log.substr(beaconLine.sink.log.find("\r\n\r\n") + 4),
              "QQ7TLM Vextrel ok\r\nQQ7TLM Vextrel o\r\n");

    // A lone last digit is a byte of its own: here the last byte of a type-1 frame.
    const auto t1 = synth::type1Frame(1644000000, 0);
    const std::string digits = hexOf(t1);
    // Dropping the last two digits and adding one 'A' leaves an odd count; the lone digit becomes
    // byte 0x0A in place of t1[151].
    Import oddDigits("header\r\n" + kT1 + "|" + digits.substr(0, digits.size() - 2) + "A\r\n");
    ASSERT_EQ(oddDigits.state.type1Store.count(), 1);
    // Channel 41 pairs bytes 150 and 151 with the second as the high byte, so the value is t1[150]
    // + 0x0A * 256, that is t1[150] + 2560.
    EXPECT_EQ(oddDigits.state.type1Store.record(1).values[41], t1[150] + 0x0A * 256);
}

// A header and 250 frame lines give 251 lines, and only two reports are expected, with 200 and
// then 100 left to read.
TEST(SatnogsCsv, progressIsReportedEveryHundredLines) {
    std::string text = "header\r\n";
    for (int i = 0; i < 250; ++i)
        text += type1Line(kT1, i % 200) + std::to_string(i % 2) + "\r\n";
    Import import(text);
    EXPECT_EQ(import.progress, (std::vector<std::string>{"200", "100"}));
}

TEST(SatnogsCsv, lineEndRepair) {
    // Text that ends its lines with LF only gets CR LF throughout.
    EXPECT_EQ(repairLineEnds(textBytes("a\nb\n")), textBytes("a\r\nb\r\n"));
    // A single CR LF anywhere means the text is left as it is and nothing is returned.
    EXPECT_FALSE(repairLineEnds(textBytes("a\r\nb\nc\n"))); // one CR LF: left alone
    EXPECT_FALSE(repairLineEnds(textBytes("no line break")));
    EXPECT_TRUE(looksLikeTextExport(textBytes("2022-02-05 10:00:01|C0FF\n")));
    // Byte strings holding a zero byte are not taken for a text export.
    EXPECT_FALSE(looksLikeTextExport(test::hexBytes("C0 00 41 C0")));
    EXPECT_FALSE(looksLikeTextExport(test::hexBytes("41 00 41")));
}

// Every kind of line end, even a mix of them in one text, must split the lines the same way and
// give the same counts.
TEST(SatnogsCsv, linesEndAtCrLfLfOrCr) {
    const std::string a = type1Line(kT1, 1), b = type1Line(kT2, 2), c3 = type1Line(kT3, 3);
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"CR LF", c3 + "\r\n" + b + "\r\n" + a + "\r\n"},
        {"LF", c3 + "\n" + b + "\n" + a + "\n"},
        {"CR", c3 + "\r" + b + "\r" + a + "\r"},
        {"mixed", c3 + "\n" + b + "\r" + a + "\r\n"},
    };
    for (const auto& c : cases) {
        Import import(c.text);
        EXPECT_EQ(import.markers(), (std::vector<int>{1, 2, 3})) << c.name;
        EXPECT_EQ(import.sink.log,
                  "records from SatNOGS: 3\r\nafter removing duplicates: 3\r\n\r\n")
            << c.name;
    }
    // LF then CR are two line ends: the empty line between them is no frame and no duplicate.
    Import apart(c3 + "\n\r" + b);
    EXPECT_EQ(apart.markers(), (std::vector<int>{2, 3}));
}

TEST(SatnogsCsv, linesWithOtherThanHexDigitsAreSkippedAndCounted) {
    const std::string a = type1Line(kT1, 1), b = type1Line(kT2, 2);
    std::string notHex = type1Line(kT3, 3);
    // The 19-character time and the "|" take offsets 0 to 19, so offset 40 is the 21st hex digit.
    notHex[40] = 'G';
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> markers;
        std::int64_t framesRead;
        std::int64_t skipped;
    };
    // framesRead counts the lines read as frames and skipped counts the non-empty lines that are
    // not frames; in the export case the header line is skipped without being counted.
    const std::vector<Case> cases = {
        {"a G among the digits", b + "\r\n" + notHex + "\r\n" + a, {1, 2}, 2, 1},
        {"a CSV export of ours",
         "time;Switch Status;\r\n2022-02-05 12:34:56.045 UTC;1;\r\n" + a,
         {1},
         1,
         1},
        {"digits with a trailing blank", b + "\r\n" + a + " \r\n" + a, {1, 2}, 2, 1},
        {"an empty line is no frame and not counted", b + "\r\n\r\n" + a, {1, 2}, 2, 0},
    };
    for (const auto& c : cases) {
        TelemetryState state;
        RecordingSink sink;
        // Calls the reader directly because Import throws away the InputSummary it returns.
        const InputSummary summary = readSatnogsCsv(textBytes(c.text), state, sink);
        std::vector<int> markers;
        for (int n = 1; n <= state.type1Store.count(); ++n)
            markers.push_back(static_cast<int>(state.type1Store.record(n).values[0]));
        EXPECT_EQ(markers, c.markers) << c.name;
        EXPECT_EQ(summary.framesRead, c.framesRead) << c.name;
        EXPECT_EQ(summary.skipped, c.skipped) << c.name;
    }
}

TEST(SatnogsCsv, byteOrderMarksAreRead) {
    const std::string text = type1Line(kT2, 2) + "\r\n" + type1Line(kT1, 1);
    // Each character gets a zero byte after it (little-endian) or before it (big-endian), behind
    // the matching byte order mark.
    const auto utf16 = [&text](bool littleEndian) {
        std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char ch : text) {
            out += littleEndian ? ch : '\0';
            out += littleEndian ? '\0' : ch;
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"UTF-8 mark", "\xEF\xBB\xBF" + text},
        {"UTF-16 little-endian", utf16(true)},
        {"UTF-16 big-endian", utf16(false)},
    };
    for (const auto& c : cases) {
        Import import(c.bytes);
        EXPECT_EQ(import.markers(), (std::vector<int>{1, 2})) << c.name;
        EXPECT_EQ(import.sink.log,
                  "records from SatNOGS: 1\r\nafter removing duplicates: 1\r\n\r\n")
            << c.name;
    }
}

TEST(SatnogsCsv, adjacentDuplicatesAreReadOnce) {
    // Each run of equal lines gives one record; equal lines apart from each other give two.
    const std::string a = type1Line(kT1, 1), b = type1Line(kT2, 2);
    // Six lines form three runs (a a a, b, a a), so there are 5 line ends, 3 records after
    // removing duplicates, and markers {1, 2, 1} when read from the end.
    Import import(a + "\r\n" + a + "\r\n" + a + "\r\n" + b + "\r\n" + a + "\r\n" + a);
    EXPECT_EQ(import.markers(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(import.sink.log, "records from SatNOGS: 5\r\nafter removing duplicates: 3\r\n\r\n");
}

namespace {
// Text read through the reader's chunked path (it offers no whole span).
class ChunkedText : public TextSource {
public:
    explicit ChunkedText(std::string text) : m_text(std::move(text)) {}
    std::uint64_t size() const override { return m_text.size(); }
    // Copies what is left from offset, up to out.size(), and returns the count; a count below the
    // buffer size marks the end of the text.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const std::size_t n = std::min<std::size_t>(out.size(), m_text.size() - offset);
        std::copy_n(m_text.data() + offset, n, out.data());
        return n;
    }

private:
    std::string m_text;
};

// Turns each CR LF pair into ending and skips the LF it consumed; a lone CR or LF is kept as it
// is.
std::string withLineEnds(const std::string& crLfText, const std::string& ending) {
    std::string out;
    for (std::size_t i = 0; i < crLfText.size(); ++i) {
        if (crLfText.compare(i, 2, "\r\n") == 0) {
            out += ending;
            ++i;
        } else {
            out += crLfText[i];
        }
    }
    return out;
}
} // namespace

// Type-1 records: the adjacent pair of 7s gives one, the 250 lines give 250 (neighbours always
// differ, since i % 200 never repeats between i and i + 1) and the last line gives one, 252 in
// all. With the beacon that makes 253 frames read, and "not a frame" is the only line skipped.
TEST(SatnogsCsv, readingInChunksGivesWhatOnePieceGives) {
    // A header, adjacent duplicates, an empty line, a line that is no frame, 250 frame lines
    // (progress every hundred) and a beacon.
    std::string text = "timestamp|frame\r\n" + type1Line(kT3, 7) + "\r\n" + type1Line(kT3, 7) +
                       "\r\n\r\nnot a frame\r\n" + kT1 + "|" +
                       hexOf(synth::beaconFrame("Vextrel TQ-3 ok ")) + "\r\n";
    for (int i = 0; i < 250; ++i)
        text += type1Line(kT2, i % 200) + "\r\n";
    text += type1Line(kT1, 3);
    // Each form of line end is read once as a whole text, and that result is the reference for the
    // chunked runs.
    for (const std::string ending : {"\r\n", "\n", "\r"}) {
        const std::string form = withLineEnds(text, ending);
        Import whole(form);
        // A chunk of 1 splits every CR LF, and 1 << 20 holds the whole text in a single read.
        for (const std::size_t chunk : {1, 2, 3, 7, 320, 1 << 20}) {
            SCOPED_TRACE(testing::Message()
                         << "chunk " << chunk << ", line end " << static_cast<int>(ending.back()));
            TelemetryState state;
            RecordingSink sink;
            ChunkedText source(form);
            std::vector<std::string> progress;
            const InputSummary summary = readSatnogsText(
                source, state, sink,
                [&progress](std::uint64_t done, std::uint64_t total) {
                    progress.push_back(std::to_string(total - done));
                },
                chunk);
            EXPECT_EQ(sink.log, whole.sink.log);
            EXPECT_EQ(progress, whole.progress);
            ASSERT_EQ(state.type1Store.count(), whole.state.type1Store.count());
            EXPECT_EQ(state.type1Store.count(), 252);
            for (int n = 1; n <= state.type1Store.count(); ++n)
                EXPECT_EQ(state.type1Store.record(n).values,
                          whole.state.type1Store.record(n).values);
            EXPECT_EQ(summary.framesRead, 253);
            EXPECT_EQ(summary.skipped, 1);
        }
    }
}

TEST(SatnogsCsv, aLineLongerThanAnyFrameIsSkippedAndCounted) {
    // 131,074 digits would be 65,537 bytes, far beyond the 304 digits of a type-1 line.
    const std::string huge = kT1 + "|" + std::string(2 * 64 * 1024 + 2, 'A');
    const std::string text =
        type1Line(kT2, 2) + "\r\n" + huge + "\r\n" + huge + "\r\n" + type1Line(kT1, 1);
    // A chunk of 4096 cuts the long line across many reads; 1 << 20 holds it in one.
    for (const std::size_t chunk : {4096, 1 << 20}) {
        TelemetryState state;
        RecordingSink sink;
        ChunkedText source(text);
        const InputSummary summary = readSatnogsText(source, state, sink, {}, chunk);
        EXPECT_EQ(state.type1Store.count(), 2) << chunk;
        // Lines too long to hold are never equal: both are counted.
        EXPECT_EQ(summary.skipped, 2) << chunk;
        EXPECT_EQ(sink.log, "records from SatNOGS: 3\r\nafter removing duplicates: 3\r\n\r\n");
    }
}
