/*
 * Holds the window's limits and judges each decoded live record against them. `load` reads the
 * limits file into the alarm state and turns its warnings into text. `startLiveSession` clears the
 * alarm state and seeds thresholds from the newest type-1 record. `judgeLiveRecord` feeds the
 * newest record of the decoded frame's store to the alarms and collects lines for entries into
 * red. When `runOnAlarm` has set a program, every transition also runs the alarm command, whose
 * reports are queued through a private `QObject` to that object's thread.
 */
#include "window/limit_watch.h"

#include <QObject>

#include "events/alarm_command.h"
#include "window/form_helpers.h"

namespace tq3 {

LimitWatch::LimitWatch() : m_context(std::make_unique<QObject>()) {}

// The command ends first; its last reports are then dropped with the context.
LimitWatch::~LimitWatch() {
    m_command.reset();
    m_context.reset();
}

void LimitWatch::runOnAlarm(const std::string& program, int timeoutSeconds, RunReport report) {
    // Any earlier command is ended even when program is empty, so an empty program switches the
    // alarm command off.
    m_command.reset();
    if (program.empty()) return;
    // The lambda keeps a raw pointer to the context; the destructor ends the command before the
    // context, so no report is posted to a destroyed object.
    QObject* context = m_context.get();
    m_command = std::make_unique<AlarmCommand>(
        program, std::chrono::seconds(timeoutSeconds),
        [context, program, report = std::move(report)](const AlarmCommandRun& run) {
            QMetaObject::invokeMethod(
                context,
                [report, lines = alarmRunLines(program, run), ok = run.succeeded()] {
                    report(lines, ok);
                },
                Qt::QueuedConnection);
        });
}

std::vector<QString> LimitWatch::load(const QString& path) {
    m_path = path;
    std::vector<LimitsWarning> warnings;
    m_alarms.setLimits(ChannelLimits::readFile(localPath(path), warnings));
    std::vector<QString> faults;
    for (const auto& warning : warnings)
        faults.push_back(QString::fromLocal8Bit(limitsWarningText(localPath(path), warning)));
    return faults;
}

void LimitWatch::startLiveSession(const TelemetryState& state) {
    m_alarms.reset();
    const RecordStore& type1 = state.type1Store;
    if (type1.count() > 0)
        m_alarms.setThresholds(batteryThresholdsOf(type1.record(type1.count()).values));
}

const std::vector<std::string>& LimitWatch::judgeLiveRecord(const TelemetryState& state,
                                                            const DecodeOutcome& outcome) {
    m_lines.clear();
    // Only frame types 1 and 2 have stores; any other outcome yields no lines and leaves the
    // alarms untouched.
    if (outcome.frameType != 1 && outcome.frameType != 2) return m_lines;
    const RecordStore& store = outcome.frameType == 1 ? state.type1Store : state.type2Store;
    if (store.count() == 0) return m_lines;
    // The newest record is fetched by the store's count, so the store's first record is number 1.
    const TelemetryRecord& record = store.record(store.count());
    m_transitions.clear();
    m_alarms.onRecordTransitions(outcome.frameType, record, m_transitions);
    for (const LimitTransition& transition : m_transitions) {
        // Every transition runs the command, but only an entry into red makes a log line.
        if (transition.level == LimitLevel::red)
            m_lines.push_back(alarmLine(record.rxTime, transition));
        if (m_command)
            m_command->run(alarmEvent(transition, state.currentRxInstant, state.currentSource));
    }
    return m_lines;
}

} // namespace tq3
