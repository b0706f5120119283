/*
 * Turns a satellite's element set file into an SGP4 orbit and predicted passes, and merges those
 * predictions with the passes actually heard into the history's rows and captions.
 * readForecastOrbit is the only place the file is read, and predictTrustedPasses builds on it,
 * predicting only over the stretch around the epoch that the set is trusted for. passRows pairs
 * heard passes with predictions through comparePasses and adds the missed ones. passRowCaption
 * renders a row, and relies on every missed row carrying its prediction.
 */
#include "mission_history/pass_forecast.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "mission_history/history_limits.h"
#include "monitoring/pass_comparison.h"
#include "orbit/two_line_elements.h"

namespace tq3 {

ForecastOrbit readForecastOrbit(const std::filesystem::path& file, int noradId) {
    ForecastOrbit result;
    const std::string update = "tq3-cli tle update";
    std::error_code missing;
    if (!std::filesystem::is_regular_file(file, missing)) {
        result.problem = "no element set for " + std::to_string(noradId) + ": " + update;
        return result;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A read error other than reaching the end of the file means the text may be incomplete, so it
    // is reported rather than parsed.
    if (!in && !in.eof()) {
        result.problem = "element set " + file.string() + " could not be read";
        return result;
    }
    const ElementSetFile sets = readTwoLineElements(text.str());
    const TwoLineElements* elements = elementSetOf(sets, noradId);
    // A file holding exactly one set is used whatever number that set carries; a file with two or
    // more sets needs an exact match.
    if (!elements && sets.sets.size() == 1) elements = &sets.sets.front();
    if (!elements) {
        result.problem = "no element set for " + std::to_string(noradId) + " in " + file.string() +
                         ": " + update;
        return result;
    }
    std::string error;
    result.orbit = Sgp4::create(*elements, error);
    if (!result.orbit) result.problem = "element set of " + std::to_string(noradId) + ": " + error;
    return result;
}

ForecastReading predictTrustedPasses(const ForecastPlace& place, std::int64_t untilMs) {
    ForecastReading reading;
    const ForecastOrbit orbit = readForecastOrbit(place.elementSetFile, place.noradId);
    if (!orbit.orbit) {
        reading.problem = orbit.problem;
        return reading;
    }
    // The trusted stretch in ms, taken on each side of the epoch; a 10-day constant gives 10 ×
    // 86,400,000 = 864,000,000 ms.
    const std::int64_t trusted = static_cast<std::int64_t>(kStaleElementSetDays * 24 * 3600 * 1000);
    const std::int64_t epoch = orbit.orbit->elements().epochMs;
    const std::int64_t toMs = std::min(untilMs, epoch + trusted);
    // A window that ends before the trusted stretch begins gives no passes and no problem: nothing
    // failed, the times asked for are just too far from the epoch.
    if (toMs <= epoch - trusted) return reading;
    // On a failed prediction any partial passes are dropped, so the problem alone explains the
    // empty reading.
    if (!predictPasses(*orbit.orbit, place.station, epoch - trusted, toMs, 0.0, reading.passes,
                       reading.problem))
        reading.passes.clear();
    return reading;
}

std::vector<PassRow> passRows(std::span<const Pass> heard, std::span<const PredictedPass> predicted,
                              std::int64_t nowMs) {
    std::vector<PassRow> rows;
    for (std::size_t i = 0; i < heard.size(); ++i)
        rows.push_back({i, std::nullopt, heard[i].startMs});
    // With nothing heard there is no first reception to count listening from, so no predicted pass
    // is called missed.
    if (heard.empty()) return rows;
    // Passes still to come or under way are not missed yet; those before the first reception
    // were never listened for.
    const std::int64_t listening = heard.front().startMs - kPredictedPassMarginMs;
    std::vector<PredictedPass> judged;
    for (const PredictedPass& pass : predicted)
        if (pass.losMs <= nowMs && pass.losMs >= listening) judged.push_back(pass);
    for (const ComparedPass& compared : comparePasses(judged, heard)) {
        if (compared.kind == ComparedPass::Kind::missed) {
            rows.push_back({std::nullopt, compared.predicted, compared.predicted->aosMs});
            continue;
        }
        if (compared.kind != ComparedPass::Kind::heard) continue;
        // The heard passes the compared one joins take its prediction.
        for (PassRow& row : rows)
            if (row.heard && heard[*row.heard].startMs >= compared.heard->startMs &&
                heard[*row.heard].endMs <= compared.heard->endMs)
                row.predicted = compared.predicted;
    }
    // The sort is stable, so a heard row and a missed row with the same start keep the heard one
    // first, since heard rows were pushed first.
    std::ranges::stable_sort(rows, {}, &PassRow::startMs);
    return rows;
}

std::string passRowCaption(const PassRow& row, std::span<const Pass> heard) {
    const auto maxText = [](const PredictedPass& pass) {
        // Rounds to whole degrees: 34.6 gives "max 35°".
        return "max " + std::to_string(std::lround(pass.maxElevationDeg)) + "\u00B0";
    };
    if (row.heard) {
        std::string caption = passCaption(heard[*row.heard]);
        if (row.predicted) caption += ", " + maxText(*row.predicted);
        return caption;
    }
    Pass span;
    span.startMs = row.predicted->aosMs;
    span.endMs = row.predicted->losMs;
    std::string caption = passCaption(span);
    // Cuts after the last line break, keeping the time line and dropping the frame counts, which a
    // pass with no reception has none of.
    caption.erase(caption.rfind('\n') + 1);
    return caption + "missed, " + maxText(*row.predicted);
}

} // namespace tq3
