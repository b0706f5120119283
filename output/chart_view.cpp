#include "output/chart_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QToolTip>
#include <qcustomplot.h>

#include "output/chart_file.h"
#include "output/output_names.h"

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

// Series 2 and 4 of the group colours are two greens: markers, outline and hatch tell the
// series apart without colour.
const std::array<QCPScatterStyle::ScatterShape, 4> kSeriesMarkers{
    QCPScatterStyle::ssCircle, QCPScatterStyle::ssSquare, QCPScatterStyle::ssTriangle,
    QCPScatterStyle::ssDiamond};
const std::array<Qt::BrushStyle, 4> kSeriesFills{Qt::SolidPattern, Qt::SolidPattern,
                                                 Qt::SolidPattern, Qt::BDiagPattern};
constexpr int kMostHatchedBars = 400;
// The limits' colours: their lines, and the points beyond them.
const QColor kRedLimitColour(215, 25, 28);
const QColor kYellowLimitColour(230, 150, 0);
constexpr int kMarkersPerSeries = 40; // at most, so that markers never hide the line

// The size of text drawn in font, turned upright when rotated is set.
QSize textSize(const QFont& font, const QString& text, bool rotated) {
    const QRect box = QFontMetrics(font).boundingRect(QRect(), Qt::TextDontClip, text);
    return rotated ? QSize(box.height(), box.width()) : box.size();
}
} // namespace

ChartView::ChartView(QWidget* parent)
    : QWidget(parent), m_plot(new QCustomPlot(this)), m_readout(new QLabel(m_plot)),
      m_cursorBand(new QCPItemRect(m_plot)), m_cursorLine(new QCPItemStraightLine(m_plot)) {
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    m_plot->axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    m_plot->setNoAntialiasingOnDrag(true);
    QFont small = font();
    small.setPointSizeF(7.5);
    small.setBold(false);
    m_plot->legend->setFont(small);
    m_plot->yAxis->setTickLabelFont(small);
    m_plot->yAxis->setLabelFont(small);
    // Upright time labels in a smaller font: fifty of them fit side by side.
    QFont labels = small;
    labels.setPointSizeF(6.0);
    m_plot->xAxis->setTickLabelFont(labels);
    m_plot->xAxis->setTickLabelRotation(-90);
    m_plot->xAxis->setLabelFont(small); // the date under the time labels
    m_plot->xAxis->setLabelPadding(2);

    // The legend stands right of the plot area, at the top: it never covers data, and the
    // corner below it is free for controls laid over the chart.
    m_plot->legend->setVisible(false);
    m_plot->axisRect()->insetLayout()->take(m_plot->legend);
    auto* side = new QCPLayoutGrid;
    m_plot->plotLayout()->addElement(0, 1, side);
    m_plot->plotLayout()->setColumnStretchFactor(1, 0.01);
    side->addElement(0, 0, m_plot->legend);
    auto* corner = new QCPLayoutElement(m_plot);
    corner->setMinimumSize(48, 0); // the corner right of the time labels stays free
    side->addElement(1, 0, corner);
    side->setRowStretchFactor(0, 0.01);
    side->setMargins(QMargins(0, 6, 4, 0));

    // The record the counter shows: a band one row wide under the data, and a line through
    // its middle that stays visible when rows are narrower than a pixel.
    m_plot->addLayer("cursor", m_plot->layer("grid"), QCustomPlot::limAbove);
    for (QCPItemPosition* bandCorner : {m_cursorBand->topLeft, m_cursorBand->bottomRight}) {
        bandCorner->setTypeX(QCPItemPosition::ptPlotCoords);
        bandCorner->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    m_cursorBand->setLayer("cursor");
    m_cursorBand->setPen(Qt::NoPen);
    m_cursorBand->setBrush(QColor(255, 170, 0, 70));
    m_cursorLine->setLayer("cursor");
    m_cursorLine->setPen(QPen(QColor(215, 95, 0), 1));
    for (QCPItemPosition* end : {m_cursorLine->point1, m_cursorLine->point2}) {
        end->setTypeX(QCPItemPosition::ptPlotCoords);
        end->setTypeY(QCPItemPosition::ptAxisRectRatio);
    }
    m_cursorBand->setSelectable(false);
    m_cursorLine->setSelectable(false);
    placeCursor();

    m_readout->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_readout->setFrameShape(QFrame::Box);
    m_readout->setAutoFillBackground(true);
    m_readout->setBackgroundRole(QPalette::ToolTipBase);
    m_readout->setForegroundRole(QPalette::ToolTipText);
    m_readout->setMargin(3);
    m_readout->setFont(small);
    m_readout->hide();

    m_plot->setMouseTracking(true);
    // The program's events, not only the plot's: menus and dialogs opening anywhere.
    qApp->installEventFilter(this);
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) { showAll(); });
    connect(m_plot, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { onMouseMove(event); });
    m_contextMenu = new QMenu(this);
    m_contextMenu->addAction("Save chart as...", this, [this] { saveChartAs(); });
    m_plot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_plot, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { showContextMenu(position); });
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
    if (chart.chartType == ChartType::Bar && series > 1) {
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
        if (chart.chartType == ChartType::Bar) {
            auto* bars = new QCPBars(m_plot->xAxis, m_plot->yAxis);
            bars->setData(keys, values, true);
            bars->setWidth(0.8 / series);
            bars->setPen(k == 0 ? QPen(colour.darker(120), penPixels(chart.series1PenWidth))
                                : QPen(colour.darker(k == 1 ? 250 : 120)));
            // A hatch shows only on bars a few pixels wide; on thinner ones it would cost time
            // and show nothing.
            const bool hatched = series > 1 && rows * series <= kMostHatchedBars;
            bars->setBrush(hatched ? QBrush(colour, kSeriesFills[static_cast<std::size_t>(k)])
                                   : QBrush(colour));
            if (group) bars->setBarsGroup(group);
            bars->setAntialiased(false); // bars lie on pixels: crisp, and quick to fill
            plottable = bars;
        } else {
            const int pixels = k == 0 ? penPixels(chart.series1PenWidth) : 2;
            auto* graph = new ThickLineGraph(m_plot->xAxis, m_plot->yAxis, pixels);
            graph->setData(keys, values, true);
            graph->setPen(QPen(colour, pixels));
            // Smooth lines; dragging draws them without smoothing to stay quick.
            graph->setAntialiased(true);
            graph->setAntialiasedScatters(true);
            if (series > 1) {
                graph->setScatterStyle(QCPScatterStyle(kSeriesMarkers[static_cast<std::size_t>(k)],
                                                       colour.darker(150), colour, 7));
                graph->setScatterSkip(std::max(0, rows / kMarkersPerSeries - 1));
            }
            plottable = graph;
        }
        plottable->setName(
            QString::fromLatin1(chart.legendTexts[static_cast<std::size_t>(k)].c_str()));
    }

    renderLimits(chart);
    renderBeyondLimits(chart);

    // Time-of-day labels: every row up to a dozen, about fifty over more than 100 rows.
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    const int step = chart.categoryAxis.automatic
                         ? std::max(1, (rows + 11) / 12)
                         : std::max(1, chart.categoryAxis.divisionsPerLabel);
    for (int r = 1; r <= rows; r += step)
        ticker->addTick(
            r, QString::fromLatin1(chart.rowLabels[static_cast<std::size_t>(r - 1)].c_str()));
    m_plot->xAxis->setTicker(ticker);
    // The labels give the time of day: the axis' title gives the date, or the first and last.
    m_plot->xAxis->setLabel(QString::fromUtf8(chart.dateTitle.c_str()));
    m_plot->legend->setVisible(rows > 0 || series > 1);
    placeCursor();
    showAll();
}

void ChartView::renderLimits(const HistoryChart& chart) {
    const int rows = static_cast<int>(chart.limits.size());
    if (rows == 0) return;
    // Each limit as a dashed step line across the whole width of its rows, so that a limit
    // the satellite changed steps where it changed, and one row still shows a line.
    QVector<double> keys(rows + 2);
    keys[0] = 0.5;
    for (int r = 1; r <= rows; ++r)
        keys[r] = r;
    keys[rows + 1] = rows + 0.5;
    struct Line {
        double LimitBand::*field;
        QColor colour;
        const char* name;
    };
    const Line lines[] = {{&LimitBand::redLow, kRedLimitColour, "red limit"},
                          {&LimitBand::redHigh, kRedLimitColour, "red limit"},
                          {&LimitBand::yellowLow, kYellowLimitColour, "yellow limit"},
                          {&LimitBand::yellowHigh, kYellowLimitColour, "yellow limit"}};
    QStringList named;
    for (const Line& line : lines) {
        QVector<double> values(rows + 2);
        bool any = false;
        for (int r = 0; r < rows; ++r) {
            values[r + 1] = chart.limits[static_cast<std::size_t>(r)].*line.field;
            any = any || !std::isnan(values[r + 1]);
        }
        if (!any) continue;
        values[0] = values[1];
        values[rows + 1] = values[rows];
        auto* graph = new QCPGraph(m_plot->xAxis, m_plot->yAxis);
        graph->setData(keys, values, true);
        graph->setLineStyle(QCPGraph::lsStepCenter);
        graph->setPen(QPen(line.colour, 1.5, Qt::DashLine));
        graph->setName(line.name);
        graph->setSelectable(QCP::stNone);
        if (named.contains(line.name))
            graph->removeFromLegend();
        else
            named << line.name;
    }
}

void ChartView::renderBeyondLimits(const HistoryChart& chart) {
    if (chart.verdicts.empty() || chart.seriesCount != 1) return;
    // The rows beyond a limit drawn again over the series in the colour of their limit.
    for (const auto& [level, colour] : {std::pair{LimitLevel::yellow, kYellowLimitColour},
                                        std::pair{LimitLevel::red, kRedLimitColour}}) {
        QVector<double> keys, values;
        for (std::size_t r = 0; r < chart.verdicts.size(); ++r) {
            if (chart.verdicts[r].level != level) continue;
            keys << static_cast<double>(r + 1);
            values << chart.data[r];
        }
        if (keys.isEmpty()) continue;
        QCPAbstractPlottable* beyond;
        if (chart.chartType == ChartType::Bar) {
            auto* bars = new QCPBars(m_plot->xAxis, m_plot->yAxis);
            bars->setData(keys, values, true);
            bars->setWidth(0.8);
            bars->setPen(QPen(colour.darker(130)));
            bars->setBrush(colour);
            bars->setAntialiased(false);
            beyond = bars;
        } else {
            auto* graph = new QCPGraph(m_plot->xAxis, m_plot->yAxis);
            graph->setData(keys, values, true);
            graph->setLineStyle(QCPGraph::lsNone);
            graph->setScatterStyle(
                QCPScatterStyle(QCPScatterStyle::ssCircle, colour.darker(130), colour, 7));
            beyond = graph;
        }
        beyond->setName(level == LimitLevel::red ? "beyond red" : "beyond yellow");
        beyond->setSelectable(QCP::stNone);
        beyond->removeFromLegend();
    }
}

void ChartView::setCursorRow(int row) {
    if (row == m_cursorRow) return;
    m_cursorRow = row;
    placeCursor();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void ChartView::placeCursor() {
    const bool shown = m_chart && m_cursorRow >= 1 && m_cursorRow <= m_chart->rowCount;
    m_cursorBand->setVisible(shown);
    m_cursorLine->setVisible(shown);
    if (!shown) return;
    m_cursorBand->topLeft->setCoords(m_cursorRow - 0.5, 0);
    m_cursorBand->bottomRight->setCoords(m_cursorRow + 0.5, 1);
    m_cursorLine->point1->setCoords(m_cursorRow, 0);
    m_cursorLine->point2->setCoords(m_cursorRow, 1);
}

QRect ChartView::cursorRect() const {
    if (!m_cursorLine->visible()) return {};
    const QRect area = m_plot->axisRect()->rect();
    const auto x = [this](double key) {
        return static_cast<int>(std::lround(m_plot->xAxis->coordToPixel(key)));
    };
    return QRect(QPoint(x(m_cursorRow - 0.5), area.top()),
                 QPoint(x(m_cursorRow + 0.5), area.bottom()));
}

void ChartView::showAll() {
    m_plot->rescaleAxes();
    const int rows = m_chart ? m_chart->rowCount : 0;
    m_plot->xAxis->setRange(0.4, rows + 0.6);
    const QCPRange values = m_plot->yAxis->range();
    const double margin = std::max(values.size() * 0.05, 0.5);
    double lower = values.lower - margin, upper = values.upper + margin;
    if (m_chart && m_chart->chartType == ChartType::Bar) lower = std::min(lower, 0.0);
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

void ChartView::setValueUnit(const QString& unit) {
    m_plot->yAxis->setLabel(unit);
}

QVector<QRect> ChartView::xLabelRects() const {
    QVector<QRect> rects;
    const QCPAxis* axis = m_plot->xAxis;
    const QRect area = m_plot->axisRect()->rect();
    const int top = area.bottom() + 1 + axis->offset() + axis->tickLabelPadding() +
                    std::max(axis->tickLengthOut(), axis->subTickLengthOut());
    const bool upright = std::abs(axis->tickLabelRotation()) == 90;
    for (int i = 0; i < axis->tickVector().size(); ++i) {
        if (!axis->range().contains(axis->tickVector()[i])) continue;
        const QSize size = textSize(axis->tickLabelFont(), axis->tickVectorLabels()[i], upright);
        const int x = static_cast<int>(std::lround(axis->coordToPixel(axis->tickVector()[i])));
        rects << QRect(x - size.width() / 2, top, size.width(), size.height());
    }
    return rects;
}

QVector<QRect> ChartView::yLabelRects() const {
    QVector<QRect> rects;
    const QCPAxis* axis = m_plot->yAxis;
    const QRect area = m_plot->axisRect()->rect();
    const int right = area.left() - 1 - axis->offset() - axis->tickLabelPadding() -
                      std::max(axis->tickLengthOut(), axis->subTickLengthOut());
    for (int i = 0; i < axis->tickVector().size(); ++i) {
        if (!axis->range().contains(axis->tickVector()[i])) continue;
        const QSize size = textSize(axis->tickLabelFont(), axis->tickVectorLabels()[i], false);
        const int y = static_cast<int>(std::lround(axis->coordToPixel(axis->tickVector()[i])));
        rects << QRect(right - size.width(), y - size.height() / 2, size.width(), size.height());
    }
    return rects;
}

QRect ChartView::dataRect() const {
    return m_plot->axisRect()->rect();
}

QRect ChartView::legendRect() const {
    return m_plot->legend->visible() ? m_plot->legend->outerRect() : QRect();
}

QString ChartView::saveChart(const QString& path, double scale) {
    const ChartFileFormat format = chartFileFormatOf(path).value_or(ChartFileFormat::Png);
    const QString title =
        format == ChartFileFormat::Pdf && m_chart
            ? QString::fromStdString(chartTitle(m_chart->channels(), m_chart->timeSpan))
            : QString();
    return writeChartFile(*m_plot, size(), path, format, scale, title);
}

QString ChartView::proposedFileName(const QString& suffix) const {
    if (!m_chart || m_chart->rowCount == 0) return "chart." + suffix;
    return QString::fromStdString(exportBaseName(m_chart->channels(), m_chart->timeSpan)) + "." +
           suffix;
}

void ChartView::hideReadout() {
    m_readout->hide();
    QToolTip::hideText();
}

void ChartView::showContextMenu(const QPoint& position) {
    hideReadout();
    m_contextMenu->popup(m_plot->mapToGlobal(position));
}

void ChartView::saveChartAs() {
    const QString proposed = proposedFileName("png");
    const QString path =
        chooseSavePath ? chooseSavePath(proposed)
                       : QFileDialog::getSaveFileName(this, "Save chart as", proposed,
                                                      "PNG image (*.png);;PDF document (*.pdf)");
    if (path.isEmpty()) return;
    const QString reason = saveChart(path);
    if (onSaved) onSaved(path, reason);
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
    const auto at = static_cast<std::size_t>(row - 1);
    const std::string& time =
        at < m_chart->rowTimes.size() ? m_chart->rowTimes[at] : m_chart->rowLabels[at];
    QString text = QString("#%1  %2").arg(row).arg(QString::fromLatin1(time.c_str()));
    for (int k = 1; k <= m_chart->seriesCount; ++k) {
        const auto series = static_cast<std::size_t>(k - 1);
        QString value = QString::fromStdString(
            channelNumberText(m_chart->seriesChannels[series], m_chart->value(row, k)));
        if (!m_chart->seriesUnits[series].empty())
            value += " " + QString::fromLatin1(m_chart->seriesUnits[series].c_str());
        text += QString("\n%1: %2")
                    .arg(QString::fromLatin1(m_chart->legendTexts[series].c_str()))
                    .arg(value);
        // Beyond a limit the readout says which one, as the mission history's does.
        if (k == 1 && at < m_chart->verdicts.size())
            if (const std::string note = limitNote(m_chart->verdicts[at]); !note.empty())
                text += "   " + QString::fromLatin1(note.c_str());
    }
    return text;
}

void ChartView::onMouseMove(QMouseEvent* event) {
    const QString text = toolTipAt(event->pos());
    if (text.isEmpty()) {
        m_readout->hide();
        return;
    }
    QToolTip::hideText(); // the static tooltip is for the space away from the data
    m_readout->setText(text);
    m_readout->adjustSize();
    // Beside the pointer, inside the chart.
    QPoint at = event->pos() + QPoint(14, 14);
    if (at.x() + m_readout->width() > m_plot->width())
        at.setX(event->pos().x() - 8 - m_readout->width());
    if (at.y() + m_readout->height() > m_plot->height())
        at.setY(event->pos().y() - 8 - m_readout->height());
    m_readout->move(std::max(0, at.x()), std::max(0, at.y()));
    m_readout->show();
    m_readout->raise();
}

bool ChartView::eventFilter(QObject* watched, QEvent* event) {
    // A menu or dialog about to show, from the menu bar, a shortcut or this chart: the
    // readout would stand over it.
    if ((event->type() == QEvent::Show || event->type() == QEvent::WindowDeactivate) &&
        m_readout->isVisible()) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        const bool menuOrDialog =
            widget && widget->isWindow() &&
            (qobject_cast<const QMenu*>(widget) || qobject_cast<const QDialog*>(widget));
        if (event->type() == QEvent::Show ? menuOrDialog : watched == window()) hideReadout();
    }
    if (watched == m_plot) {
        if (event->type() == QEvent::Leave) m_readout->hide();
        // Over the data the readout speaks: the static tooltip waits for the space around.
        if (event->type() == QEvent::ToolTip &&
            !toolTipAt(static_cast<QHelpEvent*>(event)->pos()).isEmpty())
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tq3
