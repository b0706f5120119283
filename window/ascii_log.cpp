#include "window/ascii_log.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "window/form_helpers.h"

namespace tq3 {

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
    QTextCursor end(m_log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(latin1(text));
    vertical->setValue(atBottom ? vertical->maximum() : top);
    horizontal->setValue(left);
}

void AsciiLog::clear() {
    m_pending.clear();
    m_log->clear();
}

} // namespace tq3
