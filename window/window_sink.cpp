#include "window/window_sink.h"

#include <QLineEdit>

#include "archive/archive_feed.h"
#include "decoding/channel_table.h"
#include "window/ascii_log.h"
#include "window/form_helpers.h"
#include "window/input_opening.h"
#include "window/record_browser.h"

namespace tq3 {

WindowSink::WindowSink(const TelemetryState& state, AsciiLog& log, QLineEdit* statusLine,
                       RecordBrowser& browser, InputOpening& inputs,
                       std::function<void()> afterArrival, Archiving archiving)
    : m_state(state), m_log(log), m_statusLine(statusLine), m_browser(browser), m_inputs(inputs),
      m_afterArrival(std::move(afterArrival)), m_archiving(std::move(archiving)) {}

void WindowSink::appendLog(std::string_view text) {
    m_log.append(text);
}

void WindowSink::setStatusLine(std::string_view text) {
    m_statusLine->setText(latin1(text));
}

void WindowSink::frameDecoded(const DecodeOutcome& outcome) {
    m_log.noteLink(outcome);
    // Only the selected channel's store bounds the browser: a frame of the other type must not
    // pull the position back.
    if (outcome.frameType == channelFrameType(m_state.selectedChannel))
        m_browser.setScrollMaximum(outcome.count);
}

void WindowSink::telemetryFrameDispatched(std::span<const std::uint8_t> ax25,
                                          std::string_view rxTime) {
    if (m_archiving.share) m_archiving.share(ax25, rxTime, m_archiving.source());
    ArchiveFeed* feed = m_archiving.feed ? m_archiving.feed() : nullptr;
    if (!feed) return;
    feed->setSource(m_archiving.source());
    feed->push(ax25, rxTime);
}

void WindowSink::refreshAfterArrival() {
    m_afterArrival();
    if (ArchiveFeed* feed = m_archiving.feed ? m_archiving.feed() : nullptr) feed->flush();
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
