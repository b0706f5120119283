/*
 * Loads a satellite's orbit from an element set file and writes its predicted passes over a ground
 * station as CSV. readOrbit reads the whole file and reports each parse problem. It picks one set
 * (the --norad id, else the file's only set), builds the SGP4 model from it and warns about the
 * set's age. runPredict hands that model, the station and the time window to predictPasses, then
 * passes the CSV text to writeWhole. Each failure is reported on err and gives an empty result or
 * exit status 1.
 */
#include "app/cli_predict.h"

#include <fstream>
#include <ostream>
#include <sstream>

#include "app/cli_archive.h"
#include "monitoring/pass_comparison.h"
#include "orbit/pass_prediction.h"

namespace tq3 {

std::optional<Sgp4> readOrbit(const CliOptions& options, std::int64_t fromMs, std::int64_t toMs,
                              std::ostream& err) {
    const std::string& path = options.tlePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The hint about fetching the set is added only when a NORAD id was given.
        err << "tq3-cli: " << path << ": no element set there"
            << (options.noradId.empty() ? "" : " (tq3-cli tle update fetches it)") << '\n';
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only a hard read error on the file is fatal here; an empty file goes on and ends below as
    // "no element set".
    if (in.bad()) {
        err << "tq3-cli: " << path << ": could not be read\n";
        return std::nullopt;
    }
    const ElementSetFile file = readTwoLineElements(text.str());
    // Parse problems are reported but are not fatal: a usable set beside them is still taken.
    for (const ElementSetProblem& problem : file.problems)
        err << "tq3-cli: " << path << ": " << problem.message << '\n';
    const TwoLineElements* elements = nullptr;
    if (!options.noradId.empty()) {
        // With an id, the file may hold many sets; a missing id is fatal even when other sets are
        // present.
        elements = elementSetOf(file, std::stoi(options.noradId));
        if (!elements) {
            err << "tq3-cli: " << path << ": no element set of NORAD " << options.noradId << '\n';
            return std::nullopt;
        }
    } else if (file.sets.size() == 1) {
        elements = &file.sets.front();
    } else {
        // For example, three sets and no --norad gives "3 element sets: --norad names the one",
        // and an empty file gives "no element set".
        err << "tq3-cli: " << path << ": "
            << (file.sets.empty()
                    ? std::string("no element set")
                    : std::to_string(file.sets.size()) + " element sets: --norad names the one")
            << '\n';
        return std::nullopt;
    }
    std::string error;
    std::optional<Sgp4> orbit = Sgp4::create(*elements, error);
    if (!orbit) {
        err << "tq3-cli: " << path << ": " << error << '\n';
        return std::nullopt;
    }
    // The end of the period farther from the epoch says how old the set is there.
    const std::int64_t epoch = elements->epochMs;
    // Example: with the epoch at day 10 and a window from day 8 to day 15, |8−10| = 2 is less than
    // |15−10| = 5, so toMs is chosen and the age is judged 5 days out.
    const std::int64_t farther =
        std::abs(static_cast<double>(fromMs - epoch)) > std::abs(static_cast<double>(toMs - epoch))
            ? fromMs
            : toMs;
    // A warning is only reported; the orbit is still returned and the prediction goes ahead.
    if (const std::string warning = elementSetAgeWarning(*elements, farther); !warning.empty())
        err << "tq3-cli: " << warning << '\n';
    return orbit;
}

int runPredict(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const std::optional<Sgp4> orbit = readOrbit(options, options.fromMs, options.toMs, err);
    if (!orbit) return 1;
    std::vector<PredictedPass> passes;
    std::string error;
    const GroundStation station{options.latitudeDeg, options.longitudeDeg, options.altitudeM};
    if (!predictPasses(*orbit, station, options.fromMs, options.toMs, options.minElevationDeg,
                       passes, error)) {
        err << "tq3-cli: " << options.tlePath << ": " << error << '\n';
        return 1;
    }
    return writeWhole(predictedPassesCsvText(passes), options.outputPath, out, err);
}

} // namespace tq3
