#pragma once
// Where the file readers and the live link report to the window: log text, callsigns and
// the browser's upper limit, and what each input gave; with an archive, each telemetry frame
// also goes to the mission archive.

#include <functional>

#include "sources/source_sink.h"

class QLineEdit;

namespace tq3 {

class ArchiveFeed;
class AsciiLog;
class InputOpening;
class LimitWatch;
class RecordBrowser;

class WindowSink : public SourceSink {
public:
    // Where telemetry frames are archived: the feed (null: none) and where they were heard.
    struct Archiving {
        std::function<ArchiveFeed*()> feed;
        std::function<std::string()> source;
        // Where the live link's frames are shared too (uploads), or nothing.
        std::function<void(std::span<const std::uint8_t>, std::string_view, const std::string&)>
            share;
    };
    WindowSink(const TelemetryState& state, AsciiLog& log, QLineEdit* statusLine,
               RecordBrowser& browser, InputOpening& inputs, std::function<void()> afterArrival,
               Archiving archiving = {});

    void appendLog(std::string_view text) override;
    void setStatusLine(std::string_view text) override;
    void frameDecoded(const DecodeOutcome& outcome) override;
    void telemetryFrameDispatched(std::span<const std::uint8_t> ax25,
                                  std::string_view rxTime) override;
    // A live arrival has been handled: the window follows it, and its frames go to the archive.
    void refreshAfterArrival() override;
    // The SatNOGS DB's JSON names each reception's station: the archive keeps it as the source.
    void receptionSource(std::string_view source) override { m_receptionSource.assign(source); }
    // A malformed part of an input goes to the ASCII log.
    void inputWarning(std::string_view text) override;
    void inputUnreadable(const std::string& path, const std::string& reason) override;
    void inputSummary(const std::string& path, const InputSummary& summary) override;
    // Live records are judged against the limits: one entering red is said in the log and
    // the status line. Null: none are judged.
    void watchLimits(LimitWatch* watch) { m_limits = watch; }

private:
    const TelemetryState& m_state;
    AsciiLog& m_log;
    QLineEdit* m_statusLine;
    RecordBrowser& m_browser;
    InputOpening& m_inputs;
    std::function<void()> m_afterArrival;
    Archiving m_archiving;
    std::string m_receptionSource; // the station of the input's receptions; empty: the input's own
    LimitWatch* m_limits = nullptr;
    std::string m_alarmStatus; // the newest alarm, kept ahead of reports while a channel is red
};

} // namespace tq3
