#pragma once
// Two-line element sets: the orbit of a satellite at an epoch, as published in the two- or
// three-line text form; many satellites to a file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq3 {

// One satellite's mean elements as its two lines give them.
struct TwoLineElements {
    std::string name;      // the title line of the three-line form; empty in the two-line form
    int noradId = 0;       // catalogue number
    std::int64_t epochMs;  // epoch, UTC ms since 1970
    double epochDays;      // epoch as printed: day of year with fraction (1.0 = 1 Jan 00:00)
    int epochYear;         // four digits
    double meanMotionDot;  // first derivative of mean motion / 2, rev/day^2
    double meanMotionDdot; // second derivative of mean motion / 6, rev/day^3
    double bstar;          // drag term, 1/earth radii
    double inclinationDeg;
    double raanDeg; // right ascension of the ascending node
    double eccentricity;
    double argumentOfPerigeeDeg;
    double meanAnomalyDeg;
    double meanMotion; // rev/day
    int revolution;    // revolution number at epoch
    std::string line1; // the two lines as read, without line ends
    std::string line2;
    // Orbital period in minutes from the mean motion.
    double periodMinutes() const { return 1440.0 / meanMotion; }
};

// A line of a file that could not be read, by its 1-based line number.
struct ElementSetProblem {
    int line;
    std::string message; // "line 7: checksum 4, expected 3"
};

struct ElementSetFile {
    std::vector<TwoLineElements> sets; // in file order
    std::vector<ElementSetProblem> problems;
};

// Reads every element set of text (two- or three-line form, mixed, LF or CR LF); a set whose
// lines fail their checksum, format or pairing is a problem with its line number and is left
// out, the others are read.
ElementSetFile readTwoLineElements(std::string_view text);

// The set of noradId in file, or nullptr.
const TwoLineElements* elementSetOf(const ElementSetFile& file, int noradId);

// An element set older than this at the time it is used is warned about.
inline constexpr double kStaleElementSetDays = 14.0;
// "element set of TQ-3 from 2026-11-20 is 24 days old: tq3-cli tle update" when elements are
// more than kStaleElementSetDays from nowMs (before or after their epoch); empty otherwise.
std::string elementSetAgeWarning(const TwoLineElements& elements, std::int64_t nowMs);

} // namespace tq3
