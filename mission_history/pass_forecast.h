#pragma once
// The satellite's passes over the station as its element set predicts them: read for the main
// window's next-pass line and for the history's predicted passes. No Qt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitoring/passes.h"
#include "orbit/pass_prediction.h"
#include "orbit/sgp4.h"

namespace tq3 {

// Where predictions come from: the satellite's element set file and the station's place.
struct ForecastPlace {
    std::filesystem::path elementSetFile;
    int noradId = 0;
    GroundStation station{};
};

// A satellite's orbit as read from its element set file.
struct ForecastOrbit {
    std::optional<Sgp4> orbit; // empty: problem says why
    std::string problem;       // "no element set for 12345: tq3-cli tle update"
};

// Reads the set of noradId from file (the only set of a file holding one).
ForecastOrbit readForecastOrbit(const std::filesystem::path& file, int noradId);

// What a prediction over the stretch an element set is trusted for found.
struct ForecastReading {
    std::vector<PredictedPass> passes; // time order
    std::string problem;               // why there are none: no set, a model failure
};

// The passes the set at place predicts from kStaleElementSetDays before its epoch to untilMs,
// no further than as long after the epoch: farther off, the times are not worth showing.
ForecastReading predictTrustedPasses(const ForecastPlace& place, std::int64_t untilMs);

// A line of the history's pass list: a heard pass, with the pass predicted for it when there is
// one, or a predicted pass nothing was heard in.
struct PassRow {
    std::optional<std::size_t> heard;       // index into the heard passes; none: missed
    std::optional<PredictedPass> predicted; // missed: the pass; heard: its prediction, if any
    std::int64_t startMs = 0;               // the heard pass's start, else the predicted AOS
    bool missed() const { return !heard; }
};

// Every heard pass (time order), and the predicted passes missed (comparePasses) that ended by
// nowMs and after the first reception (less the comparison's margin): before it the archive
// was not listening. In time order of startMs.
std::vector<PassRow> passRows(std::span<const Pass> heard, std::span<const PredictedPass> predicted,
                              std::int64_t nowMs);

// "2026-03-01 02:00:00-02:04:30", a line break, "10 frames, 2 sources, max 45°" for a heard
// pass; "missed, max 34°" for a missed one (in UTF-8).
std::string passRowCaption(const PassRow& row, std::span<const Pass> heard);

} // namespace tq3
