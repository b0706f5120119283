#pragma once
// Draws channel histories on a UTC time axis with QCustomPlot: the history window's chart.

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "mission_history/mission_history_model.h"
#include "mission_history/time_axis.h"

class QCustomPlot;
class QCPAxis;
class QCPGraph;
class QMouseEvent;

namespace tq3 {

class MissionHistoryPlot : public QWidget {
public:
    explicit MissionHistoryPlot(QWidget* parent = nullptr);

    // Charts the histories, one graph each and one y axis per unit; they must outlive the
    // plot or the next call. Keeps the time range.
    void setHistories(const std::vector<ChannelHistory>* histories);
    // Shows range (at least a second) and draws what lies in it.
    void setRange(TimeRange range);
    TimeRange range() const { return m_range; }
    // The series drawn now, one per history.
    const std::vector<VisibleSeries>& visible() const { return m_visible; }
    // The time axis' ticks drawn now.
    const std::vector<TimeTick>& ticks() const { return m_ticks; }
    // The y axis of history k's unit.
    QCPAxis* valueAxis(std::size_t k) const { return m_axisOf.at(k); }
    // Time, value and receptions of the records nearest the pointer at position (widget
    // pixels), one line per channel; empty away from every record.
    QString readoutAt(const QPoint& position) const;
    QCustomPlot* plot() const { return m_plot; }

    std::function<void()> onShowAll;               // double-click
    std::function<void(const QString&)> onReadout; // pointer moved over the chart
    std::function<void()> onRedrawn;               // the series follow a new range

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildGraphs();
    void redraw();
    void onRangeChanged();
    int columns() const;

    QCustomPlot* m_plot;
    const std::vector<ChannelHistory>* m_histories = nullptr;
    std::vector<QCPGraph*> m_graphs; // one per history, in order
    std::vector<QCPGraph*> m_dots;   // its lone points when zoomed out
    std::vector<QCPAxis*> m_axisOf;  // per history
    std::map<std::string, QCPAxis*> m_axisOfUnit;
    std::vector<VisibleSeries> m_visible;
    std::vector<TimeTick> m_ticks;
    TimeRange m_range{0, 3600 * 1000};
    bool m_settingRange = false;
    int m_drawnColumns = 0; // pixel columns the series were last drawn for
};

} // namespace tq3
