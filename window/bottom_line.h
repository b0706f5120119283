#pragma once
// The window's bottom line: the screenshot button "S", the status line that says what the last
// command or event came to, the satellite's next pass beside it, the record counter and the
// record scroll bar.

#include <QString>

class QFontMetrics;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QWidget;

namespace tq3 {

// What the status line shows of text in width pixels: all of it when it fits; else a path in it
// gives up the middle of its folders, keeping the start of the text, the file name and what was
// said of the file ("/home/op/.local/…/2026-12-14_tq3.kss has been written"); else the middle
// of the text goes.
QString elidedStatusText(const QString& text, const QFontMetrics& metrics, int width);

class BottomLine {
public:
    // Places the controls on the window's client area, read-only lines on its grey.
    explicit BottomLine(QWidget* client);

    QPushButton* screenshotButton() const { return m_screenshotButton; }
    QLineEdit* statusLine() const { return m_statusLine; }
    // The status line and the next pass: the line gives the next pass the room its text needs.
    QWidget* statusArea() const { return m_statusArea; }
    QLabel* nextPassLabel() const { return m_nextPass; }
    QLineEdit* recordCounter() const { return m_recordCounter; }
    QScrollBar* recordScrollBar() const { return m_recordScrollBar; }

    // Adds text to what the status line says ("<before>; <text>"): start-up faults add up.
    void addStatus(const QString& text);

private:
    QPushButton* m_screenshotButton = nullptr;
    QWidget* m_statusArea = nullptr;
    QLineEdit* m_statusLine = nullptr;
    QLabel* m_nextPass = nullptr;
    QLineEdit* m_recordCounter = nullptr;
    QScrollBar* m_recordScrollBar = nullptr;
};

} // namespace tq3
