#include "output/chart_view.h"

#include <QToolTip>
#include <qcustomplot.h>

#include <cmath>

namespace tq3 {

namespace {
QColor colourOf(const SeriesColour& c) {
    return QColor(c.red, c.green, c.blue);
}

// Pen widths come in the chart's own units: 30 draws a line two pixels wide.
int penPixels(float width) {
    return std::max(1, static_cast<int>(std::lround(width / 15.0)));
}

// A line graph whose thick line is drawn as pixel-thin lines side by side: the thin line's
// fast path instead of a stroked outline, the same look, a fraction of the time.
class ThickLineGraph : public QCPGraph {
public:
    ThickLineGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, int pixels)
        : QCPGraph(keyAxis, valueAxis), m_pixels(pixels) {}

protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
        if (painter->pen().style() == Qt::NoPen || lines.size() < 2) return;
        QPen thin = painter->pen();
        thin.setWidth(1);
        thin.setCosmetic(true);
        painter->setPen(thin);
        for (int offset = 0; offset < m_pixels; ++offset) {
            if (offset > 0) painter->translate(0, 1);
            drawPolyline(painter, lines);
        }
        painter->translate(0, -(m_pixels - 1));
    }

private:
    int m_pixels;
};
} // namespace

ChartView::ChartView(QWidget* parent) : QWidget(parent), m_plot(new QCustomPlot(this)) {
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    m_plot->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->legend->setVisible(false);
    QFont small = font();
    small.setPointSizeF(7.5);
    small.setBold(false);
    m_plot->legend->setFont(small);
    m_plot->xAxis->setTickLabelFont(small);
    m_plot->yAxis->setTickLabelFont(small);
    m_plot->xAxis->setTickLabelRotation(60);
    m_plot->setMouseTracking(true);
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) { showAll(); });
    connect(m_plot, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { onMouseMove(event); });
}

void ChartView::render(const HistoryChart& chart) {
    m_chart = &chart;
    m_plot->clearPlottables();
    const int rows = chart.rowCount;
    const int series = chart.seriesCount;
    QVector<double> keys(rows);
    for (int r = 0; r < rows; ++r)
        keys[r] = r + 1;

    QCPBarsGroup* group = nullptr;
    if (chart.chartType == HistoryChart::kBarChart && series > 1) {
        group = new QCPBarsGroup(m_plot);
        group->setSpacingType(QCPBarsGroup::stAbsolute);
        group->setSpacing(0);
    }
    for (int k = 0; k < series; ++k) {
        QVector<double> values(rows);
        for (int r = 0; r < rows; ++r)
            values[r] = chart.data[static_cast<std::size_t>(r * series + k)];
        const QColor colour = colourOf(chart.seriesColours[static_cast<std::size_t>(k)]);
        QCPAbstractPlottable* plottable;
        if (chart.chartType == HistoryChart::kBarChart) {
            auto* bars = new QCPBars(m_plot->xAxis, m_plot->yAxis);
            bars->setData(keys, values, true);
            bars->setWidth(0.8 / series);
            bars->setPen(k == 0 ? QPen(colour.darker(120), penPixels(chart.series1PenWidth))
                                : QPen(colour.darker(120)));
            bars->setBrush(colour);
            if (group) bars->setBarsGroup(group);
            bars->setAntialiased(false); // bars lie on pixels: crisp, and quick to fill
            plottable = bars;
        } else {
            const int pixels = k == 0 ? penPixels(chart.series1PenWidth) : 2;
            auto* graph = new ThickLineGraph(m_plot->xAxis, m_plot->yAxis, pixels);
            graph->setData(keys, values, true);
            graph->setPen(QPen(colour, pixels));
            graph->setAntialiased(false);
            plottable = graph;
        }
        plottable->setName(
            QString::fromLatin1(chart.legendTexts[static_cast<std::size_t>(k)].c_str()));
    }

    // Time-of-day labels: every row up to a dozen, about fifty over more than 100 rows.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    const int step = chart.categoryAxis.automatic
                         ? std::max(1, (rows + 11) / 12)
                         : std::max(1, chart.categoryAxis.divisionsPerLabel);
    for (int r = 1; r <= rows; r += step)
        ticker->addTick(
            r, QString::fromLatin1(chart.rowLabels[static_cast<std::size_t>(r - 1)].c_str()));
    m_plot->xAxis->setTicker(ticker);
    m_plot->legend->setVisible(rows > 0 || series > 1);
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    showAll();
}

void ChartView::showAll() {
    m_plot->rescaleAxes();
    const int rows = m_chart ? m_chart->rowCount : 0;
    m_plot->xAxis->setRange(0.4, rows + 0.6);
    const QCPRange values = m_plot->yAxis->range();
    const double margin = std::max(values.size() * 0.05, 0.5);
    double lower = values.lower - margin, upper = values.upper + margin;
    if (m_chart && m_chart->chartType == HistoryChart::kBarChart) lower = std::min(lower, 0.0);
    m_plot->yAxis->setRange(lower, upper);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

const QImage& ChartView::toImage() {
    m_plot->setGeometry(rect());
    if (m_image.size() != size()) m_image = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::white);
    QCPPainter painter(&m_image);
    m_plot->toPainter(&painter, width(), height());
    return m_image;
}

void ChartView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_plot->setGeometry(rect());
}

QString ChartView::toolTipAt(const QPoint& position) const {
    if (!m_chart || m_chart->rowCount == 0) return {};
    if (!m_plot->axisRect()->rect().contains(position)) return {};
    const int row = static_cast<int>(std::lround(m_plot->xAxis->pixelToCoord(position.x())));
    if (row < 1 || row > m_chart->rowCount) return {};
    QString text = QString("#%1  %2").arg(row).arg(
        QString::fromLatin1(m_chart->rowLabels[static_cast<std::size_t>(row - 1)].c_str()));
    for (int k = 1; k <= m_chart->seriesCount; ++k)
        text += QString("\n%1: %2")
                    .arg(QString::fromLatin1(
                        m_chart->legendTexts[static_cast<std::size_t>(k - 1)].c_str()))
                    .arg(QString::fromStdString(generalNumberText(m_chart->value(row, k))));
    return text;
}

void ChartView::onMouseMove(QMouseEvent* event) {
    const QString text = toolTipAt(event->pos());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, m_plot);
}

} // namespace tq3
