#pragma once
// Where the file readers and the live client report to the window: log text, callsigns and
// the browser's upper limit, and what each input gave.

#include <functional>

#include "sources/source_sink.h"

class QLineEdit;

namespace tq3 {

class AsciiLog;
class InputOpening;
class RecordBrowser;

class WindowSink : public SourceSink {
public:
    struct Refreshes {
        std::function<void()> afterFile;    // a file has been read
        std::function<void()> afterArrival; // a live arrival brought frames
    };
    WindowSink(const TelemetryState& state, AsciiLog& log, QLineEdit* statusLine,
               RecordBrowser& browser, InputOpening& inputs, Refreshes refreshes);

    void appendLog(std::string_view text) override;
    void setStatusLine(std::string_view text) override;
    void setRecordCounter(std::string_view text) override;
    void frameDecoded(const DecodeOutcome& outcome) override;
    void letEventsRun() override;
    void setBusy(bool busy) override;
    void refreshAfterFile() override;
    void refreshAfterArrival() override;
    void inputUnreadable(const std::string& path, const std::string& reason) override;
    void inputSummary(const std::string& path, const InputSummary& summary) override;

private:
    const TelemetryState& m_state;
    AsciiLog& m_log;
    QLineEdit* m_statusLine;
    RecordBrowser& m_browser;
    InputOpening& m_inputs;
    Refreshes m_refreshes;
};

} // namespace tq3
