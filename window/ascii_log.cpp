#include "window/ascii_log.h"

#include <algorithm>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "window/form_helpers.h"

namespace tq3 {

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
    end.insertText(latin1(text));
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
