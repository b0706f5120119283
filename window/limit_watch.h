#pragma once
// The window's limits: limits.ini beside conf.ini, and the alarm of a live record entering
// red, said once per entry in the ASCII log and the status line. conf.ini's ON_ALARM program
// runs on each change of a limited channel's state, as tq3-cli --live runs it.

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoding/frame_decoder.h"
#include "limits/limit_alarms.h"

class QObject;

namespace tq3 {

class AlarmCommand;

class LimitWatch {
public:
    LimitWatch();
    // Waits for the alarm command's runs under way (see AlarmCommand::finish).
    ~LimitWatch();
    LimitWatch(const LimitWatch&) = delete;
    LimitWatch& operator=(const LimitWatch&) = delete;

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

    // Some channel's newest live record is red.
    bool anyRed() const { return m_alarms.anyRed(); }

    // Runs program (empty: none) on each change of a limited channel's state in the live
    // records, ended after timeoutSeconds; report gets each run's lines on the window's thread,
    // ok when it exited 0.
    using RunReport = std::function<void(const std::vector<std::string>& lines, bool ok)>;
    void runOnAlarm(const std::string& program, int timeoutSeconds, RunReport report);

private:
    LimitAlarms m_alarms;
    std::vector<std::string> m_lines;
    std::vector<LimitTransition> m_transitions;
    QString m_path;
    std::unique_ptr<QObject> m_context; // the command's reports are delivered while it lives
    std::unique_ptr<AlarmCommand> m_command;
};

} // namespace tq3
