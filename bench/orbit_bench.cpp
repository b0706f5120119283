// Propagation speed of SGP4 on the satellite's sample element set: one state per step, as the
// pass finder asks for them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "orbit/sgp4.h"

namespace {

const char* const kSampleSet =
    "TQ-3\n"
    "1 99999U 22010A   26347.51234567  .00001234  00000-0  61234-4 0  9995\n"
    "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 15.13712345265019\n";

tq3::Sgp4 sampleOrbit() {
    std::string error;
    const tq3::ElementSetFile file = tq3::readTwoLineElements(kSampleSet);
    std::optional<tq3::Sgp4> orbit =
        file.sets.empty() ? std::nullopt : tq3::Sgp4::create(file.sets[0], error);
    if (!orbit) std::abort();
    return *orbit;
}

// States a minute apart over a day (1440 a round), from the epoch on.
void propagateDayByMinutes(benchmark::State& loop) {
    const tq3::Sgp4 orbit = sampleOrbit();
    tq3::TemeState state{};
    std::string error;
    for (auto _ : loop) {
        for (int minute = 0; minute < 1440; ++minute) {
            if (!orbit.at(minute, state, error)) std::abort();
            benchmark::DoNotOptimize(state);
        }
    }
    loop.SetItemsProcessed(loop.iterations() * 1440);
}
BENCHMARK(propagateDayByMinutes);

// Reading the set and making the model from it, as each prediction starts.
void readAndCreate(benchmark::State& loop) {
    for (auto _ : loop)
        benchmark::DoNotOptimize(sampleOrbit());
}
BENCHMARK(readAndCreate);

} // namespace

BENCHMARK_MAIN();
