/*
 * Turns limits.ini text into per-channel red and yellow bands and judges values against them.
 * parse walks the text line by line, gathering the four keys of each [channel] section in a
 * SectionKeys; closeSection checks their order and copies what survives into that channel's Entry
 * when the next section starts or the text ends. readFile loads the file under a size cap and
 * hands the text to parse. level and judge both go through band, which puts the satellite's
 * thresholds in place for the battery rule, and judge adds the crossed limit and its words.
 */
#include "limits/channel_limits.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tq3 {

namespace {

// 1 << 20 is 1048576 bytes; readFile gives up as soon as the text gathered so far passes it.
constexpr std::uintmax_t kMaxFileSize = 1 << 20; // a limits file is a few hundred lines

// Strips spaces, tabs, CR and LF from both ends, so a line ending in CRLF reads the same as one
// ending in LF.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only A to Z are lowered; every other byte passes unchanged, so case is ignored for ASCII letters
// only.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths must match first; then each byte is compared after lower, so "red_LOW" matches
// "red_low".
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Channel number of a name as the channel table spells it (letter case aside); -1 if none.
int channelByName(std::string_view name) {
    // A linear search over every channel; the first name that matches wins.
    const auto& table = channelTable();
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (sameText(table[channel].name, name)) return channel;
    return -1;
}

// One leading '+' is dropped first, since from_chars does not take it. The whole text must be
// used, so "3.5 V" or an empty value fail, and an out-of-range or non-finite result is refused.
// For example, "+12.5" gives 12.5.
std::optional<double> numberOf(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out.append(text);
    out.push_back('"');
    return out;
}

// The number text, then a space and the channel's unit when the channel table gives one.
std::string valueWithUnit(int channel, double value) {
    std::string text = generalNumberText(value);
    const auto unit = channelInfo(channel).unit;
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

// The order runs from the lowest to the highest limit; closeSection's field array follows the same
// order.
enum Key { kRedLow, kYellowLow, kYellowHigh, kRedHigh, kKeyCount };
constexpr std::array<std::string_view, kKeyCount> kKeyNames{"red_low", "yellow_low", "yellow_high",
                                                            "red_high"};

// The keys of one channel's section as read so far: value and line of each.
struct SectionKeys {
    // -1: no known channel, so closeSection leaves every entry as it is.
    int channel = -1;
    std::array<std::optional<double>, kKeyCount> values{};
    // Line of each key's latest value; it picks which of two conflicting keys is dropped and where
    // the warning points.
    std::array<int, kKeyCount> lines{};

    // Drops the key that makes low lie above high (the later line of the two).
    void requireOrder(int lowKey, int highKey, std::vector<LimitsWarning>& warnings) {
        if (!values[lowKey] || !values[highKey] || *values[lowKey] <= *values[highKey]) return;
        const bool lowLater = lines[lowKey] > lines[highKey];
        const int dropped = lowLater ? lowKey : highKey;
        const int kept = lowLater ? highKey : lowKey;
        warnings.push_back({lines[dropped], std::string(kKeyNames[dropped]) + " " +
                                                generalNumberText(*values[dropped]) + " lies " +
                                                (lowLater ? "above " : "below ") +
                                                std::string(kKeyNames[kept]) + " " +
                                                generalNumberText(*values[kept])});
        values[dropped].reset();
    }
    // A yellow limit lies within its red one: yellow_low >= red_low, yellow_high <= red_high.
    void requireYellowInsideRed(int yellowKey, int redKey, bool low,
                                std::vector<LimitsWarning>& warnings) {
        // Unlike requireOrder, the yellow key is always the one dropped, whichever line came
        // later.
        if (!values[yellowKey] || !values[redKey]) return;
        const double yellow = *values[yellowKey];
        const double red = *values[redKey];
        if (low ? yellow >= red : yellow <= red) return;
        warnings.push_back({lines[yellowKey], std::string(kKeyNames[yellowKey]) + " " +
                                                  generalNumberText(yellow) + " lies outside " +
                                                  std::string(kKeyNames[redKey]) + " " +
                                                  generalNumberText(red)});
        values[yellowKey].reset();
    }
};

} // namespace

// Picks the four threshold channels out of a type-1 record's values, in the struct's order:
// critical, safe, normal, epsCritical.
BatteryThresholds batteryThresholdsOf(const std::array<double, kChannelCount>& values) {
    return {values[kBatteryCritVoltChannel], values[kBatterySafeVoltChannel],
            values[kBatteryNormVoltChannel], values[kEpsVbattCriticalChannel]};
}

// Only Battery Voltage is limited, by the battery rule; every other entry starts unlimited.
ChannelLimits::ChannelLimits() {
    m_entries[kBatteryVoltageChannel].limited = true;
    m_entries[kBatteryVoltageChannel].battery = true;
}

ChannelLimits ChannelLimits::parse(std::string_view text, std::vector<LimitsWarning>& warnings) {
    ChannelLimits limits;
    SectionKeys section;
    bool inSection = false; // after a section line, known channel or not

    // The red pair and the yellow pair are ordered first, so the yellow-inside-red checks compare
    // only values that survived. The entry is cleared before it is filled, so a later section for
    // the same channel replaces the earlier one instead of merging with it. A section whose keys
    // were all absent or dropped leaves the channel unlimited; for Battery Voltage this also
    // removes the built-in rule.
    const auto closeSection = [&] {
        if (section.channel < 0) return;
        section.requireOrder(kRedLow, kRedHigh, warnings);
        section.requireOrder(kYellowLow, kYellowHigh, warnings);
        section.requireYellowInsideRed(kYellowLow, kRedLow, true, warnings);
        section.requireYellowInsideRed(kYellowHigh, kRedHigh, false, warnings);
        Entry& entry = limits.m_entries[section.channel];
        entry.limited = false;
        entry.battery = false;
        entry.band = LimitBand{};
        double* const fields[kKeyCount] = {&entry.band.redLow, &entry.band.yellowLow,
                                           &entry.band.yellowHigh, &entry.band.redHigh};
        for (int key = 0; key < kKeyCount; ++key) {
            if (!section.values[key]) continue;
            *fields[key] = *section.values[key];
            entry.limited = true;
        }
        section = SectionKeys{};
    };

    // A byte-order mark is skipped only at the very start of the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3); // a byte-order mark
    int lineNumber = 0;
    // Every line counts, blank and comment lines too, so warning numbers match the text. A last
    // line without '\n' still counts, and a trailing '\n' adds no further line.
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line =
            trimmed(text.substr(0, end == std::string_view::npos ? text.size() : end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Even a malformed section line closes the previous section and sets inSection. The
        // section's channel is then -1, so its keys are ignored without further warnings.
        if (line.front() == '[') {
            closeSection();
            inSection = true;
            if (line.back() != ']') {
                warnings.push_back({lineNumber, quoted(line) + " has no closing \"]\""});
                continue;
            }
            const std::string_view name = trimmed(line.substr(1, line.size() - 2));
            section.channel = channelByName(name);
            // The replace warning is given only when an earlier section left file limits, so a
            // section overriding the built-in battery rule is not warned about.
            if (section.channel < 0)
                warnings.push_back({lineNumber, "unknown channel " + quoted(name)});
            else if (limits.m_entries[section.channel].limited &&
                     !limits.m_entries[section.channel].battery)
                warnings.push_back({lineNumber, "channel " + quoted(name) +
                                                    " given again: this section replaces the "
                                                    "earlier one"});
            continue;
        }
        // The first '=' splits key from value; a value holding a further '=' then fails as a
        // number.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            warnings.push_back({lineNumber, quoted(line) + " is no \"key = value\" line"});
            continue;
        }
        const std::string_view keyName = trimmed(line.substr(0, equals));
        const std::string_view valueText = trimmed(line.substr(equals + 1));
        if (!inSection) {
            warnings.push_back({lineNumber, quoted(keyName) + " lies before any [channel] line"});
            continue;
        }
        if (section.channel < 0) continue; // the unknown channel's section was said once
        int key = 0;
        while (key < kKeyCount && !sameText(kKeyNames[key], keyName))
            ++key;
        if (key == kKeyCount) {
            warnings.push_back({lineNumber, "unknown key " + quoted(keyName) +
                                                " (red_low, yellow_low, yellow_high, red_high)"});
            continue;
        }
        const auto value = numberOf(valueText);
        if (!value) {
            warnings.push_back(
                {lineNumber, std::string(kKeyNames[key]) + " " + quoted(valueText) +
                                 " is no number (digits with a \".\" for decimals)"});
            continue;
        }
        // A repeated key warns, then the later value and its line replace the earlier ones.
        if (section.values[key])
            warnings.push_back({lineNumber, std::string(kKeyNames[key]) +
                                                " given twice in the section: this line holds"});
        section.values[key] = value;
        section.lines[key] = lineNumber;
    }
    closeSection();
    return limits;
}

// The file type is checked before the error code, so a missing file gives the built-in rule with
// no warning.
ChannelLimits ChannelLimits::readFile(const std::string& path,
                                      std::vector<LimitsWarning>& warnings) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return ChannelLimits();
    if (error) {
        warnings.push_back({0, "could not be read: " + error.message()});
        return ChannelLimits();
    }
    if (status.type() == fs::file_type::directory) {
        warnings.push_back({0, "could not be read: it is a folder"});
        return ChannelLimits();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        warnings.push_back({0, std::string("could not be read: ") + std::strerror(errno)});
        return ChannelLimits();
    }
    std::string text;
    char buffer[4096];
    // The last partial block fails read but still has a gcount above zero, so it is appended; the
    // loop ends once a read brings nothing.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // The cap is checked after each append, so up to 4096 bytes past it are read before the
        // file is refused.
        if (text.size() > kMaxFileSize) {
            warnings.push_back({0, "is larger than 1 MB: not a limits file"});
            return ChannelLimits();
        }
    }
    // bad marks a real read error, unlike the eof and fail flags that every finished read sets.
    if (in.bad()) {
        warnings.push_back({0, "could not be read"});
        return ChannelLimits();
    }
    return parse(text, warnings);
}

bool ChannelLimits::isLimited(int channel) const {
    return channel >= 0 && channel < kChannelCount && m_entries[channel].limited;
}

std::vector<int> ChannelLimits::limitedChannels() const {
    std::vector<int> channels;
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (m_entries[channel].limited) channels.push_back(channel);
    return channels;
}

bool ChannelLimits::hasLimits() const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const Entry& entry) { return entry.limited; });
}

bool ChannelLimits::usesBatteryThresholds(int channel) const {
    return isLimited(channel) && m_entries[channel].battery;
}

// For the battery rule, critical becomes red low and safe becomes yellow low, with no high limits.
// With kNoBatteryThresholds every limit is NaN.
LimitBand ChannelLimits::band(int channel, const BatteryThresholds& thresholds) const {
    if (!isLimited(channel)) return {};
    const Entry& entry = m_entries[channel];
    if (entry.battery) return {thresholds.critical, thresholds.safe, kNoLimit, kNoLimit};
    return entry.band;
}

LimitLevel ChannelLimits::level(int channel, double value,
                                const BatteryThresholds& thresholds) const {
    // A NaN value cannot be judged, so it is unlimited, not green.
    if (!isLimited(channel) || std::isnan(value)) return LimitLevel::unlimited;
    const LimitBand b = band(channel, thresholds);
    // NaN limits compare false, so a missing limit is never crossed.
    if (value < b.redLow || value > b.redHigh) return LimitLevel::red;
    if (value < b.yellowLow || value > b.yellowHigh) return LimitLevel::yellow;
    // The battery rule before any type-1 record has nothing to judge against.
    if (m_entries[channel].battery && std::isnan(b.redLow) && std::isnan(b.yellowLow))
        return LimitLevel::unlimited;
    return LimitLevel::green;
}

// Which side was crossed is judged against the edge that matches the level. Example: red_low 10,
// red_high 50 and a value of 5 give red, low true, a limit of 10 and the words "below red low"
// followed by 10 and the unit.
LimitVerdict ChannelLimits::judge(int channel, double value,
                                  const BatteryThresholds& thresholds) const {
    LimitVerdict verdict;
    verdict.level = level(channel, value, thresholds);
    if (verdict.level == LimitLevel::unlimited || verdict.level == LimitLevel::green)
        return verdict;
    const LimitBand b = band(channel, thresholds);
    const bool battery = m_entries[channel].battery;
    const bool red = verdict.level == LimitLevel::red;
    const bool low = red ? value < b.redLow : value < b.yellowLow;
    verdict.limit = red ? (low ? b.redLow : b.redHigh) : (low ? b.yellowLow : b.yellowHigh);
    std::string name;
    // The battery rule names the threshold by its own channel's name in the channel table, not by
    // red or yellow.
    if (battery) {
        name = red ? channelInfo(kBatteryCritVoltChannel).name
                   : channelInfo(kBatterySafeVoltChannel).name;
    } else {
        name = std::string(red ? "red " : "yellow ") + (low ? "low" : "high");
    }
    verdict.description =
        std::string(low ? "below " : "above ") + name + " " + valueWithUnit(channel, verdict.limit);
    return verdict;
}

std::string limitNote(const LimitVerdict& verdict) {
    if (verdict.level != LimitLevel::red && verdict.level != LimitLevel::yellow) return {};
    return std::string(verdict.level == LimitLevel::red ? "RED: " : "YELLOW: ") +
           verdict.description;
}

// A line of 0 or less is a warning about the whole file, so no line number is printed.
std::string limitsWarningText(const std::string& fileName, const LimitsWarning& warning) {
    if (warning.line <= 0) return fileName + " " + warning.text;
    return fileName + " line " + std::to_string(warning.line) + ": " + warning.text;
}

} // namespace tq3
