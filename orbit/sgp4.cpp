/*
 * Propagates a near-earth two-line element set with the SGP4 model in the TEME frame. create
 * checks the set, derives the constants the model needs into m_model (the mean motion with the J2
 * part taken out, the drag coefficients, the secular rates), and then propagates once at the epoch
 * so that a set which fails there is rejected at once. at takes minutes from the epoch and
 * applies, in order, secular gravity and drag, the long-period periodics, Kepler's equation and
 * the short-period periodics, giving position in km and velocity in km/s. On failure it fills
 * error and returns false. atInstant only turns UTC ms into those minutes.
 */
#include "orbit/sgp4.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "decoding/date_time.h"

namespace tq3 {

namespace {

// WGS-72, the earth model the element sets are fitted with.
constexpr double kMu = 398600.8;            // km^3/s^2
constexpr double kEarthRadiusKm = 6378.135; // equatorial
constexpr double kJ2 = 0.001082616;
constexpr double kJ3 = -0.00000253881;
constexpr double kJ4 = -0.00000165597;
// Used by the J3 terms: c3, xlcof and aycof.
constexpr double kJ3OverJ2 = kJ3 / kJ2;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kTwoThirds = 2.0 / 3.0;
constexpr double kDegree = std::numbers::pi / 180.0;
// Sets of this period or longer need the deep-space terms (sun and moon, resonance).
constexpr double kDeepSpaceMinutes = 225.0;

// sqrt(mu) in earth radii^1.5 per minute.
double xke() {
    // Computed once, on the first call; its unit is per minute, so ke / n has no unit when n is in
    // radians per minute.
    static const double value =
        60.0 / std::sqrt(kEarthRadiusKm * kEarthRadiusKm * kEarthRadiusKm / kMu);
    return value;
}

std::string satelliteText(const TwoLineElements& elements) {
    // The prefix of every error message, so a failure can be traced to its set.
    return "satellite " + std::to_string(elements.noradId);
}

std::string decimalText(double value, int decimals) {
    char text[64];
    // snprintf truncates to the buffer instead of writing past it; "%.*f" takes the number of
    // decimals as an argument.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

std::optional<Sgp4> Sgp4::create(const TwoLineElements& elements, std::string& error) {
    Sgp4 orbit(elements);
    Model& m = orbit.m_model;
    const double ke = xke();
    // An empty result means the year cannot be placed in days, and the set is rejected.
    const auto yearStart = daysSinceEpoch(elements.epochYear, 1, 1);
    if (!yearStart) {
        error = satelliteText(elements) + ": epoch year " + std::to_string(elements.epochYear) +
                " out of range";
        return std::nullopt;
    }
    // epochDays counts from 1.0 at 0h on 1 January, hence the 1.0 taken off. For example,
    // epochDays 1.5 gives *yearStart days plus 0.5 * 86,400,000 ms, which is noon on 1 January.
    m.epochMs =
        static_cast<double>(*yearStart) * 86'400'000.0 + (elements.epochDays - 1.0) * 86'400'000.0;
    m.bstar = elements.bstar;
    m.eccentricity = elements.eccentricity;
    m.inclination = elements.inclinationDeg * kDegree;
    m.raan = elements.raanDeg * kDegree;
    m.argumentOfPerigee = elements.argumentOfPerigeeDeg * kDegree;
    m.meanAnomaly = elements.meanAnomalyDeg * kDegree;
    // Revolutions per day become radians per minute. For example, 15 rev/day gives 15 * 2π / 1440,
    // about 0.0654 rad/min.
    const double kozaiMotion = elements.meanMotion * kTwoPi / 1440.0; // rad/min
    // The comparison is negated so that a NaN eccentricity fails as well.
    if (!(m.eccentricity >= 0.0 && m.eccentricity < 1.0)) {
        error = satelliteText(elements) + ": eccentricity " + decimalText(m.eccentricity, 7) +
                " out of range (0 to under 1)";
        return std::nullopt;
    }
    // A NaN, zero, negative or infinite mean motion is rejected here, before it is divided or
    // raised to a power.
    if (!(kozaiMotion > 0.0) || !std::isfinite(kozaiMotion)) {
        error = satelliteText(elements) + ": mean motion " + decimalText(elements.meanMotion, 8) +
                " rev/day out of range";
        return std::nullopt;
    }

    // The mean motion and semi-major axis with the first-order secular effect of J2 taken
    // out (the sets print the Kozai mean motion).
    const double e = m.eccentricity;
    const double eSquared = e * e;
    const double beta0Squared = 1.0 - eSquared;
    const double beta0 = std::sqrt(beta0Squared);
    const double cosi = std::cos(m.inclination);
    const double sini = std::sin(m.inclination);
    const double cosiSquared = cosi * cosi;
    // Kepler's third law in earth radii: a = (ke / n)^(2/3).
    const double a1 = std::pow(ke / kozaiMotion, kTwoThirds);
    const double d1 = 0.75 * kJ2 * (3.0 * cosiSquared - 1.0) / (beta0 * beta0Squared);
    double delta = d1 / (a1 * a1);
    const double a0 =
        a1 * (1.0 - delta * delta - delta * (1.0 / 3.0 + 134.0 * delta * delta / 81.0));
    delta = d1 / (a0 * a0);
    // delta is computed again from the corrected a0 before it divides the printed mean motion.
    m.meanMotion = kozaiMotion / (1.0 + delta);
    // The period 2π / n in minutes. For example, about 15 rev/day gives roughly 96 minutes and
    // passes, while 6 rev/day gives roughly 240 and is rejected.
    if (kTwoPi / m.meanMotion >= kDeepSpaceMinutes) {
        error = satelliteText(elements) + ": a period of " + decimalText(kTwoPi / m.meanMotion, 1) +
                " minutes is a deep-space orbit (225 minutes or more), which is not propagated "
                "here; near-earth orbits only";
        return std::nullopt;
    }
    const double a = std::pow(ke / m.meanMotion, kTwoThirds);
    m.semiMajorAxis = a;
    const double p = a * beta0Squared;
    const double pSquared = p * p;
    // In earth radii, measured from the centre; 1.0 is the surface.
    const double perigeeRadius = a * (1.0 - e);
    const double con42 = 1.0 - 5.0 * cosiSquared;
    m.con41 = 3.0 * cosiSquared - 1.0;
    m.x1mth2 = 1.0 - cosiSquared;
    m.x7thm1 = 7.0 * cosiSquared - 1.0;

    // The atmosphere's density parameter s, lowered for a perigee under 156 km.
    m.simple = perigeeRadius < 220.0 / kEarthRadiusKm + 1.0;
    double s = 78.0 / kEarthRadiusKm + 1.0;
    double q0MinusS4 = std::pow((120.0 - 78.0) / kEarthRadiusKm, 4.0);
    const double perigeeKm = (perigeeRadius - 1.0) * kEarthRadiusKm;
    // The density parameter s follows a low perigee down. For example, a perigee of 120 km gives
    // sKm = 42 and q0MinusS4 = ((120 − 42) / R)^4; under 98 km, sKm stays at 20.
    if (perigeeKm < 156.0) {
        double sKm = perigeeKm < 98.0 ? 20.0 : perigeeKm - 78.0;
        q0MinusS4 = std::pow((120.0 - sKm) / kEarthRadiusKm, 4.0);
        s = sKm / kEarthRadiusKm + 1.0;
    }
    const double xi = 1.0 / (a - s);
    m.eta = a * e * xi;
    const double etaSquared = m.eta * m.eta;
    const double eEta = e * m.eta;
    // fabs keeps the later powers 3.5 and 1 of psiSquared defined if eta exceeds 1.
    const double psiSquared = std::fabs(1.0 - etaSquared);
    const double coef = q0MinusS4 * std::pow(xi, 4.0);
    const double coef1 = coef / std::pow(psiSquared, 3.5);
    const double n = m.meanMotion;
    const double c2 =
        coef1 * n *
        (a * (1.0 + 1.5 * etaSquared + eEta * (4.0 + etaSquared)) +
         0.375 * kJ2 * xi / psiSquared * m.con41 * (8.0 + 3.0 * etaSquared * (8.0 + etaSquared)));
    m.cc1 = m.bstar * c2;
    // Near-circular sets (e up to 1e-4) get no c3 term, since it divides by e; xmcof below is left
    // out for the same reason, as it divides by e·eta.
    const double c3 = e > 1.0e-4 ? -2.0 * coef * xi * kJ3OverJ2 * n * sini / e : 0.0;
    m.cc4 = 2.0 * n * coef1 * a * beta0Squared *
            (m.eta * (2.0 + 0.5 * etaSquared) + e * (0.5 + 2.0 * etaSquared) -
             kJ2 * xi / (a * psiSquared) *
                 (-3.0 * m.con41 * (1.0 - 2.0 * eEta + etaSquared * (1.5 - 0.5 * eEta)) +
                  0.75 * m.x1mth2 * (2.0 * etaSquared - eEta * (1.0 + etaSquared)) *
                      std::cos(2.0 * m.argumentOfPerigee)));
    m.cc5 = 2.0 * coef1 * a * beta0Squared * (1.0 + 2.75 * (etaSquared + eEta) + eEta * etaSquared);

    // Secular rates of the mean anomaly, the perigee and the node from J2 and J4.
    const double cosi4 = cosiSquared * cosiSquared;
    const double pInverseSquared = 1.0 / pSquared;
    const double temp1 = 1.5 * kJ2 * pInverseSquared * n;
    const double temp2 = 0.5 * temp1 * kJ2 * pInverseSquared;
    const double temp3 = -0.46875 * kJ4 * pInverseSquared * pInverseSquared * n;
    m.mdot = n + 0.5 * temp1 * beta0 * m.con41 +
             0.0625 * temp2 * beta0 * (13.0 - 78.0 * cosiSquared + 137.0 * cosi4);
    m.argpdot = -0.5 * temp1 * con42 +
                0.0625 * temp2 * (7.0 - 114.0 * cosiSquared + 395.0 * cosi4) +
                temp3 * (3.0 - 36.0 * cosiSquared + 49.0 * cosi4);
    const double xhdot1 = -temp1 * cosi;
    m.nodedot =
        xhdot1 +
        (0.5 * temp2 * (4.0 - 19.0 * cosiSquared) + 2.0 * temp3 * (3.0 - 7.0 * cosiSquared)) * cosi;
    m.omgcof = m.bstar * c3 * std::cos(m.argumentOfPerigee);
    m.xmcof = e > 1.0e-4 ? -kTwoThirds * coef * m.bstar / eEta : 0.0;
    m.nodecf = 3.5 * beta0Squared * xhdot1 * m.cc1;
    m.t2cof = 1.5 * m.cc1;
    // At an inclination of 180 degrees the long-period term's divisor vanishes.
    const double onePlusCosi = std::fabs(cosi + 1.0) > 1.5e-12 ? 1.0 + cosi : 1.5e-12;
    m.xlcof = -0.25 * kJ3OverJ2 * sini * (3.0 + 5.0 * cosi) / onePlusCosi;
    m.aycof = -0.5 * kJ3OverJ2 * sini;
    // The reference value at the epoch: at() takes it off, so the drag change of the mean anomaly,
    // delm, is zero at t = 0.
    m.delmo = std::pow(1.0 + m.eta * std::cos(m.meanAnomaly), 3.0);
    m.sinmao = std::sin(m.meanAnomaly);

    // These are read by at() only when simple is false, so they are set only then.
    if (!m.simple) {
        const double c1Squared = m.cc1 * m.cc1;
        m.d2 = 4.0 * a * xi * c1Squared;
        const double temp = m.d2 * xi * m.cc1 / 3.0;
        m.d3 = (17.0 * a + s) * temp;
        m.d4 = 0.5 * temp * a * xi * (221.0 * a + 31.0 * s) * m.cc1;
        m.t3cof = m.d2 + 2.0 * c1Squared;
        m.t4cof = 0.25 * (3.0 * m.d3 + m.cc1 * (12.0 * m.d2 + 10.0 * c1Squared));
        m.t5cof = 0.2 * (3.0 * m.d4 + 12.0 * m.cc1 * m.d3 + 6.0 * m.d2 * m.d2 +
                         15.0 * c1Squared * (2.0 * m.d2 + c1Squared));
    }

    // A trial propagation at the epoch: a set that already fails there, for example with a perigee
    // under the surface, is refused with at()'s message.
    TemeState state;
    if (!orbit.at(0.0, state, error)) return std::nullopt;
    return orbit;
}

bool Sgp4::at(double minutesSinceEpoch, TemeState& state, std::string& error) const {
    const Model& m = m_model;
    const double ke = xke();
    const double t = minutesSinceEpoch;
    // Rejected before any arithmetic, so a NaN time never gives a state.
    if (!std::isfinite(t)) {
        error = satelliteText(m_elements) + ": no finite time asked";
        return false;
    }

    // Secular gravity and drag.
    const double meanAnomalyDf = m.meanAnomaly + m.mdot * t;
    const double argpDf = m.argumentOfPerigee + m.argpdot * t;
    const double nodeDf = m.raan + m.nodedot * t;
    double argpm = argpDf;
    double mm = meanAnomalyDf;
    const double t2 = t * t;
    // The node also drifts with the square of time through the drag term nodecf.
    double nodem = nodeDf + m.nodecf * t2;
    // Drag shrinks the semi-major axis through tempa, lowers the eccentricity through tempe, and
    // advances the mean anomaly through templ.
    double tempa = 1.0 - m.cc1 * t;
    double tempe = m.bstar * m.cc4 * t;
    double templ = m.t2cof * t2;
    if (!m.simple) {
        const double delomg = m.omgcof * t;
        const double delm =
            m.xmcof * (std::pow(1.0 + m.eta * std::cos(meanAnomalyDf), 3.0) - m.delmo);
        const double temp = delomg + delm;
        mm = meanAnomalyDf + temp;
        argpm = argpDf - temp;
        const double t3 = t2 * t;
        const double t4 = t3 * t;
        tempa = tempa - m.d2 * t2 - m.d3 * t3 - m.d4 * t4;
        tempe = tempe + m.bstar * m.cc5 * (std::sin(mm) - m.sinmao);
        templ = templ + m.t3cof * t3 + t4 * (m.t4cof + t * m.t5cof);
    }
    const auto when = [t] { return decimalText(t, 3) + " minutes from epoch"; };
    // The decayed semi-major axis; the mean motion follows it by Kepler's law.
    const double am = m.semiMajorAxis * tempa * tempa;
    const double nm = ke / std::pow(am, 1.5);
    double em = m.eccentricity - tempe;
    // A slightly negative eccentricity, down to -0.001, is tolerated and then floored at 1e-6
    // below. The negated test also catches NaN.
    if (!(em < 1.0 && em >= -0.001) || !(nm > 0.0)) {
        error = satelliteText(m_elements) + ": the mean elements break down " + when() +
                " (eccentricity " + decimalText(em, 6) + "): the orbit has decayed";
        return false;
    }
    if (em < 1.0e-6) em = 1.0e-6;
    mm = mm + m.meanMotion * templ;
    // The mean longitude is built before the angles are reduced; fmod keeps each within ±2π with
    // its sign, and mm is recovered from the reduced sum.
    double xlm = mm + argpm + nodem;
    nodem = std::fmod(nodem, kTwoPi);
    argpm = std::fmod(argpm, kTwoPi);
    xlm = std::fmod(xlm, kTwoPi);
    mm = std::fmod(xlm - argpm - nodem, kTwoPi);

    // Long-period periodics.
    const double sinim = std::sin(m.inclination);
    const double cosim = std::cos(m.inclination);
    // The eccentricity vector (e cos ω, e sin ω), with the long-period J3 term added to its second
    // part.
    const double axnl = em * std::cos(argpm);
    double temp = 1.0 / (am * (1.0 - em * em));
    const double aynl = em * std::sin(argpm) + temp * m.aycof;
    const double xl = mm + argpm + nodem + temp * m.xlcof * axnl;

    // Kepler's equation for the eccentric longitude, in at most ten steps.
    const double u = std::fmod(xl - nodem, kTwoPi);
    double eo1 = u;
    double step = 9999.9;
    double sineo1 = 0.0;
    double coseo1 = 0.0;
    // Newton's method on the eccentric longitude. Each step is capped at 0.95 rad so that a high
    // eccentricity cannot throw it off, and it stops below 1e-12 or after ten steps.
    for (int k = 0; std::fabs(step) >= 1.0e-12 && k < 10; ++k) {
        sineo1 = std::sin(eo1);
        coseo1 = std::cos(eo1);
        step = (u - aynl * coseo1 + axnl * sineo1 - eo1) / (1.0 - coseo1 * axnl - sineo1 * aynl);
        if (std::fabs(step) >= 0.95) step = step > 0.0 ? 0.95 : -0.95;
        eo1 += step;
    }

    // Short-period periodics.
    const double ecose = axnl * coseo1 + aynl * sineo1;
    const double esine = axnl * sineo1 - aynl * coseo1;
    const double el2 = axnl * axnl + aynl * aynl;
    // The semi-latus rectum; it goes negative only when the perturbed eccentricity reaches 1.
    const double pl = am * (1.0 - el2);
    if (pl < 0.0) {
        error = satelliteText(m_elements) + ": the semi-latus rectum turns negative " + when() +
                ": the orbit has decayed";
        return false;
    }
    const double rl = am * (1.0 - ecose);
    const double rdotl = std::sqrt(am) * esine / rl;
    const double rvdotl = std::sqrt(pl) / rl;
    const double betal = std::sqrt(1.0 - el2);
    temp = esine / (1.0 + betal);
    const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
    const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
    double su = std::atan2(sinu, cosu);
    const double sin2u = (cosu + cosu) * sinu;
    const double cos2u = 1.0 - 2.0 * sinu * sinu;
    temp = 1.0 / pl;
    const double temp1 = 0.5 * kJ2 * temp;
    const double temp2 = temp1 * temp;
    // The radius in earth radii with the short-period J2 terms; under 1.0 the satellite would be
    // inside the earth, which is rejected below.
    const double mrt = rl * (1.0 - 1.5 * temp2 * betal * m.con41) + 0.5 * temp1 * m.x1mth2 * cos2u;
    su = su - 0.25 * temp2 * m.x7thm1 * sin2u;
    const double xnode = nodem + 1.5 * temp2 * cosim * sin2u;
    const double xinc = m.inclination + 1.5 * temp2 * cosim * sinim * cos2u;
    // The radial rate (mvt) and the transverse rate (rvdot), in the model's units until they are
    // scaled by speedUnit.
    const double mvt = rdotl - nm * temp1 * m.x1mth2 * sin2u / ke;
    const double rvdot = rvdotl + nm * temp1 * (m.x1mth2 * cos2u + 1.5 * m.con41) / ke;
    if (mrt < 1.0) {
        error = satelliteText(m_elements) + ": below the earth's surface " + when() +
                ": the orbit has decayed";
        return false;
    }

    // Orientation: unit vectors along the position and the velocity's transverse part.
    const double sinsu = std::sin(su);
    const double cossu = std::cos(su);
    const double snod = std::sin(xnode);
    const double cnod = std::cos(xnode);
    const double sini = std::sin(xinc);
    const double cosi = std::cos(xinc);
    // u is the unit vector along the radius and v the unit transverse direction in the orbit
    // plane, both from the perturbed node, inclination and argument of latitude.
    const double xmx = -snod * cosi;
    const double xmy = cnod * cosi;
    const double ux = xmx * sinsu + cnod * cossu;
    const double uy = xmy * sinsu + snod * cossu;
    const double uz = sini * sinsu;
    const double vx = xmx * cossu - cnod * sinsu;
    const double vy = xmy * cossu - snod * sinsu;
    const double vz = sini * cossu;
    const double radiusKm = mrt * kEarthRadiusKm;
    // Multiplies the model's speeds into km/s.
    const double speedUnit = kEarthRadiusKm * ke / 60.0; // km/s per earth radius per minute
    state.position[0] = radiusKm * ux;
    state.position[1] = radiusKm * uy;
    state.position[2] = radiusKm * uz;
    state.velocity[0] = speedUnit * (mvt * ux + rvdot * vx);
    state.velocity[1] = speedUnit * (mvt * uy + rvdot * vy);
    state.velocity[2] = speedUnit * (mvt * uz + rvdot * vz);
    return true;
}

bool Sgp4::atInstant(std::int64_t utcMs, TemeState& state, std::string& error) const {
    // For example, a utcMs 5,400,000 ms after epochMs gives 90.0 minutes.
    return at((static_cast<double>(utcMs) - m_model.epochMs) / 60'000.0, state, error);
}

} // namespace tq3
