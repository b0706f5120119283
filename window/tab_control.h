#pragma once
// The tab control: "Payload 1" and "Payload 2" hold the channel panel's frames of each frame
// type, "ASCII" the log of what was read and received, "Events" the event list. Its pages grow
// with the control.

class QPlainTextEdit;
class QStackedWidget;
class QTabBar;
class QWidget;

namespace tq3 {

class TabControl {
public:
    // Places the control, its tab strip and its pages on the window's client area.
    explicit TabControl(QWidget* client);

    QTabBar* tabBar() const { return m_tabBar; }
    // The frame that holds the channels of frame type 1 or 2.
    QWidget* payloadFrame(int frameType) const {
        return frameType == 1 ? m_payload1Frame : m_payload2Frame;
    }
    // The ASCII log's text box, on the third page.
    QPlainTextEdit* asciiLog() const { return m_asciiLog; }
    // The fourth page, for the event list.
    QWidget* eventsPage() const { return m_eventsPage; }
    static constexpr int kEventsTab = 3;
    // The whole control: tab strip and pages.
    QWidget* area() const { return m_area; }

private:
    QWidget* m_area = nullptr;
    QTabBar* m_tabBar = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_payload1Frame = nullptr;
    QWidget* m_payload2Frame = nullptr;
    QPlainTextEdit* m_asciiLog = nullptr;
    QWidget* m_eventsPage = nullptr;
};

} // namespace tq3
