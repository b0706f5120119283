/*
 * Reads the satellite's battery thresholds from the archive as a series of steps, and looks up the
 * step in force at an instant. The four threshold channels are read one by one and checked to line
 * up record for record. They are then combined row by row into thresholds, and a new step is kept
 * only where the thresholds differ from the previous one.
 */
#include "monitoring/battery_thresholds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "monitoring/limit_check.h"

namespace tq3 {

namespace {
bool sameThresholds(const BatteryThresholds& a, const BatteryThresholds& b) {
    // NaN never equals itself, so two unset thresholds compare equal here; with a plain
    // comparison, every record with a missing value would start a new step.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return same(a.critical, b.critical) && same(a.safe, b.safe) && same(a.normal, b.normal) &&
           same(a.epsCritical, b.epsCritical);
}
} // namespace

BatteryThresholds ThresholdSteps::at(std::int64_t instantMs) const {
    // upper_bound finds the first step after instantMs, and the step before it is in force: with
    // steps at 100 and 500, at(500) gives the second step and at(99) gives none.
    const auto after = std::upper_bound(instants.begin(), instants.end(), instantMs);
    return after == instants.begin()
               ? kNoBatteryThresholds
               : thresholds[static_cast<std::size_t>(after - instants.begin() - 1)];
}

bool readThresholdSteps(ArchiveReader& archive, std::int64_t fromMs, std::int64_t toMs,
                        ThresholdSteps& steps, std::string& error, std::stop_token stop) {
    steps = {};
    // From the record in force at fromMs, so that the steps say what held there.
    fromMs = std::max(fromMs, kNoInstant + 1);
    std::optional<ChannelSample> before;
    // At the lowest instant the reading already starts at the beginning, so no earlier record is
    // looked up; otherwise start may lie before fromMs, which puts the first step before it.
    if (fromMs > kNoInstant + 1 &&
        !newestRecordAtOrBefore(archive, kBatteryCritVoltChannel, fromMs, before, error))
        return false;
    const std::int64_t start = before ? before->instantMs : fromMs;
    constexpr std::array<int, 4> channels{kBatteryCritVoltChannel, kBatterySafeVoltChannel,
                                          kBatteryNormVoltChannel, kEpsVbattCriticalChannel};
    std::array<std::vector<ChannelSample>, channels.size()> samples;
    // The four channels are read one after another: a writer adding type-1 records between
    // two reads would pair one record's thresholds with another's, so such a reading is redone.
    const auto aligned = [&samples] {
        for (const std::vector<ChannelSample>& other : samples) {
            // Every channel must match the first one in its count and in each record's instant.
            if (other.size() != samples[0].size()) return false;
            for (std::size_t row = 0; row < other.size(); ++row)
                if (other[row].instantMs != samples[0][row].instantMs) return false;
        }
        return true;
    };
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (stop.stop_requested()) {
                error = "the reading of the thresholds was stopped";
                return false;
            }
            samples[i].clear();
            if (!archive.readChannel(channels[i], start, toMs, samples[i], error))
                return false;
        }
        if (aligned()) break;
        if (attempt == kAttempts) {
            error = "the archive kept changing while the battery thresholds were read";
            return false;
        }
    }
    // Indexed by channel number, since batteryThresholdsOf takes a full channel array; channels
    // other than these four stay zero.
    std::array<double, kChannelCount> values{};
    for (std::size_t row = 0; row < samples[0].size(); ++row) {
        for (std::size_t i = 0; i < channels.size(); ++i)
            values[static_cast<std::size_t>(channels[i])] =
                row < samples[i].size() ? samples[i][row].value : kNoLimit;
        const BatteryThresholds thresholds = batteryThresholdsOf(values);
        // Consecutive records with equal thresholds merge into one step, which keeps the earlier
        // instant.
        if (!steps.thresholds.empty() && sameThresholds(steps.thresholds.back(), thresholds))
            continue;
        steps.instants.push_back(samples[0][row].instantMs);
        steps.thresholds.push_back(thresholds);
    }
    return true;
}

} // namespace tq3
