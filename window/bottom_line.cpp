#include "window/bottom_line.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "window/form_helpers.h"

namespace tq3 {

namespace {
const QColor kPlainText(32, 32, 32); // reads on the window's grey as black print does

QLineEdit* plainLine(QWidget* parent, const QRect& geometry) {
    auto* line = new QLineEdit(parent);
    line->setGeometry(geometry);
    line->setFrame(false);
    line->setReadOnly(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Text, kPlainText);
    palette.setColor(QPalette::WindowText, kPlainText);
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    line->setPalette(palette);
    return line;
}
} // namespace

BottomLine::BottomLine(QWidget* client) {
    m_screenshotButton = new QPushButton("S", client);
    m_screenshotButton->setGeometry(px(120), px(10800), px(495), px(315));
    m_screenshotButton->setToolTip("S: save a screenshot of the window in IMAGE_PATH");
    m_statusLine = plainLine(client, QRect(px(720), px(10800), px(7575), px(285)));
    // A text longer than the line shows its beginning, which names what it is about (a
    // device, a file); the whole text is the tooltip.
    QObject::connect(m_statusLine, &QLineEdit::textChanged, m_statusLine,
                     [line = m_statusLine](const QString& text) {
                         line->setCursorPosition(0);
                         line->setToolTip(text);
                     });
    m_recordCounter = plainLine(client, QRect(px(8520), px(10800), px(975), px(285)));
    m_recordCounter->setAlignment(Qt::AlignRight);
    m_recordCounter->setPalette(client->palette());
    m_recordScrollBar = new QScrollBar(Qt::Horizontal, client);
    m_recordScrollBar->setGeometry(px(9600), px(10800), px(1335), px(375));
    m_recordScrollBar->setRange(1, 32767);
    m_recordScrollBar->setValue(1);
    m_recordScrollBar->setSingleStep(1);
    m_recordScrollBar->setPageStep(1);
    // Dragging the thumb alone does nothing; its release does.
    m_recordScrollBar->setTracking(false);
}

void BottomLine::addStatus(const QString& text) {
    const QString before = m_statusLine->text();
    m_statusLine->setText(before.isEmpty() ? text : before + "; " + text);
}

} // namespace tq3
