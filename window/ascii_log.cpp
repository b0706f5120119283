#include "window/ascii_log.h"

#include <QLabel>
#include <QPlainTextEdit>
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
    QTextCursor end(m_log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(latin1(text));
}

void AsciiLog::clear() {
    m_pending.clear();
    m_log->clear();
}

} // namespace tq3
