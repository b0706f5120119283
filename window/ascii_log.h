#pragma once
// The ASCII tab's log and the link label (LinkLabel): what the readers report is gathered here
// and shown when events run, so a capture of thousands of frames does not redraw per line.

#include <optional>
#include <string>
#include <string_view>

#include "decoding/frame_decoder.h"

class QLabel;
class QPlainTextEdit;

namespace tq3 {

class AsciiLog {
public:
    AsciiLog(QPlainTextEdit* log, QLabel* linkLabel) : m_log(log), m_linkLabel(linkLabel) {}

    // Appends text (lines end in CR LF) to what is shown next.
    void append(std::string_view text) { m_pending += text; }
    // The callsigns of the newest decoded frame, for the link label.
    void noteLink(const DecodeOutcome& outcome) { m_pendingLink = outcome; }
    // Shows what was appended and the newest callsigns; the view follows the new lines only
    // while it stands at the bottom.
    void flush();
    // Empties the log, shown and pending.
    void clear();

private:
    QPlainTextEdit* m_log;
    QLabel* m_linkLabel;
    std::string m_pending;                      // log text not yet shown, CR LF line ends
    std::optional<DecodeOutcome> m_pendingLink; // callsigns not yet shown
};

} // namespace tq3
