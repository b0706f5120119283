/*
 * Keeps station events in a deque of at most kCapacity, mirrored in a tab-separated UTF-8 file
 * that is read once at construction. A new event is appended to the file as one line, while
 * acknowledgements and periodic trims rewrite the whole file atomically from the list.
 * m_linesInFile counts the file's lines to decide when a trim is due. Write failures are recorded
 * in m_fault and announced once through onWriteFault, and the list carries on in memory.
 */
#include "window/event_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <array>
#include <optional>

#include "output/atomic_file_qt.h"
#include "sources/utc_clock.h"

namespace tq3 {

namespace {
// The order must match EventKind, since a name's index is cast to the kind and back.
constexpr std::array kKindNames{"link", "alarm", "file", "upload", "archive"};
const QString kTimeFormat = "yyyy-MM-dd HH:mm:ss";

// One event a line: time, kind, acknowledged (0 or 1) and text, separated by tabs.
QString lineOf(const StationEvent& event) {
    QString text = event.text;
    // Tabs and line breaks in the text become spaces, so each event stays one line of four fields.
    text.replace('\t', ' ').replace('\r', ' ').replace('\n', ' ');
    return event.utc.toString(kTimeFormat) + '\t' + eventKindText(event.kind) + '\t' +
           (event.acknowledged ? '1' : '0') + '\t' + text + '\n';
}

std::optional<StationEvent> eventOf(const QString& line) {
    const QStringList fields = line.split('\t');
    // Any line that is not exactly four tab-separated fields, an empty one for instance, is
    // dropped.
    if (fields.size() != 4) return std::nullopt;
    StationEvent event;
    event.utc = QDateTime::fromString(fields[0], kTimeFormat);
    event.utc.setTimeSpec(Qt::UTC);
    if (!event.utc.isValid()) return std::nullopt;
    const auto kind = std::find(kKindNames.begin(), kKindNames.end(), fields[1]);
    if (kind == kKindNames.end()) return std::nullopt;
    event.kind = static_cast<EventKind>(kind - kKindNames.begin());
    if (fields[2] != "0" && fields[2] != "1") return std::nullopt;
    event.acknowledged = fields[2] == "1";
    event.text = fields[3];
    return event;
}
} // namespace

QString eventKindText(EventKind kind) {
    // at throws for a kind outside the table rather than reading past it.
    return kKindNames.at(static_cast<std::size_t>(kind));
}

EventLog::EventLog(QString path, UtcClock& clock) : m_path(std::move(path)), m_clock(clock) {
    read();
}

void EventLog::read() {
    QFile file(m_path);
    // A missing file is not a fault: the log starts empty.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_fault = m_path + " could not be read: " + file.errorString();
        return;
    }
    // A line cut by a crash, or written by hand wrongly, is left out; the rest holds.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Every line read is counted, dropped ones too, since they stay in the file until a
        // rewrite.
        ++m_linesInFile;
        if (const auto event = eventOf(line)) m_events.push_back(*event);
        // Past kCapacity the oldest is dropped, so a file of 700 good lines leaves the newest 500.
        if (static_cast<int>(m_events.size()) > kCapacity) m_events.pop_front();
    }
}

void EventLog::add(EventKind kind, const QString& text) {
    // The stored text is the simplified one while the incoming text is not, so a repeat that
    // differs only in blanks is added again.
    if (!m_events.empty() && m_events.back().kind == kind && m_events.back().text == text) return;
    StationEvent event;
    // Milliseconds are cut to whole seconds, e.g. 12345678 becomes 12345000, to match the file's
    // seconds format.
    event.utc = QDateTime::fromMSecsSinceEpoch(instantMs(m_clock.now()) / 1000 * 1000, Qt::UTC);
    event.kind = kind;
    event.text = text.simplified();
    // Only alarms start unacknowledged.
    event.acknowledged = kind != EventKind::alarm;
    m_events.push_back(event);
    // With kCapacity 500, the file is rewritten back to the list once it holds 750 lines; until
    // then events are only appended.
    if (static_cast<int>(m_events.size()) > kCapacity) m_events.pop_front();
    // The file is trimmed to the list now and then, not at each event.
    if (m_linesInFile >= kCapacity + kCapacity / 2)
        rewriteFile();
    else
        appendToFile(event);
    if (onChanged) onChanged();
}

void EventLog::acknowledge(int index) {
    if (index < 0 || index >= static_cast<int>(m_events.size())) return;
    StationEvent& event = m_events[static_cast<std::size_t>(index)];
    // A second acknowledgement does nothing: no rewrite and no callback.
    if (event.acknowledged) return;
    event.acknowledged = true;
    rewriteFile();
    if (onChanged) onChanged();
}

void EventLog::acknowledgeAll() {
    bool changed = false;
    for (StationEvent& event : m_events) {
        // Other kinds start acknowledged, so in practice only waiting alarms make changed true.
        changed = changed || !event.acknowledged;
        event.acknowledged = true;
    }
    if (!changed) return;
    rewriteFile();
    if (onChanged) onChanged();
}

int EventLog::unacknowledgedAlarms() const {
    return static_cast<int>(std::count_if(m_events.begin(), m_events.end(), [](const auto& e) {
        return e.kind == EventKind::alarm && !e.acknowledged;
    }));
}

void EventLog::appendToFile(const StationEvent& event) {
    // An empty path keeps the log in memory only.
    if (m_path.isEmpty()) return;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    const QByteArray bytes = lineOf(event).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        writeFailed(file.errorString());
        return;
    }
    // The count rises only after a complete write and flush, so a failed append does not bring the
    // trim nearer.
    ++m_linesInFile;
}

void EventLog::rewriteFile() {
    if (m_path.isEmpty()) return;
    QByteArray bytes;
    for (const StationEvent& event : m_events)
        bytes += lineOf(event).toUtf8();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (const QString reason = writeFileAtomically(m_path, bytes); !reason.isEmpty()) {
        writeFailed(reason);
        return;
    }
    // After a rewrite the file holds exactly the list.
    m_linesInFile = static_cast<int>(m_events.size());
}

void EventLog::writeFailed(const QString& reason) {
    m_fault = m_path + " could not be written: " + reason;
    // m_fault is updated at every failure, but the callback runs only for the first, since
    // m_faultSaid is never reset.
    if (m_faultSaid) return;
    m_faultSaid = true;
    if (onWriteFault) onWriteFault(m_fault);
}

} // namespace tq3
