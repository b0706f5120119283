#pragma once
// The station's events that must outlast the status line: link drops and returns, alarms, files
// written, upload answers and archive outages, each with its UTC time. They are kept in a file
// (the newest kCapacity), so a restarted window shows what happened before it.

#include <QDateTime>
#include <QString>
#include <deque>
#include <functional>

namespace tq3 {

class UtcClock;

enum class EventKind { link, alarm, file, upload, archive };

// "link", "alarm", "file", "upload", "archive".
QString eventKindText(EventKind kind);

struct StationEvent {
    QDateTime utc; // to the second
    EventKind kind = EventKind::link;
    QString text;              // one line
    bool acknowledged = false; // alarms wait for the operator; the rest need no answer
};

class EventLog {
public:
    static constexpr int kCapacity = 500;

    // Reads the events kept at path (a missing file: none yet); new ones are added to it.
    EventLog(QString path, UtcClock& clock);

    // Adds an event now. The same event twice in a row (a fault said at each arrival) is
    // kept once.
    void add(EventKind kind, const QString& text);
    // Marks the event at index (0: the oldest) acknowledged; alarms alone wait for it.
    void acknowledge(int index);
    void acknowledgeAll();

    const std::deque<StationEvent>& events() const { return m_events; }
    int unacknowledgedAlarms() const;
    const QString& path() const { return m_path; }
    // Why the file could not be read or written, or empty.
    const QString& fault() const { return m_fault; }

    // Called after each change of the list.
    std::function<void()> onChanged;
    // Called once when the file cannot be written (the list goes on in memory).
    std::function<void(const QString& reason)> onWriteFault;

private:
    void read();
    void appendToFile(const StationEvent& event);
    void rewriteFile();
    void writeFailed(const QString& reason);

    QString m_path;
    UtcClock& m_clock;
    std::deque<StationEvent> m_events;
    int m_linesInFile = 0;
    QString m_fault;
    bool m_faultSaid = false;
};

} // namespace tq3
