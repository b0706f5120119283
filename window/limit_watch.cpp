#include "window/limit_watch.h"

#include "window/form_helpers.h"

namespace tq3 {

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
    if (outcome.frameType != 1 && outcome.frameType != 2) return m_lines;
    const RecordStore& store = outcome.frameType == 1 ? state.type1Store : state.type2Store;
    if (store.count() > 0)
        m_alarms.onRecord(outcome.frameType, store.record(store.count()), m_lines);
    return m_lines;
}

} // namespace tq3
