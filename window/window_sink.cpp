#include "window/window_sink.h"

#include <QLineEdit>

#include "decoding/channel_table.h"
#include "window/ascii_log.h"
#include "window/event_log.h"
#include "window/form_helpers.h"
#include "window/input_opening.h"
#include "window/limit_watch.h"
#include "window/record_browser.h"

namespace tq3 {

WindowSink::WindowSink(const TelemetryState& state, AsciiLog& log, QLineEdit* statusLine,
                       RecordBrowser& browser, InputOpening& inputs,
                       std::function<void()> afterArrival)
    : m_state(state), m_log(log), m_statusLine(statusLine), m_browser(browser), m_inputs(inputs),
      m_afterArrival(std::move(afterArrival)) {}

void WindowSink::appendLog(std::string_view text) {
    m_log.append(text);
}

void WindowSink::setStatusLine(std::string_view text) {
    // While a channel is red its alarm stays in view ahead of the arrivals' reports.
    if (!m_alarmStatus.empty() && m_limits && m_limits->anyRed()) {
        m_statusLine->setText(latin1(m_alarmStatus) + "; " + latin1(text));
        m_statusLine->setCursorPosition(0); // a long line shows its start: the alarm
        return;
    }
    m_alarmStatus.clear();
    m_statusLine->setText(latin1(text));
}

void WindowSink::frameDecoded(const DecodeOutcome& outcome) {
    m_log.noteLink(outcome);
    // Only the browsed store bounds the browser: a frame of the other type must not pull the
    // position back.
    if (outcome.frameType == m_browser.frameType()) m_browser.setScrollMaximum(outcome.count);
    if (!m_limits) return;
    for (const std::string& alarm : m_limits->judgeLiveRecord(m_state, outcome)) {
        m_log.append(alarm + "\r\n");
        m_statusLine->setText(latin1(alarm));
        m_statusLine->setCursorPosition(0);
        m_alarmStatus = alarm;
        if (m_events) m_events->add(EventKind::alarm, latin1(alarm));
    }
}

void WindowSink::refreshAfterArrival() {
    m_afterArrival();
}

void WindowSink::inputWarning(std::string_view text) {
    m_log.append(std::string(text) + "\r\n");
}

void WindowSink::inputUnreadable(const std::string& path, const std::string& reason) {
    const QString text = QFile::decodeName(path.c_str()) + " could not be read: " + latin1(reason);
    m_statusLine->setText(text);
    m_inputs.noteUnreadable(path, text);
}

void WindowSink::inputSummary(const std::string& path, const InputSummary& summary) {
    m_inputs.noteSummary(path, summary);
}

} // namespace tq3
