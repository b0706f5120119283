/*
 * Builds the Events page: a three-column read-only table and two acknowledge buttons, wired to an
 * EventLog held by reference. The table shows the log reversed, so row 0 is the newest event, and
 * eventIndex maps rows back to log indexes. refresh rebuilds every row, the tab caption and the
 * state of the Acknowledge all button from the log. It runs once at construction and afterwards
 * only when called.
 */
#include "window/event_list.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "window/event_log.h"

namespace tq3 {

namespace {
const QColor kAlarmBackground(255, 105, 97); // the panel's red
const QColor kAlarmText(128, 0, 0);
const QColor kAlarmTab(192, 0, 0);
} // namespace

EventList::EventList(QWidget* page, QTabBar* tabBar, int tabIndex, EventLog& log)
    : QObject(page), m_log(log), m_tabBar(tabBar), m_tabIndex(tabIndex) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    m_table = new QTableWidget(0, 3, page);
    m_table->setHorizontalHeaderLabels({"Time (UTC)", "Kind", "Text"});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle); // a path keeps its file name in view
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    layout->addWidget(m_table);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_acknowledge = new QPushButton("Acknowledge", page);
    m_acknowledge->setToolTip("Acknowledge the selected alarms");
    m_acknowledgeAll = new QPushButton("Acknowledge all", page);
    buttons->addWidget(m_acknowledge);
    buttons->addWidget(m_acknowledgeAll);
    layout->addLayout(buttons);
    // All selected rows are turned into log indexes before any is acknowledged, since each
    // acknowledgement may run the log's change callback while the selection is still being read.
    connect(m_acknowledge, &QPushButton::clicked, this, [this] {
        std::vector<int> indexes;
        for (const QModelIndex& row : m_table->selectionModel()->selectedRows())
            indexes.push_back(eventIndex(row.row()));
        for (const int index : indexes)
            m_log.acknowledge(index);
    });
    connect(m_acknowledgeAll, &QPushButton::clicked, this, [this] { m_log.acknowledgeAll(); });
    refresh();
}

int EventList::eventIndex(int row) const {
    // With 5 events, row 0 is index 4 and row 4 is index 0.
    return static_cast<int>(m_log.events().size()) - 1 - row;
}

void EventList::refresh() {
    const auto& events = m_log.events();
    // Every row gets new items on each refresh, so any change in the log shows, at a cost that
    // grows with the log.
    m_table->setRowCount(static_cast<int>(events.size()));
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const StationEvent& event = events[static_cast<std::size_t>(eventIndex(row))];
        const bool waiting = event.kind == EventKind::alarm && !event.acknowledged;
        const QStringList cells{event.utc.toString("yyyy-MM-dd HH:mm:ss"),
                                eventKindText(event.kind), event.text};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // Each cell's tooltip carries the full text, which the middle elision may cut in the
            // cell.
            item->setToolTip(event.text);
            // Alarms keep their dark red text after acknowledgement; only waiting ones are bold on
            // the red background.
            if (event.kind == EventKind::alarm) {
                QFont font = m_table->font();
                font.setBold(waiting);
                item->setFont(font);
                item->setForeground(kAlarmText);
                if (waiting) item->setBackground(kAlarmBackground);
            }
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnToContents(0);
    m_table->resizeColumnToContents(1);
    const int waiting = m_log.unacknowledgedAlarms();
    // With 3 waiting alarms the caption reads "Events (3)" in red; with none it returns to plain
    // "Events" in the default color.
    m_tabBar->setTabText(m_tabIndex, waiting > 0 ? QString("Events (%1)").arg(waiting) : "Events");
    m_tabBar->setTabTextColor(m_tabIndex, waiting > 0 ? kAlarmTab : QColor());
    m_acknowledgeAll->setEnabled(waiting > 0);
}

} // namespace tq3
