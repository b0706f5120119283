#include "window/bottom_line.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include "window/form_helpers.h"

namespace tq3 {

namespace {
const QColor kPlainText(32, 32, 32); // reads on the window's grey as black print does

// The status line: a text longer than the line shows its ends, the full text is the tooltip;
// with the focus it scrolls like any line, for reading and copying.
class StatusLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override {
        const int width = contentsRect().width() - 2 * kMargin;
        if (hasFocus() || fontMetrics().horizontalAdvance(text()) <= width) {
            QLineEdit::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(contentsRect().adjusted(kMargin, 0, -kMargin, 0),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         elidedStatusText(text(), fontMetrics(), width));
    }

private:
    static constexpr int kMargin = 2; // as a line edit leaves beside its text
};

template <class Line = QLineEdit> QLineEdit* plainLine(QWidget* parent, const QRect& geometry) {
    auto* line = new Line(parent);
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
    m_statusArea = new QWidget(client);
    m_statusArea->setGeometry(px(720), px(10800), px(7575), px(285));
    auto* row = new QHBoxLayout(m_statusArea);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(120));
    m_statusLine = plainLine<StatusLine>(m_statusArea, QRect());
    row->addWidget(m_statusLine, 1);
    // Empty and hidden unless the station's place and the satellite are known.
    m_nextPass = new QLabel(m_statusArea);
    QPalette ink = m_nextPass->palette();
    ink.setColor(QPalette::WindowText, kPlainText);
    m_nextPass->setPalette(ink);
    m_nextPass->setVisible(false);
    row->addWidget(m_nextPass);
    // A text longer than the line shows its beginning and its end, which name what it is
    // about (a device, a file); the whole text is the tooltip.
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

QString elidedStatusText(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    // The folders of the first absolute path, up to its file name.
    qsizetype start = text.indexOf('/');
    while (start > 0 && text[start - 1] != ' ')
        start = text.indexOf('/', start + 1);
    if (start >= 0) {
        const qsizetype nameEnd = text.indexOf(' ', start);
        const qsizetype nameStart =
            text.lastIndexOf('/', nameEnd < 0 ? text.size() - 1 : nameEnd - 1) + 1;
        const QString head = text.left(start);
        const QString tail = text.mid(nameStart);
        const int room = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
        const QString folders = text.mid(start, nameStart - start);
        const QString shown = metrics.elidedText(folders, Qt::ElideMiddle, room);
        if (room > 0 && !shown.isEmpty() && shown != QStringLiteral("…"))
            return head + shown + tail;
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

void BottomLine::addStatus(const QString& text) {
    const QString before = m_statusLine->text();
    m_statusLine->setText(before.isEmpty() ? text : before + "; " + text);
}

} // namespace tq3
