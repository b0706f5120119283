#pragma once
// The "Events" tab: the event log newest first, with time (UTC), kind and text. Alarms stand
// out until the operator acknowledges them, and the tab's caption counts those waiting.

#include <QObject>

class QPushButton;
class QTabBar;
class QTableWidget;
class QWidget;

namespace tq3 {

class EventLog;

class EventList : public QObject {
public:
    // Fills page with the list and its buttons; tabIndex is the page's tab on tabBar.
    EventList(QWidget* page, QTabBar* tabBar, int tabIndex, EventLog& log);

    QTableWidget* table() const { return m_table; }
    QPushButton* acknowledgeButton() const { return m_acknowledge; }
    QPushButton* acknowledgeAllButton() const { return m_acknowledgeAll; }
    // Shows the log as it stands.
    void refresh();

private:
    // The log's index of the event on row (newest first).
    int eventIndex(int row) const;

    EventLog& m_log;
    QTabBar* m_tabBar;
    int m_tabIndex;
    QTableWidget* m_table = nullptr;
    QPushButton* m_acknowledge = nullptr;
    QPushButton* m_acknowledgeAll = nullptr;
};

} // namespace tq3
