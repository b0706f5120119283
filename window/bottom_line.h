#pragma once
// The window's bottom line: the screenshot button "S", the status line that says what the last
// command or event came to, the record counter and the record scroll bar.

#include <QString>

class QLineEdit;
class QPushButton;
class QScrollBar;
class QWidget;

namespace tq3 {

class BottomLine {
public:
    // Places the controls on the window's client area, read-only lines on its grey.
    explicit BottomLine(QWidget* client);

    QPushButton* screenshotButton() const { return m_screenshotButton; }
    QLineEdit* statusLine() const { return m_statusLine; }
    QLineEdit* recordCounter() const { return m_recordCounter; }
    QScrollBar* recordScrollBar() const { return m_recordScrollBar; }

    // Adds text to what the status line says ("<before>; <text>"): start-up faults add up.
    void addStatus(const QString& text);

private:
    QPushButton* m_screenshotButton = nullptr;
    QLineEdit* m_statusLine = nullptr;
    QLineEdit* m_recordCounter = nullptr;
    QScrollBar* m_recordScrollBar = nullptr;
};

} // namespace tq3
