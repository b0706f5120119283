/*
 * Tests the KISS capture reader: how frames are cut at FEND bytes, unescaped, kept only at the
 * telemetry lengths with the right type byte, timed by timestamp frames, logged as beacon text,
 * and how full stores drop records. The helpers build KISS frames by hand; Read feeds one buffer
 * through readKissCapture into a fresh TelemetryState and RecordingSink, while readCaptureFile
 * takes the file path through readInput and then noteDroppedRecords. Later tests check that
 * feeding KissCaptureReader in pieces matches one read, that FIFOs and shrinking files end reading
 * with a reason, and how the input kind is picked from name or first bytes.
 */
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "decoding/date_time.h"
#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"
#include "tests/date_text.h"
#include "tests/recording_sink.h"
#include "tests/temp_dir.h"
#include "tests/test_bytes.h"

using namespace tq3;
using test::hexBytes;
using test::RecordingSink;
using test::textBytes;

namespace {
using Bytes = std::vector<std::uint8_t>;

// A data frame of `length` bytes after the command byte 00, with the given type byte.
Bytes dataFrame(std::size_t ax25Length, std::uint8_t typeByte) {
    // The frame holds the command byte then ax25Length spaces, with the type byte at frame index
    // 17, so ax25Length must be at least 17; for a 152-byte frame the vector is 153 long.
    Bytes frame(ax25Length + 1, 0x20);
    frame[0] = 0x00;
    frame[17] = typeByte;
    return frame;
}

Bytes framed(const Bytes& content) {
    // Every byte starts as FEND and the content is copied over all but the first and last, so {00
    // 41} becomes C0 00 41 C0.
    Bytes out(content.size() + 2, 0xC0);
    std::copy(content.begin(), content.end(), out.begin() + 1);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Read {
    TelemetryState state;
    RecordingSink sink;
    explicit Read(const Bytes& bytes, std::string rxTime = "before") {
        // currentRxTime starts as "before" so a case can tell whether a timestamp frame changed
        // the reception time at all.
        state.currentRxTime = std::move(rxTime);
        readKissCapture(bytes, state, sink);
    }
};

// Reads a capture file as the window does: a regular file only, then the note on full stores.
void readCaptureFile(const std::string& path, TelemetryState& state, RecordingSink& sink) {
    // With StreamInputs::refused a FIFO or other stream is reported as unreadable here instead of
    // being waited on.
    readInput(path, InputKind::kissCapture, StreamInputs::refused, state, sink);
    noteDroppedRecords(state, sink);
}
} // namespace

TEST(KissCapture, onlyFramesBetweenTwoFendsAreRead) {
    const Bytes t1 = dataFrame(152, 1);
    struct Case {
        const char* name;
        Bytes bytes;
        int records;
    };
    // A frame counts only once a FEND both opens and closes it: an unterminated tail and bytes
    // before the first FEND are ignored, and back-to-back FENDs make empty frames that add no
    // record.
    const std::vector<Case> cases = {
        {"no FEND", Bytes(t1.begin(), t1.end()), 0},
        {"one FEND", concat({{0xC0}, t1}), 0},
        {"unterminated last frame", concat({framed(t1), {0xC0}, t1}), 1},
        {"bytes before the first FEND", concat({t1, framed(t1)}), 1},
        {"empty frames between", concat({{0xC0, 0xC0, 0xC0}, t1, {0xC0, 0xC0}, t1, {0xC0}}), 2},
    };
    for (const auto& c : cases) {
        Read read(c.bytes);
        EXPECT_EQ(read.state.type1Store.count(), c.records) << c.name;
    }
}

TEST(KissCapture, unescapesInTwoPasses) {
    struct Case {
        const char* in;
        const char* out;
    };
    // DB DC and DB DD give C0 and DB; a DB produced by unescaping does not join the DC after it,
    // and a DB before any other byte or at the end stays as it is.
    for (const Case c : {Case{"DB DC", "C0"}, Case{"DB DD", "DB"}, Case{"DB DD DC", "DB DC"},
                         Case{"DB 41", "DB 41"}, Case{"01 DB", "01 DB"}}) {
        Bytes frame;
        unescapeKiss(hexBytes(c.in), frame);
        EXPECT_EQ(frame, hexBytes(c.out)) << c.in;
    }
}

TEST(KissCapture, decodesOnlyTelemetryLengthsWithMatchingTypeByte) {
    struct Case {
        std::size_t length;
        std::uint8_t type;
        int type1;
        int type2;
    };
    // Only a 152-byte frame with type byte 1 or a 164-byte frame with type byte 2 becomes a
    // record; one byte off in length, or the other type byte, gives nothing.
    for (const Case c : {Case{152, 1, 1, 0}, Case{164, 2, 0, 1}, Case{152, 2, 0, 0},
                         Case{164, 1, 0, 0}, Case{151, 1, 0, 0}, Case{153, 1, 0, 0},
                         Case{399, 0x11, 0, 0}}) { // an overlong data frame is dropped
        Read read(framed(dataFrame(c.length, c.type)));
        EXPECT_EQ(read.state.type1Store.count(), c.type1) << c.length;
        EXPECT_EQ(read.state.type2Store.count(), c.type2) << c.length;
    }
}

TEST(KissCapture, escapedBytesInsideATelemetryFrameDecode) {
    Bytes capture;
    const Bytes frame = synth::type1Frame(0xC0DBC0DB, 1); // OBC time needs escapes
    synth::appendKissFrame(capture, 0x00, frame);
    Read read(capture);
    ASSERT_EQ(read.state.type1Store.count(), 1);
    EXPECT_EQ(read.state.type1Store.record(1).obcTime,
              test::obcTimeText(unixTimeToDate(0xC0DBC0DB)));
    // The frame is handed on unescaped, without its command byte.
    ASSERT_EQ(read.sink.telemetryFrames.size(), 1u);
    EXPECT_EQ(read.sink.telemetryFrames[0], frame);
    ASSERT_EQ(read.sink.decoded.size(), 1u);
    EXPECT_EQ(read.sink.decoded[0].linkText(), "TQ3-1->CQ");
}

TEST(KissCapture, timestampsSetTheReceptionTime) {
    struct Case {
        const char* name;
        Bytes timestamp;
        std::string rxTime;
    };
    // Each case puts a frame with command byte 09 before a type-1 frame. The numeric form is the
    // eight bytes after it; the text form is found even after a prefix and before a trailing byte,
    // but not when UTC comes too early to leave room for a date.
    const std::vector<Case> cases = {
        {"numeric", framed(hexBytes("09 00 00 01 7E C9 E1 59 AD")), "2022-02-05 12:34:56.045 UTC"},
        {"numeric whole second", framed(hexBytes("09 00 00 01 7E C9 E1 59 80")),
         "2022-02-05 12:34:56.000 UTC"},
        // Past the calendar: no reception time, never the fraction alone.
        {"numeric out of range", framed(hexBytes("09 FF FF FF FF FF FF FF FF")), ""},
        {"numeric last millisecond of the calendar", framed(hexBytes("09 00 00 E6 77 D2 1F DB FF")),
         "9999-12-31 23:59:59.999 UTC"},
        {"numeric just past the calendar", framed(hexBytes("09 00 00 E6 77 D2 1F DC 00")), ""},
        // The time of day stays at characters 12-19 even at midnight.
        {"numeric midnight", framed(hexBytes("09 00 00 01 7E C7 2E 30 00")),
         "2022-02-05 00:00:00.000 UTC"},
        {"text", framed(concat({{0x09}, textBytes("2022-02-05 12:34:56.045 UTC")})),
         "2022-02-05 12:34:56.045 UTC"},
        {"text with prefix", framed(concat({{0x09}, textBytes("xx2022-02-05 23:59:59.999 UTC!")})),
         "2022-02-05 23:59:59.999 UTC"},
        {"10 bytes without UTC", framed(concat({{0x09}, textBytes("123456789")})), "before"},
        {"UTC too close to start", framed(concat({{0x09}, textBytes("12:34:56.045 UTC")})),
         "before"},
    };
    for (const auto& c : cases) {
        // The timestamp frame comes first so its time applies to the telemetry frame that follows.
        Read read(concat({c.timestamp, framed(dataFrame(152, 1))}));
        ASSERT_EQ(read.state.type1Store.count(), 1) << c.name;
        EXPECT_EQ(read.state.type1Store.record(1).rxTime, c.rxTime) << c.name;
        // A time past the calendar is said, and the frame after it names no instant.
        EXPECT_EQ(read.sink.warnings.size(), c.rxTime.empty() ? 1u : 0u) << c.name;
        if (c.rxTime.empty()) {
            ASSERT_EQ(read.sink.receptionInstants.size(), 1u) << c.name;
            EXPECT_FALSE(read.sink.receptionInstants[0]) << c.name;
        }
    }
}

TEST(KissCapture, beaconTextsGoToTheLog) {
    const auto beacon = [](std::string_view info) {
        // 17 header bytes of 0x40, the first then set to the command byte 00, followed by the
        // information text, so a 23-character text makes the 40-byte frame of the first case.
        Bytes frame(17 + info.size(), 0x40);
        frame[0] = 0x00;
        std::copy(info.begin(), info.end(), frame.begin() + 17);
        return framed(frame);
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string log;
    };
    // A 17-byte frame logs nothing while 18 bytes log an empty line, and a 153-byte frame whose
    // byte 17 is a space instead of a type byte logs nothing though it starts with Vextrel.
    const std::vector<Case> cases = {
        // 40 bytes: the information field (frame bytes 18..40) without its last byte.
        {"Vextrel, 40 bytes", beacon("Vextrel beacon 123456!X"), "Vextrel beacon 123456!\r\n"},
        {"both texts", beacon("Vextrel QQ7TLM xy"), "Vextrel QQ7TLM x\r\nVextrel QQ7TLM \r\n"},
        {"QQ7TLM", beacon("QQ7TLM ok!!"), "QQ7TLM ok\r\n"},
        {"17 bytes", framed(concat({{0x00}, textBytes("Vextrel 12345678")})), ""},
        {"18 bytes: empty line", framed(concat({{0x00}, textBytes("Vextrel 123456789")})), "\r\n"},
        {"153 bytes, wrong type", framed(concat({{0x00}, textBytes("Vextrel"), Bytes(145, 0x20)})),
         ""},
    };
    for (const auto& c : cases) {
        Read read(c.bytes);
        EXPECT_EQ(read.sink.log, c.log) << c.name;
    }
}

TEST(KissCapture, synthesizedCaptureDecodesEveryFrame) {
    // 100 synthesized frames split into 60 type-1 and 40 type-2 records, and the log check shows
    // its beacon text reaches the log too.
    const Bytes capture = synth::kissCapture(100, 1644064496045);
    Read read(capture);
    EXPECT_EQ(read.state.type1Store.count(), 60);
    EXPECT_EQ(read.state.type2Store.count(), 40);
    EXPECT_EQ(read.state.type1Store.record(1).rxTime, "2022-02-05 12:34:56.090 UTC");
    EXPECT_EQ(read.state.type2Store.record(1).rxTime, "2022-02-05 12:35:06.090 UTC");
    EXPECT_NE(read.sink.log.find("Vextrel"), std::string::npos);
}

TEST(KissCapture, unreadableFileCountsAsEmptyAndIsSummarised) {
    TelemetryState state;
    RecordingSink sink;
    // The folder is never created by the test, so opening the file fails with No such file.
    const auto directory = std::filesystem::temp_directory_path() / "tq3_kiss_unreadable";
    readCaptureFile((directory / "missing.kss").string(), state, sink);
    ASSERT_EQ(sink.summaries.size(), 1u);
    // Even an unreadable input yields one summary, with no telemetry in it.
    EXPECT_FALSE(sink.summaries[0].second.hasTelemetry());
    ASSERT_EQ(sink.unreadable.size(), 1u);
    EXPECT_NE(sink.unreadable[0].find("No such file"), std::string::npos);
}

TEST(KissCapture, fullStoresDropTheOldestAndSaySoOncePerLoad) {
    test::TempDir dir;
    const std::string a = dir.write("a.kss", synth::kissCapture(10, 1644064496045));
    const std::string b = dir.write("b.kss", synth::kissCapture(10, 1644064596045));
    // Each store holds 4 records, as the note below says.
    TelemetryState state(4);
    RecordingSink sink;
    readCaptureFile(a, state, sink);
    readCaptureFile(b, state, sink);
    EXPECT_EQ(state.type1Store.count(), 4);
    // Each 10-frame capture gives 6 type-1 records, 12 in all; 4 are kept, so 12 - 4 = 8 are
    // dropped.
    EXPECT_EQ(state.type1Store.droppedCount(), 8);
    // The newest records are kept: the last frame of b.kss is the last type-1 record.
    EXPECT_EQ(state.type1Store.record(4).rxTime, "2022-02-05 12:37:56.090 UTC");
    const std::string note = "Record store full: older records were dropped, the newest 4 of each "
                             "frame type are kept\r\n";
    // find equal to rfind means the note appears once, although both loads overflowed the stores.
    EXPECT_EQ(sink.log.find(note), sink.log.rfind(note));
    EXPECT_NE(sink.log.find(note), std::string::npos);
    resetStores(state); // a new load says it again
    sink.log.clear();
    readCaptureFile(a, state, sink);
    // Reading a twice overflows the reset stores again, so the note must show once more.
    readCaptureFile(a, state, sink);
    EXPECT_NE(sink.log.find(note), std::string::npos);
}

TEST(KissCapture, eachInputReportsWhatItGave) {
    test::TempDir dir;
    // 60 telemetry frames (36 of type 1, 24 of type 2) and a beacon after the 50th.
    const std::string capture = dir.write("a.kss", synth::kissCapture(60, 1644064496045));
    const std::string empty = dir.write("b.kss", Bytes{});
    const std::string missing = dir.file("c.kss");
    TelemetryState state(30);
    RecordingSink sink;
    for (const auto& path : {capture, empty, missing})
        readCaptureFile(path, state, sink);

    struct Expected {
        std::string path;
        std::int64_t frames, type1, type2, dropped;
    };
    // framesRead counts the beacon too: 60 + 1 = 61.
    const std::vector<Expected> expected = {
        {capture, 61, 36, 24, 6}, // type 1 overflows the 30-slot store by 6
        {empty, 0, 0, 0, 0},
        {missing, 0, 0, 0, 0},
    };
    // Summaries arrive one per input in reading order, the missing file included.
    ASSERT_EQ(sink.summaries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [path, summary] = sink.summaries[i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(path, expected[i].path);
        EXPECT_EQ(summary.framesRead, expected[i].frames);
        EXPECT_EQ(summary.type1Records, expected[i].type1);
        EXPECT_EQ(summary.type2Records, expected[i].type2);
        EXPECT_EQ(summary.droppedRecords, expected[i].dropped);
        EXPECT_EQ(summary.skipped, 0);
        EXPECT_EQ(summary.hasTelemetry(), expected[i].type1 > 0);
    }
}

TEST(KissCapture, readingInPiecesGivesWhatOnePieceGives) {
    // Escapes split between pieces, a frame far longer than any frame, a tail after the last
    // FEND.
    Bytes capture = synth::kissCapture(60, 1644064496045);
    // A type-1 frame whose bytes 21 and 22 are set to FEND and FESC, so it needs escapes, and
    // one-byte pieces put each escape across a piece boundary.
    auto escaped = synth::type1Frame(1644064496, 3);
    escaped[21] = kFend;
    escaped[22] = kFesc;
    synth::appendKissFrame(capture, 0x00, escaped);
    // One frame a byte over kMaxFrameBytes, which the reader counts as skipped.
    const Bytes huge = concat({{0xC0}, Bytes(kMaxFrameBytes + 1, 0x41), {0xC0}});
    capture.insert(capture.end(), huge.begin(), huge.end());
    synth::appendKissFrame(capture, 0x00, synth::type2Frame(1644064496, 4));
    capture.insert(capture.end(), {0x00, 0x01, 0x02});

    TelemetryState wholeState;
    RecordingSink wholeSink;
    const InputSummary whole = readKissCapture(capture, wholeState, wholeSink);
    // 63 frames: 61 from the synthesized capture, the escaped one and the type-2 one; the
    // oversized frame goes to skipped and the unterminated tail counts nowhere.
    EXPECT_EQ(whole.framesRead, 63);
    EXPECT_EQ(whole.skipped, 1);
    // The last type-1 record is the escaped frame, and its first value equals the FEND written
    // into it, so unescaping held.
    EXPECT_EQ(wholeState.type1Store.record(wholeState.type1Store.count()).values[0], kFend);

    // Sizes 1 and 2 split every escape pair, 153 is one more than a type-1 frame so boundaries
    // drift through frames, and 4096 makes few pieces.
    for (const std::size_t piece : {1, 2, 5, 153, 4096}) {
        SCOPED_TRACE(piece);
        TelemetryState state;
        RecordingSink sink;
        KissCaptureReader reader(state, sink);
        for (std::size_t at = 0; at < capture.size(); at += piece)
            reader.push(std::span(capture).subspan(at, std::min(piece, capture.size() - at)));
        EXPECT_EQ(reader.summary().framesRead, whole.framesRead);
        EXPECT_EQ(reader.summary().skipped, whole.skipped);
        EXPECT_EQ(sink.log, wholeSink.log);
        ASSERT_EQ(state.type1Store.count(), wholeState.type1Store.count());
        ASSERT_EQ(state.type2Store.count(), wholeState.type2Store.count());
        for (int n = 1; n <= state.type1Store.count(); ++n)
            EXPECT_EQ(state.type1Store.record(n).values, wholeState.type1Store.record(n).values);
    }
}

TEST(KissCapture, aFifoIsRefusedWithoutWaitingForAWriter) {
    test::TempDir dir;
    const std::string fifo = dir.file("pipe.kss");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TelemetryState state;
    RecordingSink sink;
    readCaptureFile(fifo, state, sink); // would block for ever if it waited
    ASSERT_EQ(sink.unreadable.size(), 1u);
    // Refused for its file type before any read, and a summary is still made.
    EXPECT_EQ(sink.unreadable[0], fifo + ": not a regular file");
    EXPECT_EQ(sink.summaries.size(), 1u);
}

TEST(KissCapture, aFileThatShrinksWhileOpenEndsTheReadingQuietly) {
    test::TempDir dir;
    const std::string path = dir.write("a.kss", synth::kissCapture(10, 1644064496045));
    // Opened while the file still holds its capture; the truncation comes after the open.
    InputFile file(path, StreamInputs::refused);
    ASSERT_TRUE(file.ok());
    std::filesystem::resize_file(path, 0);
    std::array<std::uint8_t, 16> bytes{};
    // readAt past the new end returns no bytes, and the error names the shrink.
    EXPECT_EQ(file.readAt(100, bytes), 0u);
    EXPECT_EQ(file.error(), "the file shrank while it was read");
    TelemetryState state;
    RecordingSink sink;
    // A file opened after the truncation is empty and yields no frames.
    InputFile again(path, StreamInputs::refused);
    EXPECT_EQ(readKissCaptureFrom(again, state, sink).framesRead, 0);
}

TEST(InputKind, theNameDecidesWhenItTellsElseTheFirstBytes) {
    // The window (files dropped or named at start) and tq3-cli both read by this rule.
    const std::string kiss = "\xC0\x00\x82\xA0\xC0", csv = "2022-02-05 10:00:01|C0FF\n",
                      json = "[{\"frame\": \"C0\"}]";
    struct Case {
        const char* path;
        const std::string& head;
        InputKind kind;
    };
    // An extension .kss, .csv or .json in any letter case decides whatever the head holds; only
    // the last extension of the last component counts, so /in.csv/a goes by content and
    // /in/a.csv.kss by .kss. For - and names without such an extension the head decides.
    const Case cases[] = {
        {"/in/a.kss", csv, InputKind::kissCapture},    {"/in/A.KSS", json, InputKind::kissCapture},
        {"/in/a.csv", kiss, InputKind::satnogsExport}, {"b.Csv", json, InputKind::satnogsExport},
        {"/in/a.json", kiss, InputKind::satnogsDbJson}, {"P.JSON", csv, InputKind::satnogsDbJson},
        {"-", kiss, InputKind::kissCapture},           {"-", csv, InputKind::satnogsExport},
        {"-", json, InputKind::satnogsDbJson},         {"/in/capture", kiss, InputKind::kissCapture},
        {"/in/pass", csv, InputKind::satnogsExport},   {"/in/page", json, InputKind::satnogsDbJson},
        {"/in.csv/a", kiss, InputKind::kissCapture},   {"/in/a.csv.kss", csv, InputKind::kissCapture},
    };
    for (const Case& c : cases) {
        const std::span head(reinterpret_cast<const std::uint8_t*>(c.head.data()), c.head.size());
        EXPECT_EQ(inputKindOf(c.path, head), c.kind) << c.path << " " << c.head;
    }
}

TEST(InputKind, aNameThatDoesNotTellLeavesItToTheFirstBytes) {
    struct NameCase {
        const char* path;
        std::optional<InputKind> kind;
    };
    for (const NameCase c :
         {NameCase{"/in/a.csv", InputKind::satnogsExport},
          NameCase{"A.KSS", InputKind::kissCapture}, NameCase{"-", std::nullopt},
          NameCase{"/dev/stdin", std::nullopt}, NameCase{"/dev/fd/63", std::nullopt},
          NameCase{"capture.bin", std::nullopt}})
        EXPECT_EQ(inputKindOfName(c.path), c.kind) << c.path;

    struct ContentCase {
        std::vector<std::uint8_t> head;
        InputKind kind;
    };
    const auto text = [](std::string_view s) {
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    // A UTF-8 or UTF-16 byte order mark before export text still reads as an export; other bytes,
    // and no bytes at all, fall back to a KISS capture.
    const std::vector<ContentCase> contents = {
        {text("2022-02-05 10:00:01|C0FF\n"), InputKind::satnogsExport},
        {text("\xEF\xBB\xBF"
              "2022-02-05 10:00:01|C0FF\n"),
         InputKind::satnogsExport},
        {test::hexBytes("FF FE 32 00 30 00"), InputKind::satnogsExport}, // UTF-16 with its mark
        {test::hexBytes("C0 00 41 C0"), InputKind::kissCapture},
        {test::hexBytes("41 00 41"), InputKind::kissCapture},
        {{}, InputKind::kissCapture},
    };
    for (const auto& c : contents)
        EXPECT_EQ(inputKindOfContent(c.head), c.kind);
}

TEST(InputKind, anExportOnAStreamIsReadByItsFirstBytesThroughATemporaryCopy) {
    test::TempDir dir;
    const std::string fifo = dir.file("export");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string exported = synth::satnogsExport(6, 1644064496000);
    // The writer runs on its own thread because opening a FIFO blocks until its other end is
    // opened too; readInput is handed no kind, so the kind comes from the first bytes.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << exported; });
    TelemetryState state;
    RecordingSink sink;
    // StreamInputs::waited lets readInput read from the stream, where refused reports it as
    // unreadable.
    const InputSummary summary = readInput(fifo, std::nullopt, StreamInputs::waited, state, sink);
    writer.join();
    EXPECT_EQ(summary.kind, InputKind::satnogsExport);
    // Six exported frames split into 4 type-1 and 2 type-2 records.
    EXPECT_EQ(summary.type1Records, 4);
    EXPECT_EQ(summary.type2Records, 2);
}
