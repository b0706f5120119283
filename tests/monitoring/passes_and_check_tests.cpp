// Passes and the monitoring check over a real archive: built once per engine (SQLite in a
// temporary file, PostgreSQL on the test server), read as tq3-cli reads it.
#include <filesystem>
#include <sstream>

#include "app/cli.h"
#include "decoding/date_time.h"
#include "monitoring/limit_check.h"
#include "monitoring/passes.h"
#include "tests/archive/archive_test_support.h"
#include "tests/scoped_environment.h"

using namespace tq3;
using namespace tq3::test;

namespace {
// Whole minutes in milliseconds; kMarch1 is the midnight instant that every record below is placed
// at or after.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kMarch1 = 1772323200000; // 2026-03-01 00:00:00 UTC

// Writes value little-endian into two bytes, the low byte at the 1-based position and the high
// byte right after it; e.g. 3600 (0x0E10) at position 28 sets frame[27] to 0x10 and frame[28] to
// 0x0E. Each byte is cut to 8 bits, so only the low 16 bits of value are kept.
void putU16(Bytes& frame, int position, int value) {
    frame[static_cast<std::size_t>(position - 1)] = static_cast<std::uint8_t>(value);
    frame[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(value >> 8);
}

// A type-1 frame carrying the satellite's battery thresholds, mV.
Bytes thresholdsFrame(int index, int critical, int safe) {
    // The generated type-1 frame gets both thresholds patched in at fixed offsets, critical at
    // bytes 149-150 and safe at 147-148, counted the way putU16 counts them.
    Bytes frame = synth::type1Frame(1772300000u + static_cast<std::uint32_t>(index), index);
    putU16(frame, 149, critical); // Battery Crit Volt
    putU16(frame, 147, safe);     // Battery Safe Volt
    return frame;
}
// A type-2 frame with this battery voltage, mV.
Bytes batteryFrame(int index, int millivolts) {
    // Battery voltage is patched into bytes 28-29, the value that the battery spans and the checks
    // below read back.
    Bytes frame = synth::type2Frame(1772300000u + static_cast<std::uint32_t>(index), index);
    putU16(frame, 28, millivolts); // Battery Voltage
    return frame;
}

// A reception of frame by source; kNoInstant leaves the reception text empty so the archive gets a
// frame with no time, while any other instant is stored both as a number and as its millisecond
// text.
ArchiveFrame heard(const Bytes& frame, std::int64_t instantMs, const std::string& source) {
    return {frame, instantMs == kNoInstant ? std::string() : millisecondTimeText(instantMs), source,
            instantMs};
}

struct CliResult {
    int status;
    std::string out, err;
};
// Runs the command line in process with both streams captured, so tests see the exit status and
// output of tq3-cli without starting a program.
CliResult cli(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

// Splits on newlines and drops a trailing carriage return, so CRLF output compares as plain lines;
// a final newline adds no empty line, because getline stops there.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    return out;
}
} // namespace

// Each test runs on the engine named by the parameter, against a new archive at a fresh location
// with a writing connection open to it.
class Monitoring : public ArchiveEngine {
protected:
    void SetUp() override {
        ArchiveEngine::SetUp();
        // No limits.ini of this machine's user: the built-in battery rule decides.
        environment.set("XDG_CONFIG_HOME", dir.path().string());
        // A fresh location for each test, so no test sees another test's frames.
        db = engine->freshLocation();
        archive = openOrFail(db);
    }
    void add(const std::vector<ArchiveFrame>& frames) {
        const AddResult result = archive->add(frames);
        ASSERT_TRUE(result.error.empty()) << result.error;
    }
    // The exit status of archive check is taken as the CheckStatus itself and standard output as
    // the report text; extra options go after --db.
    CheckReport check(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"archive", "check", "--db", db};
        args.insert(args.end(), more.begin(), more.end());
        const CliResult run = cli(args);
        return {static_cast<CheckStatus>(run.status), run.out};
    }
    ScopedEnvironment environment;
    std::string db;
    std::unique_ptr<Archive> archive;
};

// Three passes: one heard by two stations, one across midnight, one 16 minutes after it.
TEST_P(Monitoring, receptionsFormPassesByTheirGapsWhoeverHeardThem) {
    std::vector<ArchiveFrame> frames;
    int index = 0;
    // The first pass: ten transmissions 30 s apart, each heard by north and then by south 2 s
    // later, with thresholds and battery frames taking turns.
    const std::int64_t first = kMarch1 + 2 * 60 * kMinute; // 02:00
    for (int i = 0; i < 10; ++i, ++index) {
        const Bytes frame =
            i % 2 == 0 ? thresholdsFrame(index, 3300, 3500) : batteryFrame(index, 3600 + 10 * i);
        frames.push_back(heard(frame, first + i * 30'000, "north:8001"));
        frames.push_back(heard(frame, first + i * 30'000 + 2000, "/data/south.csv"));
    }
    // The second pass: ten battery frames a minute apart, with voltages from 3900 down to 3891.
    const std::int64_t late = kMarch1 + (23 * 60 + 55) * kMinute; // 23:55, ends 00:04 next day
    for (int i = 0; i < 10; ++i, ++index)
        frames.push_back(heard(batteryFrame(index, 3900 - i), late + i * kMinute, "north:8001"));
    // The second pass ends at late+9 min, so this start leaves 16 min of silence, more than the
    // default gap, and begins a third pass.
    const std::int64_t after = late + 25 * kMinute; // 16 minutes after the last one
    for (int i = 0; i < 5; ++i, ++index)
        frames.push_back(
            heard(thresholdsFrame(index, 3300, 3500), after + i * kMinute, "north:8001"));
    // A reception with no instant has no place in time and joins no pass.
    frames.push_back(heard(batteryFrame(++index, 3000), kNoInstant, "north:8001")); // no time
    add(frames);

    const std::vector<int> battery{kBatteryVoltageChannel};
    std::vector<Pass> passes;
    std::string error;
    ASSERT_TRUE(
        findPasses(*archive, kNoInstant, INT64_MAX, kDefaultPassGapMs, battery, passes, error))
        << error;
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].startMs, first);
    // The end is the first reception of the last transmission; the south copy 2 s later does not
    // move it.
    EXPECT_EQ(passes[0].endMs, first + 9 * 30'000);
    // Frames are counted once per transmission, 5 of each type, while receptions count both
    // copies, 20.
    EXPECT_EQ(passes[0].type1Frames, 5);
    EXPECT_EQ(passes[0].type2Frames, 5);
    EXPECT_EQ(passes[0].receptions, 20);
    EXPECT_EQ(passes[0].sources, (std::vector<std::string>{"north:8001", "/data/south.csv"}));
    // spans follow the channel list, here battery only: the odd i give 3610 up to 3690.
    EXPECT_EQ(passes[0].spans[0].lowest, 3610);
    EXPECT_EQ(passes[0].spans[0].highest, 3690);
    EXPECT_EQ(passes[1].startMs, late);
    EXPECT_EQ(passes[1].endMs, late + 9 * kMinute);
    EXPECT_EQ(passes[1].type2Frames, 10);
    EXPECT_EQ(passes[1].sources, std::vector<std::string>{"north:8001"});
    EXPECT_EQ(passes[1].spans[0].lowest, 3891);
    EXPECT_EQ(passes[2].type1Frames, 5);
    // A pass with no record of a listed channel still has its span, with NaN as its bounds.
    EXPECT_TRUE(std::isnan(passes[2].spans[0].lowest)); // no battery record in it

    // A longer gap joins the last two; a range keeps only what lies in it.
    ASSERT_TRUE(findPasses(*archive, kNoInstant, INT64_MAX, 20 * kMinute, battery, passes, error));
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[1].endMs, after + 4 * kMinute);
    // From noon on, the first pass drops out and both later ones stay apart under the default gap.
    ASSERT_TRUE(findPasses(*archive, kMarch1 + 12 * 60 * kMinute, INT64_MAX, kDefaultPassGapMs,
                           battery, passes, error));
    EXPECT_EQ(passes.size(), 2u);

    // --gap is given in minutes: 20 yields the same two passes as 20 * kMinute did above.
    const CliResult run = cli({"archive", "passes", "--db", db, "--gap", "20"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto csv = lines(run.out);
    ASSERT_EQ(csv.size(), 3u) << run.out;
    EXPECT_EQ(csv[0], "start;end;duration_s;type1_frames;type2_frames;receptions;sources;"
                      "Battery Voltage lowest;Battery Voltage highest;");
    EXPECT_EQ(csv[1], "2026-03-01T02:00:00Z;2026-03-01T02:04:30Z;270;5;5;20;"
                      "north:8001|/data/south.csv;3610;3690;");
    // The joined pass lasts 29 min (1740 s), with 5 type-1 and 10 type-2 frames; its battery span
    // comes from the second pass alone, because the third has no battery records.
    EXPECT_EQ(csv[2], "2026-03-01T23:55:00Z;2026-03-02T00:24:00Z;1740;5;10;15;north:8001;"
                      "3891;3900;");
    // Lines end in CRLF, which lines() strips before the comparisons above.
    EXPECT_NE(run.out.find("\r\n"), std::string::npos);

    // -o naming the archive, however spelt, never writes over it.
    if (GetParam() == "sqlite") {
        const std::filesystem::path file(db);
        // A "." component makes the path differ from --db as a string while still naming the same
        // file.
        const std::string spelt = (file.parent_path() / "." / file.filename()).string();
        for (const char* command : {"passes", "export"}) {
            const CliResult refused = cli({"archive", command, "--db", db, "-o", spelt});
            // Both commands that write to -o refuse with exit status 2 and say why.
            EXPECT_EQ(refused.status, 2) << command;
            EXPECT_NE(refused.err.find("names the archive; it is never written over"),
                      std::string::npos)
                << refused.err;
        }
        // After the refusals the archive, opened for reading, still yields its three passes.
        std::vector<Pass> again;
        auto reader = openArchive(db, error, ArchiveUse::read);
        ASSERT_TRUE(reader) << error;
        EXPECT_TRUE(
            findPasses(*reader, kNoInstant, INT64_MAX, kDefaultPassGapMs, battery, again, error));
        EXPECT_EQ(again.size(), 3u);
    }

    // An archive made before the index on reception instants reads the same; its next writer
    // adds the index.
    if (GetParam() == "sqlite") {
        // The writer is closed before the index is dropped, so the reader below sees an archive
        // without the index.
        archive.reset();
        ASSERT_TRUE(engine->execute(db, "DROP INDEX frame_by_instant"));
        auto reader = openArchive(db, error, ArchiveUse::read);
        ASSERT_TRUE(reader) << error;
        ASSERT_TRUE(
            findPasses(*reader, kNoInstant, INT64_MAX, kDefaultPassGapMs, battery, passes, error));
        EXPECT_EQ(passes.size(), 3u);
        reader.reset();
        // Opening a writer again and closing it must restore the index: creating it afterwards
        // fails because it already exists.
        archive = openOrFail(db);
        archive.reset();
        EXPECT_FALSE(engine->execute(db, "CREATE INDEX frame_by_instant ON frame (instant_ms)"));
    }
}

// Ten minutes without a reception still belong to the pass; a millisecond more starts a new
// one. The default gap of findPasses and of tq3-cli archive passes alike.
// Sources first heard at one instant list alike from every engine: those that kept a
// transmission's earliest reception by their text, then those that heard it later.
TEST_P(Monitoring, sourcesFirstHeardAtOneInstantListInOneOrderOnEveryEngine) {
    const std::int64_t at = kMarch1 + 4 * 60 * kMinute;
    // zulu and alpha each hear a different frame first at the same instant; mike hears frame 3
    // first there and bravo hears it a second later; charlie hears frame 4 a minute on. alpha,
    // mike and zulu, in text order, must come before bravo and charlie.
    add({heard(batteryFrame(1, 3700), at, "zulu"), heard(batteryFrame(2, 3710), at, "alpha"),
         heard(batteryFrame(3, 3720), at, "mike"), heard(batteryFrame(3, 3720), at + 1000, "bravo"),
         heard(batteryFrame(4, 3730), at + kMinute, "charlie")});
    std::vector<Pass> passes;
    std::string error;
    ASSERT_TRUE(findPasses(*archive, kNoInstant, INT64_MAX, kDefaultPassGapMs,
                           std::vector<int>{kBatteryVoltageChannel}, passes, error))
        << error;
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].sources,
              (std::vector<std::string>{"alpha", "mike", "zulu", "bravo", "charlie"}));
    const CliResult sources = cli({"archive", "sources", "--db", db});
    ASSERT_EQ(sources.status, 0) << sources.err;
    const auto listed = lines(sources.out);
    ASSERT_EQ(listed.size(), 6u) << sources.out;
    for (std::size_t i = 1; i + 1 < listed.size(); ++i)
        EXPECT_LT(listed[i], listed[i + 1]);
}

TEST_P(Monitoring, aPassEndsAfterMoreThanTenMinutesWithoutAReception) {
    // The time between two receptions, and the passes they make.
    const std::pair<std::int64_t, std::size_t> cases[] = {{10 * kMinute, 1}, {10 * kMinute + 1, 2}};
    for (const auto& [gapMs, count] : cases) {
        SCOPED_TRACE(gapMs);
        // A fresh archive for each case, so the second case does not also count the receptions of
        // the first.
        db = engine->freshLocation();
        archive = openOrFail(db);
        add({heard(batteryFrame(1, 3700), kMarch1, "north:8001"),
             heard(batteryFrame(2, 3710), kMarch1 + gapMs, "north:8001")});
        std::vector<Pass> passes;
        std::string error;
        ASSERT_TRUE(
            findPasses(*archive, kNoInstant, INT64_MAX, kDefaultPassGapMs, {}, passes, error))
            << error;
        EXPECT_EQ(passes.size(), count);
        const CliResult run = cli({"archive", "passes", "--db", db});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines(run.out).size(), 1 + count) << run.out; // the header, a line per pass
    }
}

// The newest battery record against the newest thresholds received at or before it.
TEST_P(Monitoring, checkSaysEachStateWithItsExitStatus) {
    const std::int64_t t = kMarch1;
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, Bytes>> frames;
        std::vector<std::string> options;
        CheckStatus status;
        const char* says;
    };
    // With critical 3300 and safe 3500, 3700 is within, 3400 is only below safe and 3200 is below
    // critical. In the changed case the record of 3100 at t+3 s is judged by the thresholds from
    // t+2 s (3000, 3200) and so is a warning; the raised pair at t+4 s would make it critical but
    // comes after it. A red_low of 5000 from the file makes 3700 critical.
    const std::vector<Case> cases = {
        {"within the satellite's thresholds",
         {{t, thresholdsFrame(1, 3300, 3500)}, {t + 1000, batteryFrame(2, 3700)}},
         {},
         CheckStatus::ok,
         "TQ3 OK - Battery Voltage 3700 mV within limits at 2026-03-01T00:00:01Z"},
        {"below the safe voltage",
         {{t, thresholdsFrame(1, 3300, 3500)}, {t + 1000, batteryFrame(2, 3400)}},
         {},
         CheckStatus::warning,
         "TQ3 WARNING - Battery Voltage 3400 mV below Battery Safe Volt 3500 mV at "
         "2026-03-01T00:00:01Z"},
        {"below the critical voltage",
         {{t, thresholdsFrame(1, 3300, 3500)}, {t + 1000, batteryFrame(2, 3200)}},
         {},
         CheckStatus::critical,
         "TQ3 CRITICAL - Battery Voltage 3200 mV below Battery Crit Volt 3300 mV at "
         "2026-03-01T00:00:01Z"},
        // Lowered thresholds make 3100 mV yellow; a raised one received after it is no rule
        // for it yet.
        {"thresholds changed before the record, and after it",
         {{t, thresholdsFrame(1, 3300, 3500)},
          {t + 1000, batteryFrame(2, 3400)},
          {t + 2000, thresholdsFrame(3, 3000, 3200)},
          {t + 3000, batteryFrame(4, 3100)},
          {t + 4000, thresholdsFrame(5, 3300, 3500)}},
         {},
         CheckStatus::warning,
         "TQ3 WARNING - Battery Voltage 3100 mV below Battery Safe Volt 3200 mV"},
        // Thresholds heard at the record's own instant are in force for it.
        {"thresholds heard at the record's instant",
         {{t, thresholdsFrame(1, 3300, 3500)}, {t, batteryFrame(2, 3400)}},
         {},
         CheckStatus::warning,
         "TQ3 WARNING - Battery Voltage 3400 mV below Battery Safe Volt 3500 mV at "
         "2026-03-01T00:00:00Z"},
        {"thresholds heard at the record's instant, over a range",
         {{t, thresholdsFrame(1, 3300, 3500)}, {t, batteryFrame(2, 3400)}},
         {"--from", "2026-03-01"},
         CheckStatus::warning,
         "TQ3 WARNING - Battery Voltage 3400 mV below Battery Safe Volt 3500 mV at "
         "2026-03-01T00:00:00Z"},
        {"a limits file replacing the battery rule",
         {{t, thresholdsFrame(1, 3300, 3500)}, {t + 1000, batteryFrame(2, 3700)}},
         {"--limits", "LIMITS"},
         CheckStatus::critical,
         "TQ3 CRITICAL - Battery Voltage 3700 mV below red low 5000 mV"},
        {"no thresholds received yet",
         {{t + 1000, batteryFrame(2, 3700)}},
         {},
         CheckStatus::unknown,
         "TQ3 UNKNOWN - no record of a limited channel to judge"},
        {"an empty archive", {}, {}, CheckStatus::unknown, "TQ3 UNKNOWN - no record"},
        {"an unreadable limits file",
         {{t, thresholdsFrame(1, 3300, 3500)}, {t + 1000, batteryFrame(2, 3700)}},
         {"--limits", "DIRECTORY"},
         CheckStatus::unknown,
         "TQ3 UNKNOWN - "},
        {"a limits file that is not there",
         {{t, thresholdsFrame(1, 3300, 3500)}},
         {"--limits", "MISSING"},
         CheckStatus::unknown,
         "TQ3 UNKNOWN - "},
        {"bad usage",
         {},
         {"--form", "2026-03-01"},
         CheckStatus::unknown,
         "TQ3 UNKNOWN - unknown option --form"},
    };
    // One red low limit of 5000 mV on Battery Voltage, above every voltage used, so in the case
    // that reads it this file decides the status.
    const std::string limits =
        dir.write("limits.ini", std::string("[Battery Voltage]\nred_low = 5000\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db = engine->freshLocation();
        archive = openOrFail(db);
        std::vector<ArchiveFrame> frames;
        for (const auto& [instant, frame] : c.frames)
            frames.push_back(heard(frame, instant, "north:8001"));
        // The empty-archive and bad-usage cases add no frames.
        if (!frames.empty()) add(frames);
        std::vector<std::string> options = c.options;
        // LIMITS, DIRECTORY and MISSING are replaced by the limits file written above, the
        // temporary directory and a path that is never written.
        for (auto& option : options) {
            if (option == "LIMITS") option = limits;
            if (option == "DIRECTORY") option = dir.path().string();
            if (option == "MISSING") option = dir.file("none.ini");
        }
        const CheckReport report = check(options);
        EXPECT_EQ(report.status, c.status) << report.text;
        // rfind from position 0 finds says only at the start of the report, so each case checks a
        // prefix.
        EXPECT_EQ(report.text.rfind(c.says, 0), 0u) << report.text;
    }
    // An archive that is not there is no data either.
    db = dir.file("nothing-here.sqlite");
    if (GetParam() == "sqlite") {
        EXPECT_EQ(check().status, CheckStatus::unknown);
    }
}

// Thresholds 3300/3500 at midnight, then seven battery records a minute apart: minutes 2 to 4 make
// a red excursion, worst at 3200 at minute 3, and minute 6 (3480) makes a yellow one by itself, so
// the overall status is the worse of the two, critical.
TEST_P(Monitoring, checkOverARangeListsEveryExcursionWithItsTimes) {
    // Green, yellow, red, yellow, green, yellow, green: two excursions, the first red.
    const int volts[] = {3700, 3450, 3200, 3450, 3700, 3480, 3700};
    std::vector<ArchiveFrame> frames{heard(thresholdsFrame(0, 3300, 3500), kMarch1, "north:8001")};
    for (int i = 0; i < 7; ++i)
        frames.push_back(
            heard(batteryFrame(i + 1, volts[i]), kMarch1 + (i + 1) * kMinute, "north:8001"));
    add(frames);
    const CheckReport report = check({"--from", "2026-03-01", "--to", "2026-03-02"});
    EXPECT_EQ(report.status, CheckStatus::critical);
    const auto said = lines(report.text);
    ASSERT_EQ(said.size(), 3u) << report.text;
    // The first line gives the worst record, the number of excursions and the range; a line per
    // excursion follows, from its first to its last record out of limits, with its worst value.
    EXPECT_EQ(said[0], "TQ3 CRITICAL - Battery Voltage 3200 mV below Battery Crit Volt 3300 mV "
                       "at 2026-03-01T00:03:00Z; 2 excursions from 2026-03-01T00:00:00Z to "
                       "2026-03-02T00:00:00Z");
    EXPECT_EQ(said[1], "CRITICAL 2026-03-01T00:02:00Z to 2026-03-01T00:04:00Z Battery Voltage "
                       "3200 mV below Battery Crit Volt 3300 mV at 2026-03-01T00:03:00Z");
    EXPECT_EQ(said[2], "WARNING 2026-03-01T00:06:00Z to 2026-03-01T00:06:00Z Battery Voltage "
                       "3480 mV below Battery Safe Volt 3500 mV at 2026-03-01T00:06:00Z");
    // The thresholds in force at the range's start come from before it.
    EXPECT_EQ(check({"--from", "2026-03-01T00:05"}).status, CheckStatus::warning);
    EXPECT_EQ(check({"--from", "2026-03-01T00:07"}).status, CheckStatus::ok);
    EXPECT_EQ(check({"--from", "2026-03-02"}).status, CheckStatus::unknown);
}

#ifdef TQ3_TEST_POSTGRES
// One engine per build, PostgreSQL when TQ3_TEST_POSTGRES is defined and SQLite otherwise; the
// parameter names the test instances and chooses the SQLite-only branches above.
INSTANTIATE_TEST_SUITE_P(Postgres, Monitoring, ::testing::Values("postgres"),
                         [](const auto& param) { return param.param; });
#else
INSTANTIATE_TEST_SUITE_P(Sqlite, Monitoring, ::testing::Values("sqlite"),
                         [](const auto& param) { return param.param; });
#endif
