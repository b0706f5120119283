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
void earthFixed(const TemeState& state, double utcMs, double out[3], double velocity[3] = nullptr) {
    const double angle = siderealAngle(utcMs);
    const double c = std::cos(angle), s = std::sin(angle);
    out[0] = c * state.position[0] + s * state.position[1];
    out[1] = -s * state.position[0] + c * state.position[1];
    out[2] = state.position[2];
    if (!velocity) return;
    // Seen from the turning earth.
    velocity[0] = c * state.velocity[0] + s * state.velocity[1] + kEarthTurnRadPerS * out[1];
    velocity[1] = -s * state.velocity[0] + c * state.velocity[1] - kEarthTurnRadPerS * out[0];
    velocity[2] = state.velocity[2];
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

// The highest value of the parabola through three samples (in time order).
template <typename Sample>
double peakOfParabola(const Sample& a, const Sample& b, const Sample& c) {
    const double t1 = a.ms - b.ms, t2 = c.ms - b.ms;
    const double d1 = a.elevation - b.elevation, d2 = c.elevation - b.elevation;
    // e(t) = b + p t + q t^2 through the three.
    const double q = (d1 * t2 - d2 * t1) / (t1 * t2 * (t1 - t2));
    const double p = (d1 - q * t1 * t1) / t1;
    if (q >= 0) return std::max({a.elevation, b.elevation, c.elevation});
    return b.elevation - p * p / (4 * q);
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
        // How fast the angle between station and satellite can turn towards the station:
        // the geodesic's (w^2 - angle'^2) cot(angle), the turning earth's and the changing
        // speed on an eccentric orbit on top, with a margin.
        m_fastestTurn = 1.5 * (m_fastestRadPerS * m_fastestRadPerS / std::tan(m_horizonAngle) +
                               2.0 * kEarthTurnRadPerS * m_fastestRadPerS + 3.0 * e * n * n);
        const double periodS = 86'400.0 / elements.meanMotion;
        m_zoneStepMs = std::clamp(periodS / 50.0, 10.0, 150.0) * 1000.0;
    }

    struct Sample {
        double ms;
        double elevation;
        double outside; // radians the satellite lies beyond the horizon circle; <= 0 within
        double angle;   // between station and satellite from the earth's centre, radians
        double angleRate; // its change, radians per second
    };

    bool sample(double ms, Sample& out) {
        double fixed[3], velocity[3];
        if (!fixedAt(ms, fixed, velocity)) return false;
        double south, east, up, range;
        topocentric(m_site, fixed, south, east, up, range);
        const double satellite =
            std::sqrt(fixed[0] * fixed[0] + fixed[1] * fixed[1] + fixed[2] * fixed[2]);
        const double cosine = (fixed[0] * m_site.position[0] + fixed[1] * m_site.position[1] +
                               fixed[2] * m_site.position[2]) /
                              (satellite * m_site.radius());
        const double angle = std::acos(std::clamp(cosine, -1.0, 1.0));
        // d(cos angle)/dt from the satellite's earth-fixed velocity.
        const double stationRadius = m_site.radius();
        double towards = 0, along = 0;
        for (int i = 0; i < 3; ++i) {
            towards += velocity[i] * m_site.position[i] / stationRadius;
            along += velocity[i] * fixed[i] / satellite;
        }
        const double cosineRate = (towards - cosine * along) / satellite;
        const double sine = std::sin(angle);
        out = {ms, std::asin(std::clamp(up / range, -1.0, 1.0)) / kDegree, angle - m_horizonAngle,
               angle, sine > 1e-9 ? -cosineRate / sine : 0.0};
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
        // Straight at the station at the fastest: the time it needs at the least.
        double seconds = s.outside / m_fastestRadPerS;
        // Moving as it moves now, turning towards the station at the fastest: valid while
        // the angle stays short of the far side's circle, where the turn has no bound.
        // Moving as it moves now, turning towards the station at the fastest: valid while
        // the angle stays short of the far side's circle, where the turn has no bound.
        const double farSide = kPi - m_horizonAngle - s.angle;
        if (farSide > 0) {
            const double rate = s.angleRate;
            const double turning =
                (rate + std::sqrt(rate * rate + 2.0 * m_fastestTurn * s.outside)) / m_fastestTurn;
            seconds = std::max(seconds, std::min(turning, farSide / m_fastestRadPerS));
        }
        return s.ms + std::max(m_zoneStepMs, seconds * 1000.0);
    }
    // Where the elevation crosses the minimum between below (under it) and above (at or over
    // it), either order in time, to a few ms: regula falsi, its stuck end's value halved.
    bool crossing(Sample below, Sample above, double& at) {
        double fBelow = below.elevation - m_minElevation, fAbove = above.elevation - m_minElevation;
        int side = 0; // the end kept the last time: -1 below, 1 above
        for (int i = 0; i < 100 && std::abs(above.ms - below.ms) > 5.0; ++i) {
            double t = below.ms + fBelow / (fBelow - fAbove) * (above.ms - below.ms);
            // Never nearer an end than 1 ms: the bracket always shrinks.
            const double lo = std::min(below.ms, above.ms) + 1.0,
                         hi = std::max(below.ms, above.ms) - 1.0;
            t = std::clamp(t, lo, hi);
            Sample s;
            if (!sample(t, s)) return false;
            const double f = s.elevation - m_minElevation;
            if (f >= 0) {
                above = s;
                fAbove = f;
                if (side == 1) fBelow *= 0.5;
                side = 1;
            } else {
                below = s;
                fBelow = f;
                if (side == -1) fAbove *= 0.5;
                side = -1;
            }
            if (std::abs(f) < 1e-6) { // well under a ms from the crossing
                at = t;
                return true;
            }
        }
        at = above.ms;
        return true;
    }
    // The highest elevation between low and high, best the highest known sample between them
    // (one peak there), to 10 ms: Brent's parabolas with golden sections where they stall.
    bool highest(const Sample& low, const Sample& best, const Sample& high, double& atMs,
                 double& value) {
        constexpr double golden = 0.3819660112501051, tolerance = 10.0;
        // Times from low.ms, values negated: a minimum searched.
        double a = 0, b = high.ms - low.ms;
        double x = best.ms - low.ms, w = x, v = x;
        double fx = -best.elevation, fw = fx, fv = fx;
        double d = 0, e = 0;
        for (int i = 0; i < 100; ++i) {
            const double middle = 0.5 * (a + b);
            if (std::abs(x - middle) <= 2 * tolerance - 0.5 * (b - a)) break;
            bool parabola = false;
            if (std::abs(e) > tolerance) {
                const double r = (x - w) * (fx - fv);
                double q = (x - v) * (fx - fw);
                double p = (x - v) * q - (x - w) * r;
                q = 2 * (q - r);
                if (q > 0) p = -p;
                q = std::abs(q);
                if (std::abs(p) < std::abs(0.5 * q * e) && p > q * (a - x) && p < q * (b - x)) {
                    e = d;
                    d = p / q;
                    parabola = true;
                    const double u = x + d;
                    if (u - a < 2 * tolerance || b - u < 2 * tolerance)
                        d = middle > x ? tolerance : -tolerance;
                }
            }
            if (!parabola) {
                e = x >= middle ? a - x : b - x;
                d = golden * e;
            }
            const double u =
                std::abs(d) >= tolerance ? x + d : x + (d > 0 ? tolerance : -tolerance);
            double fu;
            if (!elevation(low.ms + u, fu)) return false;
            fu = -fu;
            if (fu <= fx) {
                (u >= x ? a : b) = x;
                v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
            } else {
                (u < x ? a : b) = u;
                if (fu <= fw || w == x) {
                    v = w, fv = fw, w = u, fw = fu;
                } else if (fu <= fv || v == x || v == w) {
                    v = u, fv = fu;
                }
            }
        }
        atMs = low.ms + x;
        value = -fx;
        return true;
    }
    double zoneStepMs() const { return m_zoneStepMs; }
    const std::string& error() const { return m_error; }

private:
    bool fixedAt(double ms, double fixed[3], double velocity[3] = nullptr) {
        TemeState state;
        const double minutes = (ms - static_cast<double>(m_orbit.elements().epochMs)) / kMinutesMs;
        if (!m_orbit.at(minutes, state, m_error)) return false;
        earthFixed(state, ms, fixed, velocity);
        return true;
    }
    const Sgp4& m_orbit;
    Site m_site;
    double m_minElevation;
    double m_horizonAngle;
    double m_fastestRadPerS;
    double m_fastestTurn; // radians per second squared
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
    // The pass whose elevation peaks between low and high (best the highest sample between);
    // its AOS after aosBelow, its LOS before losBelow (both under the minimum).
    const auto addPass = [&](const Finder::Sample& aosBelow, const Finder::Sample& low,
                             const Finder::Sample& best, const Finder::Sample& high,
                             const Finder::Sample& losBelow) {
        double peakMs, peak, aos, los;
        if (!finder.highest(low, best, high, peakMs, peak)) return false;
        if (peak < m) return true; // an approach that stays under the minimum
        const Finder::Sample top{peakMs, peak, 0, 0, 0};
        if (!finder.crossing(aosBelow, top, aos) || !finder.crossing(losBelow, top, los))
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
                if (!addPass(pass.front(), *std::prev(peak), *peak, *std::next(peak), following))
                    return failed();
                pass.clear();
            }
        } else if (current.elevation < m) {
            skipping = false;
            if (hasBefore && current.outside <= 0 && before.elevation < current.elevation &&
                following.elevation <= current.elevation) {
                // A peak under the minimum between samples: a low pass may top it in
                // between. Looked into only when a parabola through the three comes near it.
                if (peakOfParabola(before, current, following) > m - 3.0) {
                    Finder::Sample low = before;
                    if (current.ms - before.ms > finder.zoneStepMs() &&
                        !finder.sample(current.ms - finder.zoneStepMs(), low))
                        return failed();
                    if (!addPass(low, low, current, following, following)) return failed();
                }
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
