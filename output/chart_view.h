#pragma once
// Renders a HistoryChart with QCustomPlot: the one place that knows the chart library.

#include <QImage>
#include <QWidget>

#include "output/history_chart.h"

class QCustomPlot;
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
    // The tooltip text for a pointer at x, y (widget pixels); empty away from any row.
    QString toolTipAt(const QPoint& position) const;
    QCustomPlot* plot() const { return m_plot; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onMouseMove(QMouseEvent* event);

    QCustomPlot* m_plot;
    const HistoryChart* m_chart = nullptr;
    QImage m_image;
};

} // namespace tq3
