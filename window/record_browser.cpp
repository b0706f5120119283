/*
 * Ties the record scroll bar to the panel: each change of its value shows that record, writes
 * "#position / maximum" into the counter and notes what was shown, so followArrival can keep its
 * place as live records arrive or old ones are dropped. An application-wide key filter steps the
 * bar from any widget of the window. The browsed store is type 2's for frame type 2, type 1's
 * otherwise.
 */
#include "window/record_browser.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollBar>
#include <algorithm>

#include "window/channel_panel.h"
#include "window/form_helpers.h"

namespace tq3 {

RecordBrowser::RecordBrowser(QMainWindow* window, QScrollBar* recordScrollBar, QLineEdit* counter,
                             ChannelPanel& panel, const TelemetryState& state)
    : m_window(window), m_recordScrollBar(recordScrollBar), m_counter(counter), m_panel(panel),
      m_state(state) {
    connect(m_recordScrollBar, &QScrollBar::valueChanged, this, [this] { showRecordAtPosition(); });
    qApp->installEventFilter(this); // the record keys work wherever the focus is
}

RecordBrowser::~RecordBrowser() {
    // The application may already be gone when the browser is destroyed.
    if (qApp) qApp->removeEventFilter(this);
}

int RecordBrowser::position() const {
    return m_recordScrollBar->value();
}

const RecordStore& RecordBrowser::store() const {
    return m_frameType == 2 ? m_state.type2Store : m_state.type1Store;
}

void RecordBrowser::followStore(int frameType) {
    m_frameType = frameType == 2 ? 2 : 1;
    // Before the first range the bar keeps its 32767 maximum.
    if (m_fitted) setScrollMaximum(store().count());
}

void RecordBrowser::setScrollMaximum(int maximum) {
    m_fitted = true;
    m_scrollMaximum = maximum;
    // An empty store still lets the position go between 0 and 1.
    m_recordScrollBar->setRange(std::min(1, maximum), std::max(1, maximum));
}

void RecordBrowser::setCounterText(std::string_view text) {
    m_counter->setText(latin1(text));
}

void RecordBrowser::showRecordAtPosition() {
    const int position = m_recordScrollBar->value();
    m_counter->setText(QString("#%1 / %2").arg(position).arg(m_scrollMaximum));
    // Over an empty store the panel is not asked for a record.
    if (m_scrollMaximum > 0) m_panel.showRecord(m_state, position);
    m_shown = {position, store().count(), store().droppedCount()};
    if (onRecordShown) onRecordShown(m_scrollMaximum > 0 ? position : 0);
}

void RecordBrowser::followArrival() {
    // Scrolled back, the same record's number drops with the records dropped.
    const RecordStore& browsed = store();
    // Example: shown 40 of 100, 3 records dropped since, gives 37; never below 1. Shown 40 of 40
    // counts as newest and goes to the new count.
    const bool atNewest = m_shown.count == 0 || m_shown.position >= m_shown.count;
    const auto dropped = browsed.droppedCount() - m_shown.dropped;
    const int position = atNewest ? browsed.count()
                                  : static_cast<int>(std::max<std::int64_t>(
                                        1, m_shown.position - std::max<std::int64_t>(0, dropped)));
    setScrollMaximum(browsed.count());
    // Blocking valueChanged keeps showRecordAtPosition from running here.
    const QSignalBlocker quiet(m_recordScrollBar); // the caller shows the record once
    m_recordScrollBar->setValue(position);
}

bool RecordBrowser::stepRecords(int steps) {
    const int lowest = m_recordScrollBar->minimum(), highest = m_recordScrollBar->maximum();
    // Returning true makes the filter swallow the key even at an end, where the value does not
    // change.
    m_recordScrollBar->setValue(std::clamp(m_recordScrollBar->value() + steps, lowest, highest));
    return true;
}

bool RecordBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != m_window) return false;
    // A value box being edited keeps its keys, and so does the menu bar's keyboard mode.
    if (m_panel.isValueBox(widget)) return false;
    if (widget == m_window->menuBar()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier but the keypad's lets the key through, so Shift+Left still reaches the widget.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    switch (key->key()) {
    case Qt::Key_Left:
        return stepRecords(-1);
    case Qt::Key_Right:
        return stepRecords(1);
    case Qt::Key_PageUp:
        return stepRecords(-10);
    case Qt::Key_PageDown:
        return stepRecords(10);
    case Qt::Key_Home:
        // Stepping by the whole maximum clamps to the first record; End does the same to the last.
        return stepRecords(-m_recordScrollBar->maximum());
    case Qt::Key_End:
        return stepRecords(m_recordScrollBar->maximum());
    default:
        return false;
    }
}

} // namespace tq3
