// Passes over one station for 30 days: the satellite's own set, and a public-style file of
// 1,000 near-earth satellites made here (plausible orbits, valid checksums), read whole first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "orbit/pass_prediction.h"

namespace {
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kStart = 1797206400000; // 2026-12-14 00:00:00 UTC, near the sets' epochs
const tq3::GroundStation kStation{52.52, 13.405, 34};

std::string checked(const std::string& line) {
    int sum = 0;
    for (const char c : line)
        sum += c >= '0' && c <= '9' ? c - '0' : c == '-';
    return line + std::to_string(sum % 10);
}

// 1,000 satellites as a catalogue holds them: mostly low orbits of every inclination, some
// higher and some eccentric ones, all near-earth, epochs within the week before kStart.
std::string thousandSatellites() {
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string text;
    char line[80];
    for (int i = 0; i < 1000; ++i) {
        const int norad = 40000 + i;
        const double kind = unit(random);
        const double motion = kind < 0.7   ? 14.8 + 1.0 * unit(random) // 400-700 km
                              : kind < 0.9 ? 12.5 + 2.3 * unit(random) // up to 1,500 km
                                           : 6.6 + 5.9 * unit(random); // up to 218 minutes
        const double eccentricity = kind < 0.9 ? 0.02 * unit(random) : 0.25 * unit(random);
        const double inclination = kind < 0.5 ? 97.0 + 2.0 * unit(random) : 180.0 * unit(random);
        std::snprintf(line, sizeof line,
                      "1 %05dU 26001A   26%012.8f  .00000500  00000-0  20000-4 0  999", norad,
                      340.0 + 7.0 * unit(random));
        text += "SAT " + std::to_string(norad) + "\n" + checked(line) + "\n";
        std::snprintf(line, sizeof line, "2 %05d %8.4f %8.4f %07d %8.4f %8.4f %11.8f%5d", norad,
                      inclination, 360.0 * unit(random), static_cast<int>(eccentricity * 1e7),
                      360.0 * unit(random), 360.0 * unit(random), motion, 1000 + i);
        text += checked(line) + "\n";
    }
    return text;
}

std::vector<tq3::Sgp4> orbitsOf(const std::string& text) {
    std::vector<tq3::Sgp4> orbits;
    std::string error;
    for (const tq3::TwoLineElements& set : tq3::readTwoLineElements(text).sets)
        if (auto orbit = tq3::Sgp4::create(set, error)) orbits.push_back(*orbit);
    return orbits;
}

// The satellite's own set (samples/tq3.tle), 30 days.
void oneSatellite30Days(benchmark::State& loop) {
    std::ifstream in(TQ3_SAMPLE_TLE);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<tq3::Sgp4> orbits = orbitsOf(text.str());
    std::vector<tq3::PredictedPass> passes;
    std::string error;
    for (auto _ : loop) {
        if (!tq3::predictPasses(orbits.at(0), kStation, kStart, kStart + 30 * kDay, 0, passes,
                                error))
            loop.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(passes.data());
    }
    loop.counters["passes"] = static_cast<double>(passes.size());
}
BENCHMARK(oneSatellite30Days)->Unit(benchmark::kMillisecond);

// 1,000 satellites, 30 days each, one core.
void thousandSatellites30Days(benchmark::State& loop) {
    const std::string text = thousandSatellites();
    std::vector<tq3::PredictedPass> passes;
    std::string error;
    double found = 0, failed = 0, satellites = 0;
    for (auto _ : loop) {
        const std::vector<tq3::Sgp4> orbits = orbitsOf(text);
        satellites = static_cast<double>(orbits.size());
        found = failed = 0;
        for (const tq3::Sgp4& orbit : orbits) {
            if (tq3::predictPasses(orbit, kStation, kStart, kStart + 30 * kDay, 0, passes, error))
                found += static_cast<double>(passes.size());
            else
                ++failed; // decayed in the month: the model says so
        }
    }
    loop.counters["satellites"] = satellites;
    loop.counters["passes"] = found;
    loop.counters["decayed"] = failed;
}
BENCHMARK(thousandSatellites30Days)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

BENCHMARK_MAIN();
