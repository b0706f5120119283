#pragma once
// Where the file readers and the live link report to the window: log text, callsigns and
// the browser's upper limit, and what each input gave. Where receptions go besides (the
// archive, uploads) is the consumers registered on its receptions().

#include <functional>

#include "sources/source_sink.h"

class QLineEdit;

namespace tq3 {

class AsciiLog;
class EventLog;
class InputOpening;
class LimitWatch;
class RecordBrowser;

class WindowSink : public SourceSink {
public:
    WindowSink(const TelemetryState& state, AsciiLog& log, QLineEdit* statusLine,
               RecordBrowser& browser, InputOpening& inputs, std::function<void()> afterArrival);

    void appendLog(std::string_view text) override;
    void setStatusLine(std::string_view text) override;
    void frameDecoded(const DecodeOutcome& outcome) override;
    // A live arrival has been handled: the window follows it.
    void refreshAfterArrival() override;
    // A malformed part of an input goes to the ASCII log.
    void inputWarning(std::string_view text) override;
    void inputUnreadable(const std::string& path, const std::string& reason) override;
    void inputSummary(const std::string& path, const InputSummary& summary) override;
    // Live records are judged against the limits: one entering red is said in the log and
    // the status line. Null: none are judged.
    void watchLimits(LimitWatch* watch) { m_limits = watch; }
    // Alarms go to events too (null: nowhere).
    void noteEvents(EventLog* events) { m_events = events; }

private:
    const TelemetryState& m_state;
    AsciiLog& m_log;
    QLineEdit* m_statusLine;
    RecordBrowser& m_browser;
    InputOpening& m_inputs;
    std::function<void()> m_afterArrival;
    LimitWatch* m_limits = nullptr;
    EventLog* m_events = nullptr;
    std::string m_alarmStatus; // the newest alarm, kept ahead of reports while a channel is red
};

} // namespace tq3
