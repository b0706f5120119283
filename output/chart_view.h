#pragma once
// Renders a HistoryChart with QCustomPlot: the one place that knows the chart library.

#include <QImage>
#include <QRect>
#include <QVector>
#include <QWidget>
#include <functional>

#include "output/history_chart.h"

class QCPItemRect;
class QCPItemStraightLine;
class QCustomPlot;
class QLabel;
class QMenu;
class QMouseEvent;

namespace tq3 {

class ChartView : public QWidget {
public:
    explicit ChartView(QWidget* parent = nullptr);

    // Shows the chart as it now stands (bars or lines, its series, labels and legend).
    void render(const HistoryChart& chart);
    // Shows every row and value again after zooming or panning.
    void showAll();
    // Renders into an image of the view's size (what a repaint would draw); valid until the
    // next call.
    const QImage& toImage();
    // Marks row (1-based) as the record the counter shows; 0 or a row not charted: no mark.
    void setCursorRow(int row);
    int cursorRow() const { return m_cursorRow; }
    // The cursor's band over the plot area in widget pixels; empty when no row is marked.
    QRect cursorRect() const;
    // The readout text for a pointer at x, y (widget pixels): record, full reception time and
    // each series' value with its unit, and which limit a value is beyond ("RED: above red high
    // 60 C"); empty away from any row.
    QString toolTipAt(const QPoint& position) const;
    QCustomPlot* plot() const { return m_plot; }
    // The value axis' title (the channel's unit); empty for none. Shown from the next render.
    void setValueUnit(const QString& unit);
    // Widget rectangles of the x labels and of the y labels now drawn.
    QVector<QRect> xLabelRects() const;
    QVector<QRect> yLabelRects() const;
    // The plot area (where the data are drawn) and the legend, in widget pixels.
    QRect dataRect() const;
    QRect legendRect() const;
    // The readout under the pointer: record, time and values; hidden away from the data.
    QLabel* readout() const { return m_readout; }
    // Saves the chart as PDF when the file name ends in .pdf (any case), with its title above
    // it, else as PNG of scale times the chart's size; returns an empty text or the reason it
    // could not be written.
    QString saveChart(const QString& path, double scale = 2.0);
    // The name a save dialog proposes: the channels and the time range of the records charted,
    // with suffix.
    QString proposedFileName(const QString& suffix) const;
    // The chart's context menu: "Save chart as...".
    QMenu* contextMenu() const { return m_contextMenu; }
    // Asks where to save the chart for the context menu's "Save chart as...", proposing a name;
    // empty: not saved.
    std::function<QString(const QString& proposed)> chooseSavePath;
    // Told the outcome of a save from the context menu: the path, and the reason it failed.
    std::function<void(const QString& path, const QString& reason)> onSaved;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The limit lines of chart.limits, red and yellow, over the rows.
    void renderLimits(const HistoryChart& chart);
    // The rows beyond a red or yellow limit, in its colour over the series.
    void renderBeyondLimits(const HistoryChart& chart);
    void onMouseMove(QMouseEvent* event);
    void showContextMenu(const QPoint& position);
    void saveChartAs();
    void placeCursor();
    // The readout and the tooltip go before a menu or dialog opens over them.
    void hideReadout();

    QCustomPlot* m_plot;
    QLabel* m_readout;
    QMenu* m_contextMenu = nullptr;
    const HistoryChart* m_chart = nullptr;
    QCPItemRect* m_cursorBand;
    QCPItemStraightLine* m_cursorLine;
    int m_cursorRow = 0; // the marked row; 0: none
    QImage m_image;
};

} // namespace tq3
