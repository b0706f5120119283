#pragma once
// The window's bottom line: the screenshot button "S" (Command1), the status line (Text4) that
// says what the last command or event came to, the record counter (Text2) and the record scroll
// bar (HScroll1).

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

    QPushButton* command1() const { return m_command1; }
    QLineEdit* statusLine() const { return m_statusLine; }
    QLineEdit* recordCounter() const { return m_recordCounter; }
    QScrollBar* hScroll1() const { return m_hScroll1; }

    // Adds text to what the status line says ("<before>; <text>"): start-up faults add up.
    void addStatus(const QString& text);

private:
    QPushButton* m_command1 = nullptr;
    QLineEdit* m_statusLine = nullptr;
    QLineEdit* m_recordCounter = nullptr;
    QScrollBar* m_hScroll1 = nullptr;
};

} // namespace tq3
