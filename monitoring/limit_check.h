#pragma once
// The monitoring check: the archive's records judged against the channels' limits, said the
// way monitoring systems read a check (one status line, then details; an exit status).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "limits/channel_limits.h"

namespace tq3 {

// The monitoring convention's states; the value is the check's exit status.
enum class CheckStatus { ok = 0, warning = 1, critical = 2, unknown = 3 };

// One record of a channel and where it lies against its limits.
struct JudgedRecord {
    int channel = 0;
    std::int64_t instantMs = 0; // UTC ms of its reception
    double value = 0;
    LimitVerdict verdict; // unlimited: nothing to judge it against
};

// A run of a channel's records beyond a yellow or red limit, ended by a record within them.
struct Excursion {
    int channel = 0;
    std::int64_t startMs = 0; // first and last record beyond a limit, UTC ms
    std::int64_t endMs = 0;
    JudgedRecord worst; // the record farthest out: red before yellow, then farthest beyond
};

// The record of channel received last at or before instantMs, or none.
// False and error when the archive could not be read.
bool newestRecordAtOrBefore(ArchiveReader& archive, int channel, std::int64_t instantMs,
                            std::optional<ChannelSample>& found, std::string& error);

// The satellite's own battery thresholds in force at instantMs: those of the newest type-1
// record received at or before it (kNoBatteryThresholds before any).
bool batteryThresholdsAt(ArchiveReader& archive, std::int64_t instantMs,
                         BatteryThresholds& thresholds, std::string& error);

// The newest record of each limited channel, judged (a channel without any record is left
// out). False and error when the archive could not be read.
bool judgeNewestRecords(ArchiveReader& archive, const ChannelLimits& limits,
                        std::vector<JudgedRecord>& judged, std::string& error);

// Every excursion of a limited channel in [fromMs, toMs], in order of channel, then time;
// judged counts the records that could be judged. False and error on a failed read.
bool findExcursions(ArchiveReader& archive, const ChannelLimits& limits, std::int64_t fromMs,
                    std::int64_t toMs, std::vector<Excursion>& excursions, long long& judged,
                    std::string& error);

struct CheckReport {
    CheckStatus status = CheckStatus::unknown;
    std::string text; // "TQ3 <STATE> - ..." and the detail lines, each ended by "\n"
};

// The report on the newest records: the worst channel (its value, limit and time) in the
// status line, then one line per channel. Unknown when nothing could be judged.
CheckReport newestRecordsReport(const std::vector<JudgedRecord>& judged);
// The report on a range: the worst excursion in the status line, then one line per
// excursion (start, end, channel, worst value, limit). Unknown when no record was judged.
CheckReport excursionsReport(const std::vector<Excursion>& excursions, long long judged,
                             std::int64_t fromMs, std::int64_t toMs);
// The report when the check could not look: unknown, with the reason.
CheckReport unknownReport(const std::string& reason);

} // namespace tq3
