// Prints SGP4 states for the comparison with the reference model: reads the element sets of
// the file named first, then lines "NORAD MINUTES" from standard input, and answers each with
// "NORAD MINUTES x y z vx vy vz" (km, km/s), "NORAD MINUTES error TEXT" where the model breaks
// down, or "NORAD MINUTES refused TEXT" where the set cannot be propagated at all.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "orbit/sgp4.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orbit_states FILE.tle < requests\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cerr << "orbit_states: cannot read " << argv[1] << '\n';
        return 1;
    }
    const tq3::ElementSetFile file = tq3::readTwoLineElements(text.str());
    for (const tq3::ElementSetProblem& problem : file.problems)
        std::cerr << argv[1] << ": " << problem.message << '\n';
    int norad = 0;
    double minutes = 0;
    while (std::cin >> norad >> minutes) {
        std::printf("%d %.8f ", norad, minutes);
        const tq3::TwoLineElements* set = tq3::elementSetOf(file, norad);
        std::string error;
        const std::optional<tq3::Sgp4> orbit = set ? tq3::Sgp4::create(*set, error) : std::nullopt;
        tq3::TemeState state{};
        if (!set)
            std::printf("refused no element set\n");
        else if (!orbit)
            std::printf("refused %s\n", error.c_str());
        else if (!orbit->at(minutes, state, error))
            std::printf("error %s\n", error.c_str());
        else
            std::printf("%.9f %.9f %.9f %.12f %.12f %.12f\n", state.position[0], state.position[1],
                        state.position[2], state.velocity[0], state.velocity[1], state.velocity[2]);
    }
    return 0;
}
