/*
 * Judges archived channel records against their limits for the monitoring check, in two modes: the
 * newest record of each limited channel, or every record over a range grouped into excursions.
 * Channels whose limits depend on the battery are judged against the thresholds in force at each
 * record, read through readThresholdSteps. In both modes fartherOut ranks the judged records, and
 * the report builders use it to choose the status and the headline. Each report is one line of
 * status, text and values, followed by one line per record or excursion.
 */
#include "monitoring/limit_check.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"
#include "monitoring/battery_thresholds.h"
#include "monitoring/passes.h"

namespace tq3 {

namespace {
// Windows looking back from an instant start this wide and double until they find a record
// or reach back before any reception could be: a few index probes, never the whole mission.
constexpr std::int64_t kFirstLookBackMs = 60 * 60 * 1000;

int severity(LimitLevel level) {
    // Unlimited and green both count as 0, so only yellow and red outrank anything.
    return level == LimitLevel::red ? 2 : level == LimitLevel::yellow ? 1 : 0;
}

// True when a lies farther out than b: red before yellow, then farther beyond its limit.
bool fartherOut(const JudgedRecord& a, const JudgedRecord& b) {
    if (severity(a.verdict.level) != severity(b.verdict.level))
        return severity(a.verdict.level) > severity(b.verdict.level);
    // Within one level, the distance from the limit decides: 3100 against 3300 (200 out) is
    // farther than 3250 against 3300 (50 out).
    return std::fabs(a.value - a.verdict.limit) > std::fabs(b.value - b.verdict.limit);
}

CheckStatus statusOf(LimitLevel level) {
    return level == LimitLevel::red      ? CheckStatus::critical
           : level == LimitLevel::yellow ? CheckStatus::warning
                                         : CheckStatus::ok;
}

const char* statusName(CheckStatus status) {
    switch (status) {
    case CheckStatus::ok:
        return "OK";
    case CheckStatus::warning:
        return "WARNING";
    case CheckStatus::critical:
        return "CRITICAL";
    case CheckStatus::unknown:
        break;
    }
    // unknown, and any value not listed above, ends up here.
    return "UNKNOWN";
}

std::string valueText(int channel, double value) {
    const ChannelInfo& info = channelInfo(channel);
    std::string text = channelValueText(channel, value);
    if (!info.unit.empty()) {
        text += ' ';
        text.append(info.unit);
    }
    return text;
}

// "Battery Voltage 3100 mV below Battery Crit Volt 3300 mV" (or "... within limits").
std::string recordText(const JudgedRecord& record) {
    std::string text = std::string(channelInfo(record.channel).name) + " " +
                       valueText(record.channel, record.value) + " ";
    if (record.verdict.level == LimitLevel::unlimited)
        return text + "not judged (no thresholds received before it)";
    return text +
           (record.verdict.description.empty() ? "within limits" : record.verdict.description);
}

} // namespace

bool newestRecordAtOrBefore(ArchiveReader& archive, int channel, std::int64_t instantMs,
                            std::optional<ChannelSample>& found, std::string& error) {
    found.reset();
    std::vector<ChannelSample> samples;
    for (std::int64_t back = kFirstLookBackMs;; back *= 2) {
        // Checked before subtracting: back reaching 2^62 stops the doubling before it overflows,
        // and the comparison is written as instantMs < kNoInstant + 1 + back so that instantMs -
        // back is only computed when it stays above kNoInstant.
        const bool reachesStart =
            back >= (std::int64_t{1} << 62) || instantMs < kNoInstant + 1 + back;
        const std::int64_t from = reachesStart ? kNoInstant + 1 : instantMs - back;
        // Each probe is one bounded read: a record three hours back is found in the third window,
        // after windows of 1 and 2 hours and then one of 4 hours.
        if (!archive.readChannel(channel, from, instantMs, samples, error)) return false;
        if (!samples.empty()) {
            found = samples.back();
            return true;
        }
        // Nothing at or before instantMs gives true with found left empty, which callers treat as
        // no record rather than as an error.
        if (reachesStart) return true;
    }
}

bool batteryThresholdsAt(ArchiveReader& archive, std::int64_t instantMs,
                         BatteryThresholds& thresholds, std::string& error) {
    ThresholdSteps steps;
    // A zero-length range still starts from the record in force at instantMs, so at() returns the
    // thresholds that held then.
    if (!readThresholdSteps(archive, instantMs, instantMs, steps, error)) {
        thresholds = kNoBatteryThresholds;
        return false;
    }
    thresholds = steps.at(instantMs);
    return true;
}

bool judgeNewestRecords(ArchiveReader& archive, const ChannelLimits& limits,
                        std::vector<JudgedRecord>& judged, std::string& error) {
    judged.clear();
    std::int64_t newest = kNoInstant;
    // Finds the instant of a heard frame to serve as newest; every channel's newest record is then
    // looked up at or before it.
    if (!archive.forEachHeardFrame(
            kNoInstant, INT64_MAX, true,
            [&newest](const ArchiveReader::HeardFrame& frame) {
                newest = frame.instantMs;
                return false;
            },
            error))
        return false;
    // An archive with no frame is not an error: judged stays empty, and newestRecordsReport turns
    // that into UNKNOWN.
    if (newest == kNoInstant) return true;
    for (const int channel : limits.limitedChannels()) {
        std::optional<ChannelSample> record;
        if (!newestRecordAtOrBefore(archive, channel, newest, record, error)) return false;
        // A channel with no record is left out rather than judged.
        if (!record) continue;
        BatteryThresholds thresholds = kNoBatteryThresholds;
        if (limits.usesBatteryThresholds(channel) &&
            !batteryThresholdsAt(archive, record->instantMs, thresholds, error))
            return false;
        judged.push_back({channel, record->instantMs, record->value,
                          limits.judge(channel, record->value, thresholds)});
    }
    return true;
}

bool findExcursions(ArchiveReader& archive, const ChannelLimits& limits, std::int64_t fromMs,
                    std::int64_t toMs, std::vector<Excursion>& excursions, long long& judged,
                    std::string& error) {
    excursions.clear();
    judged = 0;
    fromMs = std::max(fromMs, kNoInstant + 1);
    // Read once, for the first channel that depends on the battery, over the same range, and then
    // shared by the others.
    std::optional<ThresholdSteps> timeline; // read once a channel needs it
    std::vector<ChannelSample> samples;
    for (const int channel : limits.limitedChannels()) {
        const bool battery = limits.usesBatteryThresholds(channel);
        if (battery && !timeline) {
            timeline.emplace();
            if (!readThresholdSteps(archive, fromMs, toMs, *timeline, error)) return false;
        }
        if (!archive.readChannel(channel, fromMs, toMs, samples, error)) return false;
        std::optional<Excursion> open;
        for (const ChannelSample& sample : samples) {
            const BatteryThresholds thresholds =
                battery ? timeline->at(sample.instantMs) : kNoBatteryThresholds;
            const LimitLevel level = limits.level(channel, sample.value, thresholds);
            // Unlimited samples are neither counted nor allowed to end an open excursion.
            if (level == LimitLevel::unlimited) continue;
            ++judged;
            // A green sample closes the open excursion: green, yellow, red, green gives one
            // excursion from the yellow record to the red one, with red as its worst.
            if (level == LimitLevel::green) {
                if (open) excursions.push_back(*open);
                open.reset();
                continue;
            }
            const JudgedRecord record{channel, sample.instantMs, sample.value,
                                      limits.judge(channel, sample.value, thresholds)};
            if (!open) open = Excursion{channel, sample.instantMs, sample.instantMs, record};
            open->endMs = sample.instantMs;
            if (fartherOut(record, open->worst)) open->worst = record;
        }
        // An excursion still open at the last sample is kept, ending at that sample.
        if (open) excursions.push_back(*open);
    }
    return true;
}

CheckReport newestRecordsReport(const std::vector<JudgedRecord>& judged) {
    const JudgedRecord* worst = nullptr;
    int counted = 0;
    for (const JudgedRecord& record : judged) {
        if (record.verdict.level == LimitLevel::unlimited) continue;
        ++counted;
        // Among equals the newest record speaks.
        if (!worst || fartherOut(record, *worst) ||
            (!fartherOut(*worst, record) && record.instantMs > worst->instantMs))
            worst = &record;
    }
    if (!worst) return unknownReport("no record of a limited channel to judge");
    CheckReport report;
    report.status = statusOf(worst->verdict.level);
    report.text = std::string("TQ3 ") + statusName(report.status) + " - " + recordText(*worst) +
                  " at " + isoUtcText(worst->instantMs);
    if (report.status == CheckStatus::ok && counted > 1)
        report.text += " (" + std::to_string(counted) + " channels within limits)";
    // Values after " | " take the form 'name'=number, one per judged channel, which is the
    // performance-data form monitoring plugins read.
    std::string perf;
    for (const JudgedRecord& record : judged) {
        if (record.verdict.level == LimitLevel::unlimited) continue;
        perf += (perf.empty() ? " | '" : " '") + std::string(channelInfo(record.channel).name) +
                "'=" + channelNumberText(record.channel, record.value);
    }
    report.text += perf + "\n";
    // The detail lines include unlimited records as well, each saying it was not judged.
    for (const JudgedRecord& record : judged)
        report.text += isoUtcText(record.instantMs) + " " + recordText(record) + "\n";
    return report;
}

CheckReport excursionsReport(const std::vector<Excursion>& excursions, long long judged,
                             std::int64_t fromMs, std::int64_t toMs) {
    // kNoInstant + 1 and INT64_MAX, the whole-mission bounds, are written as "the start" and "the
    // end".
    const std::string range =
        (fromMs <= kNoInstant + 1 ? std::string("the start") : isoUtcText(fromMs)) + " to " +
        (toMs == INT64_MAX ? std::string("the end") : isoUtcText(toMs));
    // With no record judged there is nothing to vouch for, so the status is UNKNOWN rather than
    // OK.
    if (judged == 0) return unknownReport("no record of a limited channel from " + range);
    const Excursion* worst = nullptr;
    for (const Excursion& excursion : excursions)
        if (!worst || fartherOut(excursion.worst, worst->worst)) worst = &excursion;
    CheckReport report;
    if (!worst) {
        report.status = CheckStatus::ok;
        report.text = "TQ3 OK - no excursion beyond a limit from " + range + " (" +
                      std::to_string(judged) + " records judged)\n";
        return report;
    }
    report.status = statusOf(worst->worst.verdict.level);
    report.text = std::string("TQ3 ") + statusName(report.status) + " - " +
                  recordText(worst->worst) + " at " + isoUtcText(worst->worst.instantMs) + "; " +
                  std::to_string(excursions.size()) +
                  (excursions.size() == 1 ? " excursion" : " excursions") + " from " + range + "\n";
    for (const Excursion& excursion : excursions)
        report.text += std::string(statusName(statusOf(excursion.worst.verdict.level))) + " " +
                       isoUtcText(excursion.startMs) + " to " + isoUtcText(excursion.endMs) + " " +
                       recordText(excursion.worst) + " at " +
                       isoUtcText(excursion.worst.instantMs) + "\n";
    return report;
}

CheckReport unknownReport(const std::string& reason) {
    return {CheckStatus::unknown, "TQ3 UNKNOWN - " + reason + "\n"};
}

} // namespace tq3
