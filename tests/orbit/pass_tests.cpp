// Passes over a station: predicted ones beside the heard ones, the predictions' edges, and
// tq3-cli predict's refusals; the archive a real SQLite file in a temporary folder.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "archive/archive.h"
#include "decoding/date_time.h"
#include "monitoring/pass_comparison.h"
#include "orbit/pass_prediction.h"
#include "samples/generator/frame_synth.h"
#include "tests/temp_dir.h"

using namespace tq3;
using tq3::test::TempDir;

namespace {
// kMinute is one minute in milliseconds, the unit of every instant in these tests.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDec14 = 1797206400000; // 2026-12-14 00:00:00 UTC
// The archive test passes the same latitude, longitude and altitude on the command line (52.52,
// 13.405, 34), so the CLI's passes there match those computed here.
const GroundStation kBerlin{52.52, 13.405, 34};

struct CliResult {
    int status;
    std::string out, err;
};
// runCli runs against string streams, and the exit status and both captured outputs are returned
// for assertions.
CliResult cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

// A trailing '\r' is dropped from each line, so output with CRLF endings compares equal to plain
// text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    return out;
}

std::string sampleText() {
    std::ifstream in(TQ3_SAMPLE_TLE, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line of an element set with its checksum.
std::string checked(std::string line) {
    // Each digit adds its value, '-' adds 1, and anything else adds nothing; the sum modulo 10 is
    // appended. For example, "2 -05" gives 2 + 1 + 0 + 5 = 8 and becomes "2 -058". Callers pass 68
    // columns and get 69 back.
    int sum = 0;
    for (const char c : line)
        sum += c >= '0' && c <= '9' ? c - '0' : c == '-';
    return line + std::to_string(sum % 10);
}

// A refused set throws with the reason, so a test that calls this fails with that text instead of
// dereferencing an empty optional.
Sgp4 sampleOrbit() {
    const ElementSetFile file = readTwoLineElements(sampleText());
    std::string error;
    const auto orbit = Sgp4::create(file.sets.at(0), error);
    if (!orbit) throw std::runtime_error(error);
    return *orbit;
}

// Minutes count from kDec14. The max-elevation instant is the midpoint rounded down to a whole
// minute: 160 and 172 give 166.
PredictedPass predicted(std::int64_t aosMinute, std::int64_t losMinute) {
    return {kDec14 + aosMinute * kMinute,
            kDec14 + losMinute * kMinute,
            kDec14 + (aosMinute + losMinute) / 2 * kMinute,
            40.0,
            10.0,
            200.0};
}
// Every reception comes from the single source "north:8001", the same one the archive test stores.
Pass heard(std::int64_t firstMs, std::int64_t lastMs, int frames) {
    return {firstMs, lastMs, frames, 0, frames, {"north:8001"}, {}};
}
} // namespace

// Each predicted pass heard or missed, receptions outside all of them unpredicted; a heard
// pass goes to the predicted one it overlaps most, a little before AOS still counts.
TEST(PassComparison, predictedPassesAreHeardOrMissedAndTheRestUnpredicted) {
    using Kind = ComparedPass::Kind;
    // The predicted passes run from minute 60 to 70, 160 to 172, and 260 to 268.
    const std::vector<PredictedPass> passes{predicted(60, 70), predicted(160, 172),
                                            predicted(260, 268)};
    struct Case {
        const char* what;
        std::vector<Pass> heard;
        std::vector<Kind> kinds; // in time order
        std::vector<int> frames; // of each line
    };
    // Fractional minutes become instants, so 59.5 falls 30 s before the first AOS.
    const auto at = [](double minute) {
        return kDec14 + static_cast<std::int64_t>(minute * kMinute);
    };
    // The 161-163 and 170-171 pieces both overlap the 160-172 pass and sum to 5 frames. The
    // 257-258 reception ends before 260, so it overlaps nothing and stays unpredicted. It is
    // listed before the third pass because it starts earlier.
    const std::vector<Case> cases{
        {"nothing heard", {}, {Kind::missed, Kind::missed, Kind::missed}, {0, 0, 0}},
        {"first heard, from 30 s before AOS",
         {heard(at(59.5), at(69), 12)},
         {Kind::heard, Kind::missed, Kind::missed},
         {12, 0, 0}},
        {"two pieces of the second pass taken as one, and frames between passes",
         {heard(at(161), at(163), 3), heard(at(170), at(171), 2), heard(at(200), at(205), 4)},
         {Kind::missed, Kind::heard, Kind::unpredicted, Kind::missed},
         {0, 5, 4, 0}},
        {"heard two minutes early: a wrong clock",
         {heard(at(257), at(258), 4)},
         {Kind::missed, Kind::missed, Kind::unpredicted, Kind::missed},
         {0, 0, 4, 0}},
        {"before all and after all",
         {heard(at(1), at(2), 1), heard(at(300), at(301), 1)},
         {Kind::unpredicted, Kind::missed, Kind::missed, Kind::missed, Kind::unpredicted},
         {1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<ComparedPass> compared = comparePasses(passes, c.heard);
        std::vector<Kind> kinds;
        std::vector<int> frames;
        for (const ComparedPass& pass : compared) {
            kinds.push_back(pass.kind);
            // A missed pass has no heard part and counts 0 frames.
            frames.push_back(pass.heard ? pass.heard->type1Frames : 0);
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
        EXPECT_EQ(frames, c.frames) << c.what;
        // Output must be ordered by start time, which the expected kinds lists rely on.
        for (std::size_t i = 1; i < compared.size(); ++i)
            EXPECT_LE(compared[i - 1].startMs(), compared[i].startMs()) << c.what;
    }
}

// A pass under way at either end of the period is given whole, from its AOS to its LOS, and
// each pass is whole whichever period finds it.
TEST(PassPrediction, passUnderWayAtEitherEndIsGivenWhole) {
    const Sgp4 orbit = sampleOrbit();
    std::vector<PredictedPass> day, edge;
    std::string error;
    // This is a whole day from kDec14 with a minimum elevation of 0, the reference list for the
    // narrower periods below.
    ASSERT_TRUE(predictPasses(orbit, kBerlin, kDec14, kDec14 + 24 * 60 * kMinute, 0, day, error))
        << error;
    ASSERT_GE(day.size(), 4u);
    // The second period starts inside the third pass and ends inside the fourth, so it cuts both
    // of them.
    const PredictedPass& pass = day[2];
    const std::int64_t middle = (pass.aosMs + pass.losMs) / 2;
    // From the middle of one pass to the middle of the next one.
    ASSERT_TRUE(
        predictPasses(orbit, kBerlin, middle, (day[3].aosMs + day[3].losMs) / 2, 0, edge, error))
        << error;
    // Exactly these two passes must come back, each extended past the period's edge.
    ASSERT_EQ(edge.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // AOS and LOS agree with the whole-day search to within 20 ms, so they are found from the
        // orbit and not from the period's bounds.
        EXPECT_LE(std::abs(edge[i].aosMs - day[2 + i].aosMs), 20) << i;
        EXPECT_LE(std::abs(edge[i].losMs - day[2 + i].losMs), 20) << i;
        EXPECT_NEAR(edge[i].maxElevationDeg, day[2 + i].maxElevationDeg, 0.01) << i;
        EXPECT_LT(edge[i].aosMs, edge[i].maxElevationMs);
        EXPECT_LT(edge[i].maxElevationMs, edge[i].losMs);
    }
    // A higher minimum gives the same passes shorter, and none that stay under it.
    std::vector<PredictedPass> high;
    ASSERT_TRUE(predictPasses(orbit, kBerlin, kDec14, kDec14 + 24 * 60 * kMinute, 20, high, error));
    std::size_t over20 = 0;
    for (const PredictedPass& p : day)
        over20 += p.maxElevationDeg >= 20 ? 1 : 0;
    // The counts must be equal: every pass whose peak reaches 20 degrees appears at the higher
    // minimum, and no other pass does.
    EXPECT_EQ(high.size(), over20);
    for (const PredictedPass& p : high)
        EXPECT_GE(p.maxElevationDeg, 20);
}

// Bad arguments are usage faults (2); a missing, empty or unusable element set fails (1),
// each said in one line.
TEST(PredictCommand, refusesBadInputSayingWhy) {
    TempDir dir;
    const std::string sample = TQ3_SAMPLE_TLE;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
        return dir.file(name);
    };
    // A mean motion of 1.0027 revolutions a day gives about 1436 minutes per revolution, past the
    // deep-space limit. checked() appends each line's checksum.
    const std::string deepSpace = write(
        "geo.tle",
        checked("1 40100U 26001A   26347.50000000  .00000000  00000-0  00000-0 0  999") + "\n" +
            checked("2 40100   0.0500 100.0000 0002000  90.0000 270.0000  1.00270000 1234") + "\n");
    // The sample set again under another number: two sets in one file.
    const TwoLineElements set = readTwoLineElements(sampleText()).sets.at(0);
    // Index 2, five characters, is columns 3-7, the catalogue number on both lines. The old
    // checksum in column 69 is cut before a new one is appended.
    const auto renumbered = [](std::string line) {
        return checked(line.replace(2, 5, "40200").substr(0, 68));
    };
    // The file holds two satellites, so predict cannot pick one without --norad.
    const std::string two = write("two.tle", sampleText() + renumbered(set.line1) + "\n" +
                                                 renumbered(set.line2) + "\n");
    const std::string garbage = write("garbage.tle", "no orbit here\n");
    // This is the same file as sample. Only the --from of the run below makes it old.
    const std::string oldSet = sample;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const std::vector<std::string> place{"--latitude", "52.5", "--longitude", "13.4"};
    const auto with = [&](std::vector<std::string> more) {
        // An empty config file is used, written below before any run. The place comes next, then
        // each case's own arguments.
        std::vector<std::string> args{"predict", "--config", dir.file("none.conf")};
        args.insert(args.end(), place.begin(), place.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    std::ofstream(dir.file("none.conf")) << "";
    // The first case leaves out the place entirely. 95 lies beyond the 90 degrees a latitude can
    // have. Refusals of arguments exit with 2, refusals of the element set with 1.
    const std::vector<Case> cases{
        {{"predict", "--config", dir.file("none.conf"), "--tle", sample},
         2,
         "--latitude and --longitude"},
        {with({"--latitude", "95", "--tle", sample}), 2, "--latitude takes"},
        {with({"--tle", sample, "--hours", "0"}), 2, "--hours takes"},
        {with({"--tle", sample, "--min-elevation", "90"}), 2, "--min-elevation takes"},
        {with({"--tle", sample, "--from", "yesterday"}), 2, "--from takes"},
        {with({"--tle", sample, "extra"}), 2, "predict reads no input files"},
        {with({}), 2, "--norad"},
        {with({"--tle", dir.file("missing.tle")}), 1, "missing.tle: no element set there"},
        {with({"--tle", garbage}), 1, "garbage.tle: no element set"},
        {with({"--tle", deepSpace}), 1, "deep-space orbit"},
        {with({"--tle", two}), 1, "2 element sets: --norad names the one"},
        {with({"--tle", sample, "--norad", "12345"}), 1, "no element set of NORAD 12345"},
        {with({"--tle", sample, "-o", dir.file("file/under/a/file.csv"), "--from", "2026-12-14"}),
         1, "file.csv"},
    };
    // This is written after the cases are built but before any run. Because "file" is a regular
    // file, the folder for file/under/a/file.csv cannot exist, so the last case fails naming
    // file.csv.
    std::ofstream(dir.file("file")) << "a regular file";
    for (const Case& c : cases) {
        const CliResult run = cli(c.args);
        std::string shown;
        for (const auto& arg : c.args)
            shown += arg + " ";
        EXPECT_EQ(run.status, c.status) << shown << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << shown << run.err;
        // A refusal writes nothing to standard output; its one line goes to err.
        EXPECT_EQ(run.out, "") << shown;
    }
    // An element set far from the period is used, and said to be old.
    const CliResult old = cli(with({"--tle", oldSet, "--from", "2027-02-01"}));
    // The old set still serves: the warning goes to err with status 0, and the CSV, header first,
    // goes to out.
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.err.find("days old"), std::string::npos) << old.err;
    EXPECT_EQ(lines(old.out).at(0),
              "aos;los;max_elevation_time;max_elevation;aos_azimuth;los_azimuth");
}

// archive passes --tle: the frames of an archive made at chosen instants, two predicted passes
// heard, one missed, frames between passes unpredicted; without --tle the log is as before.
TEST(ArchivePasses, listsPredictedPassesHeardAndMissedBesideUnpredictedReceptions) {
    TempDir dir;
    const Sgp4 orbit = sampleOrbit();
    std::vector<PredictedPass> passes;
    std::string error;
    // These are the predictions for the same place over the 16 hours that the CLI run below asks
    // for.
    ASSERT_TRUE(
        predictPasses(orbit, kBerlin, kDec14, kDec14 + 16 * 60 * kMinute, 0, passes, error));
    ASSERT_GE(passes.size(), 3u);
    const std::string db = dir.file("archive.sqlite");
    {
        // The archive is scoped to the braces and destroyed at the closing one, before the CLI
        // opens the same database file.
        auto archive = openArchive(db, error);
        ASSERT_TRUE(archive) << error;
        std::vector<ArchiveFrame> frames;
        int index = 0;
        // Each frame gets the next index; 1797206400 equals kDec14 / 1000. The frame's time is
        // stored as both text and milliseconds.
        const auto add = [&](std::int64_t instantMs) {
            const auto frame =
                synth::type1Frame(1797206400u + static_cast<std::uint32_t>(index), index);
            ++index;
            frames.push_back({frame, millisecondTimeText(instantMs), "north:8001", instantMs});
        };
        // The first pass heard from AOS to LOS, every 20 s; the second missed; the third heard
        // in its middle; three frames 40 minutes after the first pass, outside every pass.
        for (std::int64_t t = passes[0].aosMs + 5000; t < passes[0].losMs; t += 20'000)
            add(t);
        // Three frames are added at LOS + 40 minutes, then 30 s and 60 s later.
        for (int i = 0; i < 3; ++i)
            add(passes[0].losMs + 40 * kMinute + i * 30'000);
        // Two frames mark the third pass, at its highest point and 30 s after it.
        add(passes[2].maxElevationMs);
        add(passes[2].maxElevationMs + 30'000);
        const AddResult result = archive->add(frames);
        ASSERT_TRUE(result.error.empty()) << result.error;
    }
    const std::vector<std::string> base{"archive", "passes",   "--db",
                                        db,        "--config", dir.file("none.conf")};
    std::ofstream(dir.file("none.conf")) << "";
    const CliResult before = cli(base);
    ASSERT_EQ(before.status, 0) << before.err;
    // Without --tle there are four lines: the header and three groups of receptions (the first
    // pass, the three later frames, and the third pass's two frames).
    ASSERT_EQ(lines(before.out).size(), 4u) << before.out; // header and three heard passes
    EXPECT_TRUE(before.out.starts_with("start;end;"));

    std::vector<std::string> args = base;
    for (const char* more :
         {"--tle", TQ3_SAMPLE_TLE, "--latitude", "52.52", "--longitude", "13.405", "--altitude",
          "34", "--from", "2026-12-14", "--to", "2026-12-14T16:00Z"})
        args.emplace_back(more);
    const CliResult run = cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> got = lines(run.out);
    // The output has the header, one line per predicted pass, and one unpredicted line.
    ASSERT_EQ(got.size(), 1 + passes.size() + 1) << run.out;
    EXPECT_EQ(got[0], "prediction;aos;los;max_elevation;start;end;duration_s;type1_frames;"
                      "type2_frames;receptions;sources;Battery Voltage lowest;"
                      "Battery Voltage highest;");
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ';');)
            out.push_back(field);
        return out;
    };
    // Values are rounded to the nearest whole second, so 1234567 ms becomes 1235000. Predicted AOS
    // and LOS are shown at whole seconds, while the start field keeps the frame's own instant.
    const auto second = [](std::int64_t ms) { return isoUtcText((ms + 500) / 1000 * 1000); };
    // This is the ceiling of (LOS - AOS - 5000) / 20000, the count the loop added. For a 600000 ms
    // pass, t runs 5000, 25000 … 585000, which is 30 frames, and (595000 + 19999) / 20000 = 30.
    const int firstFrames =
        static_cast<int>((passes[0].losMs - passes[0].aosMs - 5000 + 19'999) / 20'000);
    // Field indices follow the header: 0 prediction, 1 aos, 2 los, 3 max_elevation, 4 start, 7
    // type1_frames, 10 sources.
    const std::vector<std::string> heardFirst = fields(got[1]);
    EXPECT_EQ(heardFirst.at(0), "heard");
    EXPECT_EQ(heardFirst.at(1), second(passes[0].aosMs));
    EXPECT_EQ(heardFirst.at(2), second(passes[0].losMs));
    EXPECT_EQ(heardFirst.at(4), isoUtcText(passes[0].aosMs + 5000));
    EXPECT_EQ(heardFirst.at(7), std::to_string(firstFrames));
    EXPECT_EQ(heardFirst.at(10), "north:8001");
    // The three later frames fall before the second pass's AOS, so their row comes second. The
    // prediction columns of that row are empty.
    const std::vector<std::string> unpredicted = fields(got[2]);
    EXPECT_EQ(unpredicted.at(0), "unpredicted");
    EXPECT_EQ(unpredicted.at(1), "");
    EXPECT_EQ(unpredicted.at(4), isoUtcText(passes[0].losMs + 40 * kMinute));
    EXPECT_EQ(unpredicted.at(7), "3");
    // A missed pass has no start and zero frames.
    const std::vector<std::string> missed = fields(got[3]);
    EXPECT_EQ(missed.at(0), "missed");
    EXPECT_EQ(missed.at(1), second(passes[1].aosMs));
    EXPECT_EQ(missed.at(4), "");
    EXPECT_EQ(missed.at(7), "0");
    const std::vector<std::string> heardThird = fields(got[4]);
    EXPECT_EQ(heardThird.at(0), "heard");
    // The maximum elevation is printed with one decimal.
    EXPECT_EQ(heardThird.at(3), [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", passes[2].maxElevationDeg);
        return std::string(text);
    }());
    EXPECT_EQ(heardThird.at(7), "2");
    // Every predicted pass after the third got no frames and is listed as missed.
    for (std::size_t i = 5; i < got.size(); ++i)
        EXPECT_EQ(fields(got[i]).at(0), "missed") << got[i];

    // The place without --tle is a usage fault.
    std::vector<std::string> placeOnly = base;
    // A place given without --tle is refused as a usage fault with status 2.
    placeOnly.insert(placeOnly.end(), {"--latitude", "52.52"});
    const CliResult refused = cli(placeOnly);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--latitude goes with --tle"), std::string::npos) << refused.err;
}
