#pragma once
// The record browser: the scroll bar and the counter beside it name the record the panel shows. The
// record keys step it from anywhere in the window, and in a live session it follows the newest
// record unless the user has scrolled back. It browses one store: the frame type of what is
// shown.

#include <QObject>
#include <cstdint>
#include <functional>
#include <string_view>

#include "decoding/frame_decoder.h"

class QLineEdit;
class QMainWindow;
class QScrollBar;

namespace tq3 {

class ChannelPanel;

class RecordBrowser : public QObject {
public:
    // Takes the keys of window's widgets as an application event filter; shows records in panel.
    RecordBrowser(QMainWindow* window, QScrollBar* recordScrollBar, QLineEdit* counter,
                  ChannelPanel& panel, const TelemetryState& state);
    ~RecordBrowser() override;

    int position() const;
    int scrollMaximum() const { return m_scrollMaximum; }
    // The frame type (1 or 2) whose store the scroll bar and counter follow.
    int frameType() const { return m_frameType; }
    const RecordStore& store() const;
    // Follows the store of frameType: the scroll range becomes its count (the position comes
    // down within it). Before any range was set (nothing read yet) only the type is noted.
    void followStore(int frameType);
    // The upper limit of the browser (may be 0: an empty store).
    void setScrollMaximum(int maximum);
    void setCounterText(std::string_view text);
    // Shows the record at the position and names it in the counter.
    void showRecordAtPosition();
    // After a live arrival: at the newest record (or over an empty store) the position goes to
    // the new newest one; scrolled back, it stays on the same record. Shows nothing itself.
    void followArrival();
    // Moves by steps, clamped to the first and last record.
    bool stepRecords(int steps);
    // Told the position each time showRecordAtPosition shows a record (0: over an empty store).
    std::function<void(int position)> onRecordShown;

protected:
    // The browser keys: Left/Right one record, Page Up/Down ten, Home/End the ends.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMainWindow* m_window;
    QScrollBar* m_recordScrollBar;
    QLineEdit* m_counter;
    ChannelPanel& m_panel;
    const TelemetryState& m_state;
    int m_scrollMaximum = 32767;
    int m_frameType = 1;
    bool m_fitted = false; // a range has been set since the start
    // The browser as last shown: position, and the browsed store's count and dropped count.
    struct ShownRecord {
        int position = 0;
        int count = 0;
        std::int64_t dropped = 0;
    } m_shown;
};

} // namespace tq3
