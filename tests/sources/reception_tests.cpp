// Every reader and the live link hand on one typed reception: the instant as the source gave
// it, the time text the window shows, where it was heard and whose reception it is.
#include <gtest/gtest.h>

#include "samples/generator/frame_synth.h"
#include "sources/kiss_stream.h"
#include "sources/live_capture.h"
#include "sources/satnogs_csv.h"
#include "sources/satnogs_json.h"
#include "sources/source_sink.h"
#include "tests/temp_dir.h"
#include "tests/test_bytes.h"

using namespace tq3;

namespace {
struct Heard {
    std::int64_t instantMs;
    std::string timeText;
    std::string source;
    ReceptionOrigin origin;
    bool operator==(const Heard&) const = default;
};

// Keeps every reception handed on.
class Receptions : public SourceSink {
public:
    Receptions() {
        receptions().add([this](const Reception& r) {
            heard.push_back(
                {instantMs(r.instant), std::string(r.timeText), std::string(r.source), r.origin});
        });
    }
    std::vector<Heard> heard;
};

// A clock that moves on a millisecond each time it is read.
class TickingClock : public UtcClock {
public:
    UtcInstant now() override { return utcInstantOfMs(m_ms++); }

private:
    std::int64_t m_ms = 1644064496045; // 2022-02-05 12:34:56.045
};

} // namespace

TEST(Reception, eachReaderHandsOnTheInstantTheTextAndWhereItWasHeard) {
    constexpr std::int64_t kMs = 1644064496045; // 2022-02-05 12:34:56.045
    test::TempDir dir;
    synth::Bytes capture;
    synth::appendNumericTimestamp(capture, kMs);
    synth::appendKissFrame(capture, 0x00, synth::type1Frame(1644064400, 1));
    synth::appendTextTimestamp(capture, kMs + 1000);
    synth::appendKissFrame(capture, 0x00, synth::type2Frame(1644064400, 2));
    const std::string kss = dir.write("pass.kss", test::asString(capture));
    const std::string csv = dir.write("pass.csv", synth::satnogsExport(1, kMs));
    const std::string json = dir.write(
        "page.json", R"([{"frame": ")" + test::upperHex(synth::type1Frame(1644064400, 3)) +
                         R"(", "timestamp": "2022-02-05T14:34:56.045+02:00", "observer": "Q1AAA",)"
                         R"( "station_id": 7}])");
    struct Case {
        std::string path;
        std::vector<Heard> heard;
    };
    const Case cases[] = {
        {kss,
         {{kMs, "2022-02-05 12:34:56.045 UTC", kss, ReceptionOrigin::importedFile},
          {kMs + 1000, "2022-02-05 12:34:57.045 UTC", kss, ReceptionOrigin::importedFile}}},
        {csv, {{kMs - 45, "2022-02-05 12:34:56", csv, ReceptionOrigin::importedFile}}},
        {json,
         {{kMs, "2022-02-05 12:34:56.045", "SatNOGS DB: Q1AAA, station 7",
           ReceptionOrigin::fetchedDb}}},
    };
    for (const Case& c : cases) {
        TelemetryState state(4);
        Receptions sink;
        readInput(c.path, std::nullopt, StreamInputs::refused, state, sink);
        EXPECT_EQ(sink.heard, c.heard) << c.path;
    }
}

TEST(Reception, aLiveReceptionAndItsCaptureNameOneInstant) {
    // The clock moves on with every reading: the reception, the capture block's timestamp and
    // the capture read back later still agree, so a reception is one and the same everywhere.
    test::TempDir dir;
    TelemetryState live(4);
    Receptions heardLive;
    TickingClock clock;
    LiveArrivals arrivals(live, heardLive, clock, dir.path().string(), "127.0.0.1:8001");
    const synth::Bytes frame = synth::kissFrame(synth::type1Frame(1644064400, 4));
    arrivals.take(frame);
    ASSERT_EQ(heardLive.heard.size(), 1u);
    const Heard& first = heardLive.heard[0];
    EXPECT_EQ(first.origin, ReceptionOrigin::ownLive);
    EXPECT_EQ(first.source, "127.0.0.1:8001");
    EXPECT_EQ(first.timeText, "2022-02-05 12:34:56.045");

    TelemetryState again(4);
    Receptions heardAgain;
    readInput(dir.file("2022-02-05_tq3.kss"), std::nullopt, StreamInputs::refused, again,
              heardAgain);
    ASSERT_EQ(heardAgain.heard.size(), 1u);
    EXPECT_EQ(heardAgain.heard[0].instantMs, first.instantMs);
}
