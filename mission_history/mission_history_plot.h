#pragma once
// Draws channel histories on a UTC time axis with QCustomPlot: the history window's chart.
// One pane per unit, stacked on one time axis; zoomed out, each series is a translucent band
// from the lowest to the highest record of every pixel column with a line through the means.

#include <QPoint>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mission_history/history_limits.h"
#include "mission_history/mission_history_model.h"
#include "mission_history/time_axis.h"
#include "orbit/pass_prediction.h"

class QCustomPlot;
class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemText;
class QCPItemTracer;
class QCPMarginGroup;
class QMouseEvent;

namespace tq3 {

// What the pointer names: one record of one history.
struct ReadoutPoint {
    std::size_t history = 0;              // index into the histories
    std::size_t record = 0;               // index into its samples: the record marked on the
                                          // chart (kNoRecord for a column drawn from buckets)
    ChannelSample sample{};               // that record
    std::optional<EnvelopeColumn> column; // zoomed out: the column the record stands in
    QString text; // one line for a record; a second line with the column's extremes
};

class MissionHistoryPlot : public QWidget {
public:
    explicit MissionHistoryPlot(QWidget* parent = nullptr);

    // Charts the histories, one pane per unit; they must outlive the plot or the next call.
    // Keeps the time range, clears the readout.
    void setHistories(const std::vector<ChannelHistory>* histories);
    // Limit lines of each history (index as in the histories; empty: none), drawn over the
    // bands: red solid, yellow dashed, the zone between them tinted.
    void setLimitLines(std::vector<std::vector<LimitLine>> lines);
    // Shades the passes (they must outlive the plot or the next call) in every pane, so their
    // boundaries stand on the time axis.
    void setPasses(const std::vector<Pass>* passes);
    // Shades the passes the element set predicts (they must outlive the plot or the next call)
    // from AOS to LOS, lighter and behind the heard ones: a band alone is a pass missed.
    void setPredictedPasses(const std::vector<PredictedPass>* passes);
    // The graphs drawn now: history k's limit lines; the shading of passes in pane p.
    const std::vector<QCPGraph*>& limitGraphs(std::size_t k) const { return m_limitGraphs.at(k); }
    // In a pane shared by several channels, the names on history k's limit lines (as
    // limitGraphs); empty in a pane of its own.
    const std::vector<QCPItemText*>& limitLabels(std::size_t k) const {
        return m_limitLabels.at(k);
    }
    // History k's points beyond a limit of the level (red or yellow), in that limit's colour.
    QCPGraph* beyondLimitGraph(std::size_t k, LimitLevel level) const {
        return m_beyond.at(k)[level == LimitLevel::red ? 0 : 1];
    }
    QCPGraph* passShading(std::size_t pane) const { return m_passShading.at(pane); }
    QCPGraph* predictedShading(std::size_t pane) const { return m_predictedShading.at(pane); }
    // Shows range (at least a second) and draws what lies in it; clears the readout.
    void setRange(TimeRange range);
    TimeRange range() const { return m_range; }
    // The series drawn now, one per history.
    const std::vector<VisibleSeries>& visible() const { return m_visible; }
    // The time axis' ticks drawn now.
    const std::vector<TimeTick>& ticks() const { return m_ticks; }
    // The y axis of history k's unit: the left axis of its pane.
    QCPAxis* valueAxis(std::size_t k) const { return m_axisOf.at(k); }
    // Panes drawn now, top to bottom (one when nothing is charted).
    std::size_t paneCount() const { return m_panes.size(); }
    // Graph k: history k's records, or zoomed out its columns' extremes (the band).
    // meanLine(k): zoomed out, the line through its columns' means; empty zoomed in.
    QCPGraph* meanLine(std::size_t k) const { return m_means.at(k); }
    // The point nearest position (widget pixels) within a few pixels, in the pane under it;
    // empty away from every record.
    std::optional<ReadoutPoint> pointAt(const QPoint& position) const;
    // Names and marks the point at position, or clears the readout; onReadout hears the text.
    void showReadoutAt(const QPoint& position);
    void clearReadout();
    // Where the pointer stands over the chart; empty when it is elsewhere.
    const std::optional<QPoint>& pointer() const { return m_pointer; }
    // The marked point, empty when none is.
    const std::optional<ReadoutPoint>& marked() const { return m_marked; }
    // The text the empty chart shows ("choose channels on the left ..."); hidden otherwise.
    QCPItemText* emptyHint() const { return m_hint; }
    QCustomPlot* plot() const { return m_plot; }

    std::function<void()> onShowAll;               // double-click
    std::function<void(const QString&)> onReadout; // the readout changed (empty: cleared)
    std::function<void()> onRedrawn;               // the series follow a new range
    // A note on a record of history k for the readout (a limit it is beyond), or empty.
    std::function<std::string(std::size_t k, const ChannelSample& record)> recordNote;
    // Called before the series are drawn over range `columns` wide: the histories are made
    // to hold what they need there.
    std::function<void(TimeRange range, int columns)> prepare;
    // The lowest or highest record of a column drawn from buckets (read from the archive).
    std::function<std::optional<ChannelSample>(std::size_t k, const EnvelopeColumn&, bool highest)>
        columnRecord;
    // The points of history k's series over range that lie beyond its limits; the value axis
    // keeps the limits they are beyond in view.
    std::function<std::vector<LimitMark>(std::size_t k, const VisibleSeries&, TimeRange)>
        limitMarks;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pane {
        QCPAxisRect* rect;
        QCPAxis* time;  // its bottom axis; only the lowest pane labels it
        QCPAxis* value; // its left axis, labelled with the unit
        std::string unit;
    };
    void rebuildPanes();
    void rebuildGraphs();
    void applyPasses();
    // Shows the passes' shading only while those in view are at least a few pixels apart.
    void showPassesWhenApart();
    void redraw();
    // Puts the names of the limit lines at the chart's right edge, stacked where they crowd.
    void placeLimitLabels();
    void onRangeChanged(QCPAxis* source);
    int columns() const;
    QCPAxisRect* bottomRect() const; // the lowest pane's, with the labelled time axis
    const Pane* paneAt(const QPoint& position) const;

    QCustomPlot* m_plot;
    QCPMarginGroup* m_margins;
    const std::vector<ChannelHistory>* m_histories = nullptr;
    std::vector<Pane> m_panes;         // top to bottom; the last is the plot's first axis rect
    std::vector<std::size_t> m_paneOf; // per history
    std::vector<QCPGraph*> m_graphs;   // one per history, in order
    std::vector<QCPGraph*> m_means;    // per history: the line through the column means
    std::vector<QCPGraph*> m_dots;     // per history: points standing alone between breaks
    std::vector<QCPAxis*> m_axisOf;    // per history
    std::vector<std::vector<LimitLine>> m_limitLines;  // per history
    std::vector<std::vector<QCPGraph*>> m_limitGraphs; // per history
    std::vector<std::vector<QCPItemText*>> m_limitLabels; // per history, as m_limitGraphs
    std::vector<std::array<QCPGraph*, 2>> m_beyond;       // per history: red, yellow points
    std::vector<std::size_t> m_paneShare;                 // per history: histories in its pane
    const std::vector<Pass>* m_passes = nullptr;
    std::vector<QCPGraph*> m_passShading; // per pane
    const std::vector<PredictedPass>* m_predicted = nullptr;
    std::vector<QCPGraph*> m_predictedShading; // per pane
    std::vector<VisibleSeries> m_visible;
    std::vector<TimeTick> m_ticks;
    QCPItemTracer* m_marker;
    QCPItemText* m_hint;
    std::optional<ReadoutPoint> m_marked;
    std::optional<QPoint> m_pointer; // where the pointer stands over the chart
    TimeRange m_range{0, 3600 * 1000};
    bool m_settingRange = false;
    int m_drawnColumns = 0; // pixel columns the series were last drawn for
};

} // namespace tq3
