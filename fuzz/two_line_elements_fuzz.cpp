// Any bytes as an element set file: the reader never crashes, every problem names a line of the
// text, every set it reads has two whole lines, and the model either gives finite states for
// it or says why not.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "orbit/sgp4.h"

namespace {

bool finite(const tq3::TemeState& state) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(state.position[i]) || !std::isfinite(state.velocity[i])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tq3::ElementSetFile file = tq3::readTwoLineElements(text);
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const tq3::ElementSetProblem& problem : file.problems)
        if (problem.line < 1 || problem.line > lines || problem.message.empty()) std::abort();
    for (const tq3::TwoLineElements& set : file.sets) {
        if (set.line1.size() != 69 || set.line2.size() != 69) std::abort();
        if (tq3::elementSetOf(file, set.noradId) == nullptr) std::abort();
        std::string error;
        const std::optional<tq3::Sgp4> orbit = tq3::Sgp4::create(set, error);
        if (!orbit && error.empty()) std::abort();
        if (!orbit) continue;
        for (const double minutes : {0.0, -4320.0, 90.0, 4320.0, 1e6}) {
            tq3::TemeState state{};
            error.clear();
            if (orbit->at(minutes, state, error) ? !finite(state) : error.empty()) std::abort();
        }
        (void)tq3::elementSetAgeWarning(set, 0);
    }
    return 0;
}
