#pragma once
// SGP4: positions and velocities of a near-earth satellite from its mean elements.

#include <cstdint>
#include <optional>
#include <string>

#include "orbit/two_line_elements.h"

namespace tq3 {

// A state in the true-equator, mean-equinox frame of the model.
struct TemeState {
    double position[3]; // km
    double velocity[3]; // km/s
};

class Sgp4 {
public:
    // The propagator for elements; nothing and error when the set cannot be propagated (a
    // deep-space period of 225 minutes or more, an eccentricity out of range ...).
    static std::optional<Sgp4> create(const TwoLineElements& elements, std::string& error);

    // The state minutesSinceEpoch after (before, when negative) the epoch; false and error when
    // the model breaks down there (a decayed orbit).
    bool at(double minutesSinceEpoch, TemeState& state, std::string& error) const;
    // The state at a UTC instant.
    bool atInstant(std::int64_t utcMs, TemeState& state, std::string& error) const;

    const TwoLineElements& elements() const { return m_elements; }

private:
    explicit Sgp4(const TwoLineElements& elements) : m_elements(elements) {}
    TwoLineElements m_elements;
    // The model's constants, set by create(): mean elements at epoch (radians, radians per
    // minute, earth radii) and the secular and drag coefficients derived from them.
    struct Model {
        double epochMs; // the epoch to the fraction of a millisecond the set prints
        double bstar, eccentricity, inclination, raan, argumentOfPerigee, meanAnomaly;
        double meanMotion; // the un-Kozai'd (Brouwer) mean motion
        double semiMajorAxis;
        bool simple; // perigee under 220 km: the drag terms of higher order are left out
        double aycof, con41, cc1, cc4, cc5, d2, d3, d4, delmo, eta, argpdot, omgcof, sinmao;
        double t2cof, t3cof, t4cof, t5cof, x1mth2, x7thm1, mdot, nodedot, xlcof, xmcof, nodecf;
    } m_model{};
};

} // namespace tq3
