#pragma once
// Passes of a satellite over a ground station, predicted from its orbit.

#include <cstdint>
#include <string>
#include <vector>

#include "orbit/sgp4.h"

namespace tq3 {

struct GroundStation {
    double latitudeDeg;  // geodetic, north positive
    double longitudeDeg; // east positive
    double altitudeM;    // above the WGS-84 ellipsoid
};

struct LookAngles {
    double azimuthDeg;   // 0..360 from north through east
    double elevationDeg; // above the horizon
    double rangeKm;
};

// Where the satellite in state (at utcMs) is seen from station.
LookAngles lookAngles(const TemeState& state, std::int64_t utcMs, const GroundStation& station);

struct PredictedPass {
    std::int64_t aosMs;          // elevation rises through the minimum, UTC ms
    std::int64_t losMs;          // elevation falls through it
    std::int64_t maxElevationMs; // the highest elevation's instant
    double maxElevationDeg;
    double aosAzimuthDeg;
    double losAzimuthDeg;
};

// The passes with any part in [fromMs, toMs], in time order; a pass under way at fromMs or
// still on at toMs is given whole. False and error when the model fails in the period.
bool predictPasses(const Sgp4& orbit, const GroundStation& station, std::int64_t fromMs,
                   std::int64_t toMs, double minElevationDeg, std::vector<PredictedPass>& passes,
                   std::string& error);

} // namespace tq3
