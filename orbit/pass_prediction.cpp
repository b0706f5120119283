#include "orbit/pass_prediction.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tq3 {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kDegree = kPi / 180.0;
// WGS-84, the ellipsoid station positions are given on.
constexpr double kEquatorKm = 6378.137;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kEarthTurnRadPerS = 7.292115e-5;
constexpr double kMinutesMs = 60'000.0;

// Greenwich mean sidereal time (IAU 1982, as SGP4's own frame takes it), radians, of UTC ms.
double siderealAngle(double utcMs) {
    const double centuries = (utcMs / 86'400'000.0 + 2440587.5 - 2451545.0) / 36525.0;
    const double seconds = -6.2e-6 * centuries * centuries * centuries +
                           0.093104 * centuries * centuries +
                           (876600.0 * 3600.0 + 8640184.812866) * centuries + 67310.54841;
    double angle = std::fmod(seconds * kDegree / 240.0, 2.0 * kPi);
    if (angle < 0) angle += 2.0 * kPi;
    return angle;
}

// The station on the ellipsoid: its earth-fixed position and the sines and cosines of its
// latitude and longitude.
struct Site {
    double position[3];
    double sinLat, cosLat, sinLon, cosLon;
    explicit Site(const GroundStation& station) {
        sinLat = std::sin(station.latitudeDeg * kDegree);
        cosLat = std::cos(station.latitudeDeg * kDegree);
        sinLon = std::sin(station.longitudeDeg * kDegree);
        cosLon = std::cos(station.longitudeDeg * kDegree);
        const double e2 = kFlattening * (2.0 - kFlattening);
        const double n = kEquatorKm / std::sqrt(1.0 - e2 * sinLat * sinLat);
        const double h = station.altitudeM / 1000.0;
        position[0] = (n + h) * cosLat * cosLon;
        position[1] = (n + h) * cosLat * sinLon;
        position[2] = (n * (1.0 - e2) + h) * sinLat;
    }
    double radius() const {
        return std::sqrt(position[0] * position[0] + position[1] * position[1] +
                         position[2] * position[2]);
    }
};

// The satellite's earth-fixed position of its TEME one at utcMs (polar motion left out: far
// below what a pass's times need).
void earthFixed(const TemeState& state, double utcMs, double out[3]) {
    const double angle = siderealAngle(utcMs);
    const double c = std::cos(angle), s = std::sin(angle);
    out[0] = c * state.position[0] + s * state.position[1];
    out[1] = -s * state.position[0] + c * state.position[1];
    out[2] = state.position[2];
}

// South, east and up components of the range from the site to an earth-fixed position.
void topocentric(const Site& site, const double fixed[3], double& south, double& east, double& up,
                 double& range) {
    const double rx = fixed[0] - site.position[0];
    const double ry = fixed[1] - site.position[1];
    const double rz = fixed[2] - site.position[2];
    south = site.sinLat * site.cosLon * rx + site.sinLat * site.sinLon * ry - site.cosLat * rz;
    east = -site.sinLon * rx + site.cosLon * ry;
    up = site.cosLat * site.cosLon * rx + site.cosLat * site.sinLon * ry + site.sinLat * rz;
    range = std::sqrt(rx * rx + ry * ry + rz * rz);
}

LookAngles anglesOf(const Site& site, const double fixed[3]) {
    double south, east, up, range;
    topocentric(site, fixed, south, east, up, range);
    double azimuth = std::atan2(east, -south) / kDegree;
    if (azimuth < 0) azimuth += 360.0;
    return {azimuth, std::asin(std::clamp(up / range, -1.0, 1.0)) / kDegree, range};
}

// The pass search over one orbit: elevations at instants, and the geocentric angle between
// station and satellite, which bounds how soon the satellite can rise.
class Finder {
public:
    Finder(const Sgp4& orbit, const GroundStation& station, double minElevationDeg)
        : m_orbit(orbit), m_site(station), m_minElevation(minElevationDeg) {
        const TwoLineElements& elements = orbit.elements();
        const double e = std::clamp(elements.eccentricity, 0.0, 0.99);
        const double n = elements.meanMotion * 2.0 * kPi / 86'400.0; // rad/s
        const double a = std::cbrt(398600.8 / (n * n));              // km
        // The satellite's highest radius: the wider its horizon circle; a margin for the
        // drift of the mean elements over a month.
        const double apogee = a * (1.0 + e) + 100.0;
        const double stationRadius = m_site.radius();
        const double lowest = std::max(minElevationDeg, -89.0) * kDegree;
        m_horizonAngle = std::acos(std::clamp(stationRadius / apogee * std::cos(lowest), -1.0,
                                              1.0)) -
                         lowest + 2.0 * kDegree; // the ellipsoid's normal, the model's drift
        // The fastest the satellite sweeps past the ground: at perigee, against the turning
        // earth, with a margin.
        m_fastestRadPerS =
            1.2 * (n * (1.0 + e) * (1.0 + e) / std::pow(1.0 - e * e, 1.5) + kEarthTurnRadPerS);
        const double periodS = 86'400.0 / elements.meanMotion;
        m_zoneStepMs = std::clamp(periodS / 80.0, 10.0, 120.0) * 1000.0;
    }

    struct Sample {
        double ms;
        double elevation;
        double outside; // radians the satellite lies beyond the horizon circle; <= 0 within
    };

    bool sample(double ms, Sample& out) {
        double fixed[3];
        if (!fixedAt(ms, fixed)) return false;
        double south, east, up, range;
        topocentric(m_site, fixed, south, east, up, range);
        const double satellite =
            std::sqrt(fixed[0] * fixed[0] + fixed[1] * fixed[1] + fixed[2] * fixed[2]);
        const double cosine = (fixed[0] * m_site.position[0] + fixed[1] * m_site.position[1] +
                               fixed[2] * m_site.position[2]) /
                              (satellite * m_site.radius());
        out = {ms, std::asin(std::clamp(up / range, -1.0, 1.0)) / kDegree,
               std::acos(std::clamp(cosine, -1.0, 1.0)) - m_horizonAngle};
        return true;
    }
    bool elevation(double ms, double& value) {
        Sample s;
        if (!sample(ms, s)) return false;
        value = s.elevation;
        return true;
    }
    bool angles(double ms, LookAngles& out) {
        double fixed[3];
        if (!fixedAt(ms, fixed)) return false;
        out = anglesOf(m_site, fixed);
        return true;
    }
    // The next instant to look at after s: a jump while the satellite is far beyond the
    // horizon circle (it cannot rise before it reaches it), else a step over the circle.
    double next(const Sample& s) const {
        if (s.outside <= 0) return s.ms + m_zoneStepMs;
        return s.ms + std::max(m_zoneStepMs, s.outside / m_fastestRadPerS * 1000.0);
    }
    // Where the elevation crosses the minimum in [below, above] (below under it, above at or
    // over it; either order in time), to a few ms.
    bool crossing(double below, double above, double& at) {
        while (std::abs(above - below) > 5.0) {
            const double middle = 0.5 * (below + above);
            double value;
            if (!elevation(middle, value)) return false;
            (value >= m_minElevation ? above : below) = middle;
        }
        at = above;
        return true;
    }
    // The highest elevation in [low, high] (one peak there), by golden section.
    bool highest(double low, double high, double& atMs, double& value) {
        constexpr double ratio = 0.6180339887498949;
        double x1 = high - ratio * (high - low), x2 = low + ratio * (high - low);
        double f1, f2;
        if (!elevation(x1, f1) || !elevation(x2, f2)) return false;
        while (high - low > 40.0) {
            if (f1 < f2) {
                low = x1;
                x1 = x2;
                f1 = f2;
                x2 = low + ratio * (high - low);
                if (!elevation(x2, f2)) return false;
            } else {
                high = x2;
                x2 = x1;
                f2 = f1;
                x1 = high - ratio * (high - low);
                if (!elevation(x1, f1)) return false;
            }
        }
        atMs = f1 > f2 ? x1 : x2;
        value = std::max(f1, f2);
        return true;
    }
    double zoneStepMs() const { return m_zoneStepMs; }
    const std::string& error() const { return m_error; }

private:
    bool fixedAt(double ms, double fixed[3]) {
        TemeState state;
        const double minutes = (ms - static_cast<double>(m_orbit.elements().epochMs)) / kMinutesMs;
        if (!m_orbit.at(minutes, state, m_error)) return false;
        earthFixed(state, ms, fixed);
        return true;
    }
    const Sgp4& m_orbit;
    Site m_site;
    double m_minElevation;
    double m_horizonAngle;
    double m_fastestRadPerS;
    double m_zoneStepMs;
    std::string m_error;
};
} // namespace

LookAngles lookAngles(const TemeState& state, std::int64_t utcMs, const GroundStation& station) {
    double fixed[3];
    earthFixed(state, static_cast<double>(utcMs), fixed);
    return anglesOf(Site(station), fixed);
}

bool predictPasses(const Sgp4& orbit, const GroundStation& station, std::int64_t fromMs,
                   std::int64_t toMs, double minElevationDeg, std::vector<PredictedPass>& passes,
                   std::string& error) {
    passes.clear();
    Finder finder(orbit, station, minElevationDeg);
    const double m = minElevationDeg;
    // A period before and after: a pass under way at either end is found whole.
    const double periodMs = orbit.elements().periodMinutes() * kMinutesMs;
    const double start = static_cast<double>(fromMs) - periodMs;
    const double end = static_cast<double>(toMs) + periodMs;
    const auto failed = [&] {
        passes.clear();
        error = finder.error();
        return false;
    };
    // The pass whose elevation peaks in [low, high]; AOS from aosBelow (under the minimum),
    // LOS up to losBelow.
    const auto addPass = [&](double aosBelow, double peakLow, double peakHigh, double losBelow) {
        double peakMs, peak, aos, los;
        if (!finder.highest(peakLow, peakHigh, peakMs, peak)) return false;
        if (peak < m) return true; // a grazing approach that stays under the minimum
        if (!finder.crossing(aosBelow, peakMs, aos) || !finder.crossing(losBelow, peakMs, los))
            return false;
        LookAngles atAos, atLos;
        if (!finder.angles(aos, atAos) || !finder.angles(los, atLos)) return false;
        const auto ms = [](double t) { return static_cast<std::int64_t>(std::llround(t)); };
        if (ms(los) >= fromMs && ms(aos) <= toMs)
            passes.push_back(
                {ms(aos), ms(los), ms(peakMs), peak, atAos.azimuthDeg, atLos.azimuthDeg});
        return true;
    };

    Finder::Sample before{}, current{};
    if (!finder.sample(start, current)) return failed();
    bool hasBefore = false;
    // One under way at the start is not ours (it ended a period before fromMs): skipped.
    bool skipping = current.elevation >= m;
    // The samples of the pass under way, from the last one under the minimum before it.
    std::vector<Finder::Sample> pass;
    while (current.ms <= end || !pass.empty()) {
        Finder::Sample following;
        if (!finder.sample(finder.next(current), following)) return failed();
        if (current.elevation >= m && !skipping) {
            if (pass.empty()) pass.push_back(before); // risen since the sample before
            pass.push_back(current);
            if (following.elevation < m) { // set before the next sample
                pass.push_back(following);
                const auto peak = std::max_element(
                    pass.begin() + 1, pass.end() - 1,
                    [](const auto& a, const auto& b) { return a.elevation < b.elevation; });
                if (!addPass(pass.front().ms, std::prev(peak)->ms, std::next(peak)->ms,
                             following.ms))
                    return failed();
                pass.clear();
            }
        } else if (current.elevation < m) {
            skipping = false;
            if (hasBefore && current.outside <= 0 && before.elevation < current.elevation &&
                following.elevation <= current.elevation) {
                // A peak under the minimum between samples: a low pass may top it in between.
                const double low = std::max(before.ms, current.ms - finder.zoneStepMs());
                if (!addPass(low, low, following.ms, following.ms)) return failed();
            }
        }
        before = current;
        hasBefore = true;
        current = following;
    }
    std::sort(passes.begin(), passes.end(),
              [](const PredictedPass& a, const PredictedPass& b) { return a.aosMs < b.aosMs; });
    return true;
}

} // namespace tq3
