#include "window/ascii_log.h"

#include <algorithm>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

#include "window/form_helpers.h"

namespace tq3 {

namespace {
// Alarms stand out among the hex lines in red, the link's drops and returns in blue; the rest
// is plain print.
QTextCharFormat lineFormat(std::string_view line) {
    QTextCharFormat format;
    if (line.starts_with("ALARM ")) {
        format.setForeground(QColor(192, 0, 0));
        format.setFontWeight(QFont::Bold);
    } else if (line.starts_with("LINK ")) {
        format.setForeground(QColor(0, 0, 192));
        format.setFontWeight(QFont::Bold);
    }
    return format;
}

// Inserts text (LF line ends) at cursor, runs of plain lines in one piece.
void insertMarked(QTextCursor& cursor, const std::string& text) {
    const QTextCharFormat plain;
    std::size_t runStart = 0, at = 0;
    const auto insertRun = [&](std::size_t end, const QTextCharFormat& format) {
        if (end > runStart)
            cursor.insertText(latin1(std::string_view(text).substr(runStart, end - runStart)),
                              format);
        runStart = end;
    };
    while (at < text.size()) {
        std::size_t lineEnd = text.find('\n', at);
        lineEnd = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        const std::string_view line = std::string_view(text).substr(at, lineEnd - at);
        if (line.starts_with("ALARM ") || line.starts_with("LINK ")) {
            insertRun(at, plain);
            insertRun(lineEnd, lineFormat(line));
        }
        at = lineEnd;
    }
    insertRun(text.size(), plain);
}
} // namespace


AsciiLog::AsciiLog(QPlainTextEdit* log, QLabel* linkLabel) : m_log(log), m_linkLabel(linkLabel) {
    // One block more: the empty one after the last line end. A maximum also ends the undo
    // history, which grew with every line.
    m_log->setMaximumBlockCount(kMaxLines + 1);
}

void AsciiLog::flush() {
    if (m_pendingLink) {
        m_linkLabel->setText(latin1(m_pendingLink->linkText()));
        m_pendingLink.reset();
    }
    if (m_pending.empty()) return;
    std::string text;
    text.reserve(m_pending.size());
    for (const char c : m_pending)
        if (c != '\r') text += c;
    m_pending.clear();
    // New lines are followed while the view is at the bottom; scrolled up, it stays put.
    QScrollBar* vertical = m_log->verticalScrollBar();
    QScrollBar* horizontal = m_log->horizontalScrollBar();
    const bool atBottom = vertical->value() >= vertical->maximum();
    const int top = vertical->value(), left = horizontal->value();
    const int before = m_log->blockCount();
    QTextCursor end(m_log->document());
    end.movePosition(QTextCursor::End);
    insertMarked(end, text);
    // Lines dropped at the top move the lines in view up by as many.
    const int dropped =
        before + static_cast<int>(std::count(text.begin(), text.end(), '\n')) - m_log->blockCount();
    vertical->setValue(atBottom ? vertical->maximum() : std::max(0, top - dropped));
    horizontal->setValue(left);
}

void AsciiLog::clear() {
    m_pending.clear();
    m_log->clear();
}

} // namespace tq3
