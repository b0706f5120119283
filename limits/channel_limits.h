#pragma once
// Limits of the telemetry channels: red and yellow, low and high, from the limits file, and
// the built-in rule that judges "Battery Voltage" against the satellite's own thresholds.

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/channel_table.h"

namespace tq3 {

enum class LimitLevel { unlimited, green, yellow, red }; // unlimited: no limit for the channel

inline constexpr double kNoLimit = std::numeric_limits<double>::quiet_NaN();

// One channel's limits in its display unit; NaN: no such limit.
struct LimitBand {
    double redLow = kNoLimit;
    double yellowLow = kNoLimit;
    double yellowHigh = kNoLimit;
    double redHigh = kNoLimit;
};

struct LimitVerdict {
    LimitLevel level = LimitLevel::unlimited;
    double limit = kNoLimit; // the limit the value is beyond (NaN when green or unlimited)
    // "below Battery Crit Volt 3300 mV", "above yellow high 45 C"; empty when green
    std::string description;
};

struct LimitsWarning {
    int line; // 1-based; 0: the file as a whole
    std::string text;
};

// The satellite's own battery thresholds in mV, from a type-1 record; NaN before any.
struct BatteryThresholds {
    double critical, safe, normal, epsCritical;
};
inline constexpr BatteryThresholds kNoBatteryThresholds{kNoLimit, kNoLimit, kNoLimit, kNoLimit};

// Channels of the thresholds in a type-1 record, and the channel the built-in rule judges.
inline constexpr int kBatteryCritVoltChannel = 40;
inline constexpr int kBatterySafeVoltChannel = 39;
inline constexpr int kBatteryNormVoltChannel = 41;
inline constexpr int kEpsVbattCriticalChannel = 37;
inline constexpr int kBatteryVoltageChannel = 45;

// The thresholds carried by a type-1 record's values.
BatteryThresholds batteryThresholdsOf(const std::array<double, kChannelCount>& values);

class ChannelLimits {
public:
    // The built-in rule only: "Battery Voltage" (type 2) red below critical, yellow below
    // safe, otherwise green.
    ChannelLimits();

    // limits.ini text: entries replace built-in rules; a bad line is a warning with its line
    // number and is skipped, the rest is used.
    static ChannelLimits parse(std::string_view text, std::vector<LimitsWarning>& warnings);
    // A missing file: built-in only, no warning; unreadable: a line-0 warning.
    static ChannelLimits readFile(const std::string& path, std::vector<LimitsWarning>& warnings);

    bool isLimited(int channel) const;
    std::vector<int> limitedChannels() const;      // ascending channel numbers
    bool hasLimits() const;                        // some channel is limited
    bool usesBatteryThresholds(int channel) const; // the built-in battery rule decides
    // Limits of channel for a record judged with the thresholds of the newest type-1 record
    // received at or before it. All NaN for a channel without limits.
    LimitBand band(int channel, const BatteryThresholds& thresholds) const;
    // Where value lies against the channel's limits, with the limit it is beyond.
    LimitVerdict judge(int channel, double value, const BatteryThresholds& thresholds) const;
    // judge(...).level without the text: for the per-frame live path.
    LimitLevel level(int channel, double value, const BatteryThresholds& thresholds) const;

private:
    struct Entry {
        bool limited = false;
        bool battery = false; // the built-in rule, band from the thresholds
        LimitBand band;       // from the file when not battery
    };
    std::array<Entry, kChannelCount> m_entries{};
};

// A readout's words for a value beyond a limit ("RED: below Battery Crit Volt 3300 mV"); empty
// within limits or without any.
std::string limitNote(const LimitVerdict& verdict);

// Text of a limits warning: "limits.ini line 7: unknown channel "Foo"" (line 0: no number).
std::string limitsWarningText(const std::string& fileName, const LimitsWarning& warning);

} // namespace tq3
