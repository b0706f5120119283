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
    // The newest lines kept in view: a station display runs for months, and every frame is in
    // the day's capture file anyway.
    static constexpr int kMaxLines = 5000;

    AsciiLog(QPlainTextEdit* log, QLabel* linkLabel);

    // Appends text (lines end in CR LF) to what is shown next.
    void append(std::string_view text) { m_pending += text; }
    // The callsigns of the newest decoded frame, for the link label.
    void noteLink(const DecodeOutcome& outcome) { m_pendingLink = outcome; }
    // Shows what was appended and the newest callsigns, dropping the oldest lines beyond
    // kMaxLines; the view follows the new lines only while it stands at the bottom, else it
    // keeps the same lines in view.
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
