/*
 * Tests the SatNOGS DB JSON reader, both called on bytes and reached through readInput on a file.
 * Reading is a recording sink that turns each reception it is handed into "marker time source"
 * text, checks that the reception came from the fetched DB, and gathers input warnings. Read runs
 * readSatnogsJson into a store that holds one record and keeps the returned page with its error,
 * next-page link and summary. The tests cover order, skipping single receptions with a warning,
 * rejecting whole documents, timestamp conversion, source naming, telling input kinds apart and
 * reading a large file in pieces.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "decoding/frame_buffer.h"
#include "samples/generator/frame_synth.h"
#include "sources/satnogs_json.h"
#include "tests/recording_sink.h"
#include "tests/temp_dir.h"
#include "tests/test_bytes.h"

using namespace tq3;
using test::textBytes;

namespace {
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    for (const auto b : bytes)
        byteToHex(b, hex);
    return hex;
}

// A type-1 frame whose channel 0 ("Switch Status") holds marker.
std::vector<std::uint8_t> markedFrame(int marker) {
    // Byte 21 comes back as reception.ax25[21] in Reading, which tells the frames apart.
    auto frame = synth::type1Frame(1644000000, 0);
    frame[21] = static_cast<std::uint8_t>(marker);
    return frame;
}

// One reception as the API lists it.
std::string reception(int marker, const std::string& timestamp, const std::string& observer,
                      const std::string& station = "null") {
    // station is spliced in without quotes, so the default puts a JSON null there and the source
    // then names no station; the other fields are ones the reader must pass over.
    return R"({"sat_id": "XKJT-1234", "norad_cat_id": 99999, "transmitter": "abc", )"
           R"("app_source": "network", "decoded": "", "frame": ")" +
           hexOf(markedFrame(marker)) + R"(", "observer": ")" + observer + R"(", "timestamp": ")" +
           timestamp +
           R"(", "version": "1.2", "observation_id": 7, )"
           R"("station_id": )" +
           station + R"(, "associated_satellites": []})";
}

// What a reader reported: the markers, reception texts and sources of the frames, in order.
class Reading : public test::RecordingSink {
public:
    Reading() {
        receptions().add([this](const Reception& reception) {
            // Each reception becomes "marker time source", so one string comparison checks order,
            // time text and source together.
            frames.push_back(std::to_string(reception.ax25[21]) + " " +
                             std::string(reception.timeText) + " " + std::string(reception.source));
            // Checked inside the callback, so every reception handed on must come from the fetched
            // DB.
            EXPECT_EQ(reception.origin, ReceptionOrigin::fetchedDb);
        });
    }
    void inputWarning(std::string_view text) override { warnings.emplace_back(text); }
    std::vector<std::string> frames;
    std::vector<std::string> warnings;
};

struct Read {
    // A store of one record keeps only the newest, so counts and texts are checked through the
    // sink rather than the store.
    TelemetryState state{1};
    Reading sink;
    SatnogsJsonPage page;
    explicit Read(const std::string& json) { page = readSatnogsJson(textBytes(json), state, sink); }
};
} // namespace

// Both inputs list the newest reception first, and both must come out oldest first. The +02:00
// time 12:00:00 becomes 10:00:00 UTC, and the reception without a station has no ", station" part.
TEST(SatnogsJson, listAndPageAreReadOldestFirstEachReceptionUnderItsStation) {
    const std::string newest = reception(3, "2022-02-05T10:02:00Z", "Q1AAA-JO51", "1234");
    const std::string middle = reception(2, "2022-02-05T10:01:00.250Z", "Q2BBB-EM10");
    const std::string oldest = reception(1, "2022-02-05T12:00:00+02:00", "Q1AAA-JO51", "1234");
    const std::vector<std::string> expected = {
        "1 2022-02-05 10:00:00 SatNOGS DB: Q1AAA-JO51, station 1234",
        "2 2022-02-05 10:01:00.250 SatNOGS DB: Q2BBB-EM10",
        "3 2022-02-05 10:02:00 SatNOGS DB: Q1AAA-JO51, station 1234"};

    const Read list("[" + newest + ",\n" + middle + ",\n" + oldest + "]");
    EXPECT_TRUE(list.page.ok()) << list.page.error;
    EXPECT_EQ(list.sink.frames, expected);
    EXPECT_EQ(list.page.summary.framesRead, 3);
    EXPECT_EQ(list.page.next, "");
    EXPECT_EQ(list.state.type1Store.count(), 1); // a store of one keeps the newest
    // currentRxTime is the time of the last reception handed on, which is the newest.
    EXPECT_EQ(list.state.currentRxTime, "2022-02-05 10:02:00");

    const Read page(R"({"next": "https://db.example/api/telemetry/?cursor=cD0y", "previous": null,)"
                    R"( "results": [)" +
                    newest + "," + middle + "," + oldest + "]}");
    EXPECT_TRUE(page.page.ok()) << page.page.error;
    EXPECT_EQ(page.sink.frames, expected);
    EXPECT_EQ(page.page.next, "https://db.example/api/telemetry/?cursor=cD0y");

    // A page whose next is null gives an empty next, just like a bare list.
    const Read last(R"({"results": [], "next": null})");
    EXPECT_TRUE(last.page.ok());
    EXPECT_EQ(last.page.next, "");
    EXPECT_TRUE(last.sink.frames.empty());
}

// Receptions are numbered from 1 in list order. Element 3 has 304 digits plus one more, 305 in
// all; February 30 is no date; a frame given as a number counts as no frame text. The ten bad
// elements, numbered 2 to 11, make skipped 10.
TEST(SatnogsJson, malformedReceptionsAreSaidWithTheirPlaceAndSkipped) {
    const std::string good = reception(7, "2022-02-05T10:00:00Z", "Q1AAA-JO51");
    const std::string hex = hexOf(markedFrame(9));
    const std::string json =
        "[" + good + ",\n" +                                                      // 1
        R"({"timestamp": "2022-02-05T10:00:00Z"},)" +                             // 2
        R"({"frame": ")" + hex + R"(0", "timestamp": "2022-02-05T10:00:00Z"},)" + // 3
        R"({"frame": "C0ZZ", "timestamp": "2022-02-05T10:00:00Z"},)" +            // 4
        R"({"frame": ")" + hex + R"("},)" +                                       // 5
        R"({"frame": ")" + hex + R"(", "timestamp": "yesterday"},)" +             // 6
        R"({"frame": ")" + hex + R"(", "timestamp": "2022-02-30T10:00:00Z"},)" +  // 7
        R"({"frame": 12, "timestamp": "2022-02-05T10:00:00Z"},)" +                // 8
        "42, [1, 2], null]";                                                      // 9-11
    const Read read(json);
    EXPECT_TRUE(read.page.ok()) << read.page.error;
    EXPECT_EQ(read.sink.frames,
              std::vector<std::string>{"7 2022-02-05 10:00:00 SatNOGS DB: Q1AAA-JO51"});
    EXPECT_EQ(read.page.summary.framesRead, 1);
    EXPECT_EQ(read.page.summary.skipped, 10);
    const std::vector<std::string> warnings = {
        "reception 2 has no frame text; it is skipped",
        "reception 3 has a frame of 305 characters, not whole bytes of a frame; it is skipped",
        "reception 4 has a frame that is not hexadecimal; it is skipped",
        "reception 5 has no UTC timestamp such as 2023-01-20T10:49:12Z; it is skipped",
        "reception 6 has no UTC timestamp such as 2023-01-20T10:49:12Z; it is skipped",
        "reception 7 has no UTC timestamp such as 2023-01-20T10:49:12Z; it is skipped",
        "reception 8 has no frame text; it is skipped",
        "reception 9 is no object; it is skipped",
        "reception 10 is no object; it is skipped",
        "reception 11 is no object; it is skipped"};
    EXPECT_EQ(read.sink.warnings, warnings);
}

TEST(SatnogsJson, aDocumentThatIsNoListOfReceptionsHandsNothingOn) {
    const std::string good = reception(7, "2022-02-05T10:00:00Z", "Q1AAA-JO51");
    struct Case {
        std::string json;
        std::string error; // the start of the error
    };
    // Even a good reception before the fault is not handed on: a document that fails to parse
    // gives no frames at all. 9999E685 and -1E400 lie far outside the range of a double.
    for (const Case& c : {
             Case{"[" + good + ",\n" + good.substr(0, 40), "not JSON: parse error at line 2"},
             Case{"[" + good + "] trailing", "not JSON: parse error at line 1"},
             Case{"", "not JSON: parse error at line 1, column 1"},
             Case{"[" + good + R"(, {"norad_cat_id": 9999E685})", "not JSON: number overflow"},
             Case{"[-1E400, " + good + "]", "not JSON: number overflow"},
             Case{"[1" + std::string(5000, '0') + "E400]", "not JSON: number overflow"},
             Case{R"({"detail": "Invalid token."})", "holds no list of receptions"},
             Case{R"({"results": {"frame": "C0"}})", "holds no list of receptions"},
             Case{"\"text\"", "holds no list of receptions"},
         }) {
        const Read read(c.json);
        EXPECT_FALSE(read.page.ok()) << c.json;
        EXPECT_TRUE(read.page.error.starts_with(c.error)) << read.page.error;
        // The 5000-digit number must not be copied whole into the error text.
        EXPECT_LT(read.page.error.size(), 300u) << "a malformed token is not quoted whole";
        EXPECT_TRUE(read.sink.frames.empty()) << c.json;
        EXPECT_EQ(read.page.summary.framesRead, 0);
    }
}

TEST(SatnogsJson, timestampsBecomeUtcReceptionTexts) {
    struct Case {
        std::string timestamp;
        std::optional<std::string> text;
    };
    // Fractions are cut to milliseconds (.123456 gives .123), padded (.5 gives .500) and dropped
    // when zero. No zone means UTC, and a space may stand for T. Offsets are taken away, so
    // 00:30+01:00 is 23:30 on the day before, and 23:30-0130 is 01:00 on the next day. Missing
    // seconds, a " UTC" suffix, a dot with no digits, 29 February 2023, hour 24 and an offset of
    // 24 hours are refused.
    for (const Case& c : {
             Case{"2023-01-20T10:49:12Z", "2023-01-20 10:49:12"},
             Case{"2023-01-20T10:49:12.123456Z", "2023-01-20 10:49:12.123"},
             Case{"2023-01-20T10:49:12.5Z", "2023-01-20 10:49:12.500"},
             Case{"2023-01-20T10:49:12.000Z", "2023-01-20 10:49:12"},
             Case{"2023-01-20T10:49:12", "2023-01-20 10:49:12"},
             Case{"2023-01-20 10:49:12Z", "2023-01-20 10:49:12"},
             Case{"2023-01-20T00:30:00+01:00", "2023-01-19 23:30:00"},
             Case{"2023-01-20T23:30:00-0130", "2023-01-21 01:00:00"},
             Case{"2023-01-20T10:49:12+02", "2023-01-20 08:49:12"},
             Case{"2023-01-20T10:49", std::nullopt},
             Case{"2023-01-20T10:49:12 UTC", std::nullopt},
             Case{"2023-01-20T10:49:12.Z", std::nullopt},
             Case{"2023-02-29T10:49:12Z", std::nullopt},
             Case{"2023-01-20T24:00:00Z", std::nullopt},
             Case{"2023-01-20T10:49:12+24:00", std::nullopt},
             Case{"", std::nullopt},
         })
        EXPECT_EQ(receptionTextOfTimestamp(c.timestamp), c.text) << c.timestamp;
}

TEST(SatnogsJson, sourcesNameTheObserverAndStationAndNeverLookLikeAFileOrEndpoint) {
    // CR, LF and ESC each become '?', and a long observer is cut to 80 characters after the
    // prefix.
    EXPECT_EQ(satnogsDbSource("Q1AAA-JO51", 1234), "SatNOGS DB: Q1AAA-JO51, station 1234");
    EXPECT_EQ(satnogsDbSource("Q1AAA-JO51", std::nullopt), "SatNOGS DB: Q1AAA-JO51");
    EXPECT_EQ(satnogsDbSource("", 55), "SatNOGS DB: station 55");
    EXPECT_EQ(satnogsDbSource("", std::nullopt), "SatNOGS DB: unknown observer");
    EXPECT_EQ(satnogsDbSource("EVIL\r\nLINE\x1b", std::nullopt), "SatNOGS DB: EVIL??LINE?");
    EXPECT_EQ(satnogsDbSource(std::string(200, 'A'), std::nullopt).size(),
              kSatnogsDbSourcePrefix.size() + 80);
}

TEST(SatnogsJson, jsonInputsAreKnownByNameAndByContent) {
    // The extension is matched in any case; by content, leading blanks and a UTF-8 byte order mark
    // are passed over before the [ or {.
    EXPECT_EQ(inputKindOfName("/in/frames.json"), InputKind::satnogsDbJson);
    EXPECT_EQ(inputKindOfName("/in/FRAMES.JSON"), InputKind::satnogsDbJson);
    EXPECT_EQ(inputKindOfContent(textBytes("  \n[{\"frame\": \"C0\"}]")), InputKind::satnogsDbJson);
    EXPECT_EQ(inputKindOfContent(textBytes("\xEF\xBB\xBF{\"results\": []}")),
              InputKind::satnogsDbJson);
    EXPECT_EQ(inputKindOfContent(textBytes("2022-02-05 10:00:01|C0FF\n")),
              InputKind::satnogsExport);
    EXPECT_EQ(inputKindOfContent(test::hexBytes("C0 00 5B C0")), InputKind::kissCapture);
}

TEST(SatnogsJson, aJsonFileIsReadInPiecesLikeAnyInput) {
    test::TempDir dir;
    std::string json = "[";
    for (int i = 0; i < 600; ++i) // some 200 kB: more than one piece
        json += (i ? ",\n" : "") +
                reception(i % 256, "2022-02-05T10:00:00Z", "OBS" + std::to_string(i % 3));
    json += "]";
    const std::string path = dir.write("page.json", json);
    TelemetryState state(1);
    Reading sink;
    // readInput must tell this is JSON from the file itself, without being told the kind.
    const InputSummary summary = readInput(path, std::nullopt, StreamInputs::refused, state, sink);
    EXPECT_EQ(summary.kind, InputKind::satnogsDbJson);
    EXPECT_EQ(summary.framesRead, 600);
    // type1Records counts every record made, 600, even though the store holds only one.
    EXPECT_EQ(summary.type1Records, 600);
    ASSERT_EQ(sink.frames.size(), 600u);
    // The oldest reception is the last one listed, i = 599: its marker is 599 % 256 = 87 and its
    // observer is OBS followed by 599 % 3 = 2.
    EXPECT_EQ(sink.frames.front(), "87 2022-02-05 10:00:00 SatNOGS DB: OBS2"); // 599 % 256
    EXPECT_TRUE(sink.unreadable.empty());

    // Half the text cuts a reception in two, so the document fails to parse: one unreadable
    // message and no frames.
    const std::string broken = dir.write("broken.json", json.substr(0, json.size() / 2));
    Reading brokenSink;
    readInput(broken, std::nullopt, StreamInputs::refused, state, brokenSink);
    EXPECT_TRUE(brokenSink.frames.empty());
    ASSERT_EQ(brokenSink.unreadable.size(), 1u);
    EXPECT_NE(brokenSink.unreadable[0].find("not JSON: parse error at line"), std::string::npos)
        << brokenSink.unreadable[0];
}
