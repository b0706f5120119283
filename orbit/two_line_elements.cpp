/*
 * Parses the two- and three-line text form of element sets into TwoLineElements, recording one
 * problem for each set that cannot be read rather than stopping. readTwoLineElements splits the
 * text into numbered lines and skips blank ones. It pairs an optional title with a line starting
 * "1 " and the line after it starting "2 ", and hands each pair to SetReader. SetReader checks
 * length, blank separator columns and checksum before it decodes the fixed-column fields. The
 * field decoders return nullopt on anything malformed, and the reader turns the first failure into
 * a single message naming the line and columns.
 */
#include "orbit/two_line_elements.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <span>

#include "decoding/date_time.h"

namespace tq3 {

namespace {

// Every line of a set has exactly this many columns, the 69th being the checksum digit; checksumOf
// sums only the 68 before it.
constexpr std::size_t kLineLength = 69;

struct NumberedLine {
    int number; // 1-based
    std::string_view text;
};

// True for an empty view too, so a line holding only whitespace is skipped like an empty one.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\f\v") == std::string_view::npos;
}

// Trims spaces only, not tabs; an all-space field gives an empty view, which the numeric readers
// below reject as unreadable.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Drops trailing spaces and tabs so that a line padded past column 69 still measures exactly 69
// columns in checkForm.
std::string_view withoutTrailingSpace(std::string_view text) {
    const auto last = text.find_last_not_of(" \t");
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// The lines of text with their numbers; a CR before the LF is dropped.
std::vector<NumberedLine> linesOf(std::string_view text) {
    std::vector<NumberedLine> lines;
    // Lines are counted from 1, as ElementSetProblem reports them.
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({++number, line});
        // A text ending in LF stops on the empty remainder, so no empty last line is added;
        // without a final LF the last piece is still kept.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The digit the line's first 68 columns give: their digits summed, a minus counting 1, mod 10.
int checksumOf(std::string_view line) {
    int sum = 0;
    // i + 1 < kLineLength stops at index 67, so column 69, the checksum itself, never counts; a
    // shorter line sums what it has. Example: "1 -5" gives 1 + 1 + 5 = 7.
    for (std::size_t i = 0; i + 1 < kLineLength && i < line.size(); ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9')
            sum += c - '0';
        else if (c == '-')
            sum += 1;
    }
    return sum % 10;
}

// A decimal number as the fixed columns write it: "-.00000084", " 98.4283", "15.56387291".
std::optional<double> decimalOf(std::string_view field) {
    std::string_view text = trimmed(field);
    // A leading plus is removed here because from_chars does not accept one.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Letters are refused before parsing, and chars_format::fixed keeps from_chars from reading an
    // exponent, so only plain notation like "-.00000084" gets through.
    if (text.empty() || text.find_first_not_of("-.0123456789") != std::string_view::npos)
        return std::nullopt;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The whole field must be consumed: "1.2.3" stops at the second point and is rejected rather
    // than read as 1.2.
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Digits with leading spaces: "  101", "13667".
std::optional<int> wholeOf(std::string_view field) {
    const std::string_view text = trimmed(field);
    // Signs are refused, so a negative whole number is unreadable.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value too large for int ends with a range error here and is unreadable.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A number with an assumed point before its digits and a power of ten: " 12345-3" is
// 0.12345e-3, "-11606-4" is -0.11606e-4, " 00000+0" is 0.
std::optional<double> assumedPointOf(std::string_view field) {
    std::string_view text = trimmed(field);
    double sign = 1;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        if (text.front() == '-') sign = -1;
        text.remove_prefix(1);
    }
    // At least one mantissa digit plus the exponent's sign and digit.
    if (text.size() < 3) return std::nullopt;
    const char exponentSign = text[text.size() - 2];
    const char exponentDigit = text.back();
    const std::string_view mantissa = text.substr(0, text.size() - 2);
    if ((exponentSign != '-' && exponentSign != '+') || exponentDigit < '0' ||
        exponentDigit > '9' || mantissa.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    double value = 0;
    for (const char c : mantissa)
        value = value * 10 + (c - '0');
    // The exponent subtracts the digit count so the point sits before the first digit: " 12345-3"
    // gives mantissa 12345 and exponent -3 - 5 = -8, so 12345e-8 = 0.00012345.
    const int exponent =
        (exponentSign == '-' ? -1 : 1) * (exponentDigit - '0') - static_cast<int>(mantissa.size());
    return sign * value * std::pow(10.0, exponent);
}

// The catalogue number of columns 3-7: five digits (leading spaces allowed), or a letter and
// four digits for numbers from 100000 on (A = 10 .. Z = 33, I and O left out).
std::optional<int> catalogueNumberOf(std::string_view field) {
    // An empty field reads as a space, which sends it to wholeOf and so to nullopt.
    const char first = field.empty() ? ' ' : field.front();
    if (first >= 'A' && first <= 'Z' && first != 'I' && first != 'O') {
        const std::string_view rest = field.substr(1);
        if (rest.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        int letter = first - 'A' + 10;
        if (first > 'I') --letter;
        if (first > 'O') --letter;
        // A one-character field leaves rest empty, which wholeOf refuses.
        const std::optional<int> low = wholeOf(rest);
        if (!low) return std::nullopt;
        return letter * 10000 + *low;
    }
    return wholeOf(field);
}

// The result is dereferenced unchecked; readLine1 calls this only with years 1957 to 2056.
std::int64_t yearStartMs(int year) {
    return *daysSinceEpoch(year, 1, 1) * 86'400'000;
}

// Gregorian rule; readLine1 uses it to allow a day 366 only in leap years.
bool leapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Reads one set from its two lines (already known to start with "1 " and "2 "); the first
// fault is said in problem.
class SetReader {
public:
    // Holds references only: the lines, their text and problem must outlive the reader, which
    // readTwoLineElements uses as a temporary within one statement.
    SetReader(const NumberedLine& line1, const NumberedLine& line2, ElementSetProblem& problem)
        : m_line1(line1), m_line2(line2), m_problem(problem) {}

    // Both lines pass their form checks before any field is read, and the catalogue numbers are
    // compared before the other fields, so a column or checksum fault is reported first.
    std::optional<TwoLineElements> read() {
        if (!checkForm(m_line1) || !checkForm(m_line2)) return std::nullopt;
        TwoLineElements set;
        const std::optional<int> id1 = catalogueNumberOf(m_line1.text.substr(2, 5));
        const std::optional<int> id2 = catalogueNumberOf(m_line2.text.substr(2, 5));
        if (!id1) return fault(m_line1, "columns 3-7 (catalogue number)");
        if (!id2) return fault(m_line2, "columns 3-7 (catalogue number)");
        if (*id1 != *id2) {
            return say(m_line2, "satellite " + std::to_string(*id2) + ", but line 1 (line " +
                                    std::to_string(m_line1.number) + ") is of satellite " +
                                    std::to_string(*id1));
        }
        set.noradId = *id1;
        if (!readLine1(set) || !readLine2(set)) return std::nullopt;
        // The stored lines have their trailing space removed and are 69 columns each.
        set.line1 = std::string(m_line1.text);
        set.line2 = std::string(m_line2.text);
        return set;
    }

private:
    bool checkForm(const NumberedLine& line) {
        // Only lines starting "1 " or "2 " reach here, so front() exists; it picks the message
        // text and the blank-column table.
        if (line.text.size() != kLineLength)
            return say(line, std::to_string(line.text.size()) + " columns, line " +
                                 line.text.front() + " of an element set has 69"),
                   false;
        // The blanks between the fields: a line whose columns have shifted keeps its digits
        // (and so its checksum) but would give other numbers.
        static constexpr std::size_t kBlanks1[] = {1, 8, 17, 32, 43, 52, 61, 63};
        static constexpr std::size_t kBlanks2[] = {1, 7, 16, 25, 33, 42, 51};
        const bool first = line.text.front() == '1';
        for (const std::size_t at : first ? std::span<const std::size_t>(kBlanks1)
                                          : std::span<const std::size_t>(kBlanks2))
            if (line.text[at] != ' ')
                return say(line, "column " + std::to_string(at + 1) +
                                     " is not blank: the fields are out of their columns"),
                       false;
        // Column 69 must be a digit equal to the sum of the first 68 columns mod 10.
        const char digit = line.text[kLineLength - 1];
        if (digit < '0' || digit > '9')
            return say(line, "column 69 holds no checksum digit"), false;
        if (const int expected = checksumOf(line.text); digit - '0' != expected)
            return say(line,
                       std::string("checksum ") + digit + ", expected " + std::to_string(expected)),
                   false;
        return true;
    }

    // Returning nullopt_t lets read() end with return say(...), while the bool checks use the
    // comma operator to return false after it; each path stops at its first fault, so problem
    // holds one message.
    std::nullopt_t say(const NumberedLine& line, const std::string& message) {
        m_problem = {line.number, "line " + std::to_string(line.number) + ": " + message};
        return std::nullopt;
    }
    std::nullopt_t fault(const NumberedLine& line, const std::string& field) {
        return say(line, field + " unreadable");
    }

    bool readLine1(TwoLineElements& set) {
        const std::string_view text = m_line1.text;
        const std::optional<int> year = wholeOf(text.substr(18, 2));
        const std::optional<double> day = decimalOf(text.substr(20, 12));
        // A blank tens digit is refused, even though wholeOf would trim it away.
        if (!year || text[18] == ' ') return fault(m_line1, "columns 19-20 (epoch year)"), false;
        // Two-digit years pivot at 57: "57" to "99" are 1957 to 1999, "00" to "56" are 2000 to
        // 2056.
        set.epochYear = *year >= 57 ? 1900 + *year : 2000 + *year;
        // Day 1.0 is 1 January 00:00, so the day must be below 366 in common years and below 367
        // in leap years.
        if (!day || *day < 1.0 || *day >= (leapYear(set.epochYear) ? 367.0 : 366.0))
            return fault(m_line1, "columns 21-32 (epoch day)"), false;
        set.epochDays = *day;
        // The fraction becomes whole milliseconds by rounding: day 32.5 is 31.5 days,
        // 2,721,600,000 ms after the start of the year.
        set.epochMs = yearStartMs(set.epochYear) +
                      static_cast<std::int64_t>(std::llround((*day - 1.0) * 86'400'000.0));
        const std::optional<double> dot = decimalOf(text.substr(33, 10));
        if (!dot) return fault(m_line1, "columns 34-43 (mean motion derivative)"), false;
        set.meanMotionDot = *dot;
        const std::optional<double> ddot = assumedPointOf(text.substr(44, 8));
        if (!ddot) return fault(m_line1, "columns 45-52 (mean motion second derivative)"), false;
        set.meanMotionDdot = *ddot;
        const std::optional<double> bstar = assumedPointOf(text.substr(53, 8));
        if (!bstar) return fault(m_line1, "columns 54-61 (drag term)"), false;
        set.bstar = *bstar;
        return true;
    }

    // An angle of line 2 within [0, limit].
    bool angle(std::size_t column, double limit, const char* what, double& out) {
        // column is 1-based as in the messages, so column 9 reads substr(8, 8), columns 9 to 16.
        const std::optional<double> value = decimalOf(m_line2.text.substr(column - 1, 8));
        if (!value || *value < 0.0 || *value > limit) {
            fault(m_line2, "columns " + std::to_string(column) + "-" + std::to_string(column + 7) +
                               " (" + what + ")");
            return false;
        }
        out = *value;
        return true;
    }

    bool readLine2(TwoLineElements& set) {
        const std::string_view text = m_line2.text;
        if (!angle(9, 180.0, "inclination", set.inclinationDeg) ||
            !angle(18, 360.0, "right ascension of the node", set.raanDeg))
            return false;
        // Seven digits with an assumed leading point; spaces are refused, so the wholeOf below
        // always has digits: "0001234" gives 0.0001234.
        const std::string_view eccentricity = text.substr(26, 7);
        if (eccentricity.find_first_not_of("0123456789") != std::string_view::npos)
            return fault(m_line2, "columns 27-33 (eccentricity)"), false;
        set.eccentricity = *wholeOf(eccentricity) * 1e-7;
        if (!angle(35, 360.0, "argument of perigee", set.argumentOfPerigeeDeg) ||
            !angle(44, 360.0, "mean anomaly", set.meanAnomalyDeg))
            return false;
        const std::optional<double> meanMotion = decimalOf(text.substr(52, 11));
        // Zero or negative mean motion is refused; periodMinutes divides by it.
        if (!meanMotion || *meanMotion <= 0.0)
            return fault(m_line2, "columns 53-63 (mean motion)"), false;
        set.meanMotion = *meanMotion;
        // Old sets leave the revolution number blank.
        const std::string_view revolution = text.substr(63, 5);
        // A field mixing digits and spaces fails both wholeOf and blank, and is a fault.
        const std::optional<int> number = wholeOf(revolution);
        if (!number && !blank(revolution))
            return fault(m_line2, "columns 64-68 (revolution number)"), false;
        set.revolution = number.value_or(0);
        return true;
    }

    const NumberedLine& m_line1;
    const NumberedLine& m_line2;
    ElementSetProblem& m_problem;
};

// A title as kept and shown: a control character (an escape sequence of a hostile answer)
// becomes '?'.
std::string printable(std::string_view title) {
    // Works byte by byte: bytes below 0x20 and DEL become '?', bytes from 0x80 up are kept.
    std::string text(title);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// A title in a message: what is not an element set may be a long line of anything.
std::string shortened(const std::string& title) {
    // A title over 40 characters keeps its first 40 and gains "...".
    constexpr std::size_t kLongest = 40;
    return title.size() <= kLongest ? title : title.substr(0, kLongest) + "...";
}

// The space after the digit is required, so "10 ..." or "1X" counts as neither line.
bool startsLine(std::string_view text, char digit) {
    return text.size() >= 2 && text[0] == digit && text[1] == ' ';
}

} // namespace

ElementSetFile readTwoLineElements(std::string_view text) {
    ElementSetFile file;
    const std::vector<NumberedLine> lines = linesOf(text);
    auto problem = [&file](int line, std::string message) {
        file.problems.push_back({line, std::move(message)});
    };
    std::size_t i = 0;
    while (i < lines.size()) {
        const NumberedLine& line = lines[i];
        // Trailing whitespace is cut before the checks, so a line of spaces and tabs counts as
        // blank.
        const std::string_view content = withoutTrailingSpace(line.text);
        if (blank(content)) {
            ++i;
            continue;
        }
        std::string name;
        std::size_t first = i;
        if (!startsLine(content, '1')) {
            if (startsLine(content, '2')) {
                problem(line.number, "line " + std::to_string(line.number) +
                                         ": line 2 of an element set without its line 1");
                ++i;
                continue;
            }
            // The title of the three-line form; some write it after a "0 ".
            std::string_view title = trimmed(content);
            // A "0 " prefix is dropped together with the spaces after it: "0  TQ-3" gives the
            // title "TQ-3".
            if (title.size() >= 2 && title[0] == '0' && title[1] == ' ')
                title = trimmed(title.substr(2));
            name = printable(title);
            first = i + 1;
            // A title on the last line ends the scan, since no line follows it.
            if (first >= lines.size()) {
                problem(line.number, "line " + std::to_string(line.number) + ": the title '" +
                                         shortened(name) + "' is followed by no element set");
                break;
            }
            if (!startsLine(lines[first].text, '1')) {
                const int at = lines[first].number;
                problem(at, "line " + std::to_string(at) + ": line 1 of an element set missing " +
                                "after the title '" + shortened(name) + "' (line " +
                                std::to_string(line.number) + ")");
                i = first;
                continue;
            }
        }
        const std::size_t second = first + 1;
        const NumberedLine line1{lines[first].number, withoutTrailingSpace(lines[first].text)};
        if (second >= lines.size() || !startsLine(lines[second].text, '2')) {
            const int at = second < lines.size() ? lines[second].number : line1.number;
            problem(at, "line " + std::to_string(at) + ": line 2 of an element set missing after " +
                            "its line 1 (line " + std::to_string(line1.number) + ")");
            i = second;
            continue;
        }
        const NumberedLine line2{lines[second].number, withoutTrailingSpace(lines[second].text)};
        ElementSetProblem fault;
        // A set that fails its checks adds one problem and no set, and its title is dropped with
        // it.
        std::optional<TwoLineElements> set = SetReader(line1, line2, fault).read();
        if (set) {
            set->name = std::move(name);
            file.sets.push_back(std::move(*set));
        } else {
            file.problems.push_back(std::move(fault));
        }
        i = second + 1;
    }
    return file;
}

const TwoLineElements* elementSetOf(const ElementSetFile& file, int noradId) {
    // A file may hold several sets of one satellite: the newest serves.
    const TwoLineElements* found = nullptr;
    // Ties in epoch go to the later set in file order, because >= replaces an equal one; no match
    // leaves nullptr.
    for (const TwoLineElements& set : file.sets)
        if (set.noradId == noradId && (!found || set.epochMs >= found->epochMs)) found = &set;
    return found;
}

std::string elementSetAgeWarning(const TwoLineElements& elements, std::int64_t nowMs) {
    // Positive when the epoch lies before nowMs, negative when it lies after.
    const double days = static_cast<double>(nowMs - elements.epochMs) / 86'400'000.0;
    // Exactly 14 days either way still counts as fresh.
    if (std::fabs(days) <= kStaleElementSetDays) return {};
    const std::string who =
        elements.name.empty() ? "satellite " + std::to_string(elements.noradId) : elements.name;
    const std::optional<DateTime> epoch = dateTimeOfMs(elements.epochMs);
    const std::string when = epoch ? dateText(*epoch) : std::string("?");
    // The count is truncated: a set 14.6 days old warns as "14 days old".
    const std::string count = std::to_string(static_cast<long long>(std::fabs(days)));
    return "element set of " + who + " from " + when + " is " +
           (days > 0 ? count + " days old" : count + " days ahead of the time asked") +
           ": tq3-cli tle update";
}

} // namespace tq3
