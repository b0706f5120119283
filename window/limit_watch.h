#pragma once
// The window's limits: limits.ini beside conf.ini, and the alarm of a live record entering
// red, said once per entry in the ASCII log and the status line.

#include <QString>
#include <string>
#include <vector>

#include "decoding/frame_decoder.h"
#include "limits/limit_alarms.h"

namespace tq3 {

class LimitWatch {
public:
    // Reads the limits file at path (a missing one: the built-in rule). Returns each fault
    // as "<path> line N: <what>"; the faulty lines are skipped, the rest holds.
    std::vector<QString> load(const QString& path);
    const ChannelLimits& limits() const { return m_alarms.limits(); }
    // The limits file read last; empty before load.
    const QString& path() const { return m_path; }

    // A new live session: no channel is red; the newest type-1 record held gives the
    // thresholds until the session brings its own.
    void startLiveSession(const TelemetryState& state);
    // Judges the live record outcome names; the alarm lines it raised (mostly none), valid
    // until the next call.
    const std::vector<std::string>& judgeLiveRecord(const TelemetryState& state,
                                                    const DecodeOutcome& outcome);

private:
    LimitAlarms m_alarms;
    std::vector<std::string> m_lines;
    QString m_path;
};

} // namespace tq3
