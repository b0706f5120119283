#pragma once
// Predicted passes beside the heard ones: each predicted pass heard or missed, and what was
// heard outside every predicted pass (a wrong element set or a wrong clock).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitoring/passes.h"
#include "orbit/pass_prediction.h"

namespace tq3 {

// Receptions this long before AOS or after LOS still belong to the predicted pass: a station
// clock a little off, or an element set a few days old.
inline constexpr std::int64_t kPredictedPassMarginMs = 60'000;

struct ComparedPass {
    enum class Kind { heard, missed, unpredicted };
    Kind kind = Kind::missed;
    std::optional<PredictedPass> predicted; // heard and missed
    // heard: what was heard within the predicted pass and its margins (several heard passes
    // there are taken as one); unpredicted: a heard pass outside every predicted one.
    std::optional<Pass> heard;
    // The instant the line is ordered by: the predicted AOS, else the first reception.
    std::int64_t startMs() const { return predicted ? predicted->aosMs : heard->startMs; }
};

// The stretches of time [first, second] each predicted pass covers with its margins, in time
// order, joined where they overlap. Heard passes found within each stretch and within each
// gap between them (findPasses) never straddle a predicted pass's edge.
std::vector<std::pair<std::int64_t, std::int64_t>>
predictedStretches(std::span<const PredictedPass> predicted, std::int64_t marginMs);

// Sets predicted passes (time order) beside heard ones (time order): a heard pass belongs to
// the predicted pass it overlaps most within marginMs; a predicted pass none belongs to is
// missed; a heard pass that overlaps none is unpredicted. The result is in time order
// (startMs).
std::vector<ComparedPass> comparePasses(std::span<const PredictedPass> predicted,
                                        std::span<const Pass> heard,
                                        std::int64_t marginMs = kPredictedPassMarginMs);

// The comparison as CSV: today's pass log (passesCsvText) with four columns before it:
// prediction (heard, missed, unpredicted), the predicted AOS and LOS (UTC, ISO 8601) and the
// highest predicted elevation in degrees (one decimal); a missed pass has no reception.
std::string comparedPassesCsvText(std::span<const ComparedPass> passes,
                                  std::span<const int> channels);

// The predicted passes as CSV: AOS, LOS, the instant and value of the highest elevation, the
// azimuths at AOS and LOS; times UTC ISO 8601 to the second, degrees with one decimal, fields
// separated by ";", lines ended by CR LF as in the pass log.
std::string predictedPassesCsvText(std::span<const PredictedPass> passes);

} // namespace tq3
