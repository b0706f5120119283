#include "mission_history/mission_history_plot.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainterPath>
#include <qcustomplot.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "decoding/channel_table.h"

namespace tq3 {

namespace {
constexpr std::int64_t kShortestRangeMs = 1000;
constexpr std::int64_t kLongestRangeMs = 200LL * 366 * 24 * 3600 * 1000; // 200 years
constexpr int kReadoutPixels = 8; // how near the pointer a record must lie to be read out
constexpr double kDotSize = 5;    // every marker of the chart: records, lone points
// Of a zoomed-out series' band: alone in its pane strong enough to show a one-column spike;
// sharing it, light enough that the others and their mean lines show through.
constexpr int kBandAlpha = 150;
constexpr int kSharedBandAlpha = 55;
constexpr double kMeanMarkSize = 11; // the dash of a column's mean standing alone
const QColor kLimitRed(200, 30, 30);
const QColor kLimitYellow(215, 160, 0);
const QColor kPassTint(120, 150, 200, 28); // a pass: a faint stretch behind the records
const QColor kPassEdge(120, 150, 200, 110);
const QColor kPredictedTint(230, 170, 60, 40); // a predicted pass: warmer, no edges

const std::array<QColor, 8> kColours{{{70, 130, 180},
                                      {34, 139, 34},
                                      {176, 48, 96},
                                      {230, 140, 20},
                                      {106, 90, 205},
                                      {0, 150, 150},
                                      {139, 69, 19},
                                      {90, 90, 90}}};

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString unitLabel(std::string_view unit) {
    return unit.empty() ? QStringLiteral("no unit") : latin1(unit);
}

QPen thinPen(QColor colour) {
    QPen pen(colour, 1);
    pen.setCosmetic(true); // the painter's fast path for thin lines
    return pen;
}

QColor limitColour(LimitLevel level) {
    return level == LimitLevel::red ? kLimitRed : kLimitYellow;
}

// A column's mean standing alone: a level dash across its band, never taken for a record's dot.
QCPScatterStyle meanDash(QColor colour) {
    QPainterPath dash;
    dash.moveTo(-3, 0);
    dash.lineTo(3, 0);
    QPen pen(colour, 3);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::FlatCap);
    return QCPScatterStyle(dash, pen, Qt::NoBrush, kMeanMarkSize);
}

// The value of a step line at key; NaN before its first key or where it has no limit.
double stepValueAt(const LimitLine& line, double key) {
    const auto after = std::ranges::upper_bound(line.keys, key);
    if (after == line.keys.begin()) return std::numeric_limits<double>::quiet_NaN();
    return line.values[static_cast<std::size_t>(after - line.keys.begin()) - 1];
}

// Points of a line that stand alone between breaks: a line of no length shows nothing.
void addLonePoints(const std::vector<double>& keys, const std::vector<double>& values,
                   QVector<QCPGraphData>& alone) {
    const std::size_t n = keys.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) continue;
        const bool before = i > 0 && !std::isnan(values[i - 1]);
        const bool after = i + 1 < n && !std::isnan(values[i + 1]);
        if (!before && !after) alone.push_back({keys[i], values[i]});
    }
}
} // namespace

MissionHistoryPlot::MissionHistoryPlot(QWidget* parent)
    : QWidget(parent), m_plot(new QCustomPlot(this)), m_margins(new QCPMarginGroup(m_plot)) {
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->setMouseTracking(true);
    m_plot->installEventFilter(this);
    // Bands lie under every line; the marker on a layer of its own, so a hover redraws only it.
    m_plot->addLayer("bands", m_plot->layer("grid"), QCustomPlot::limAbove);
    // Limit lines above the grid and the bands; records and their marks beyond limits above.
    m_plot->addLayer("limits", m_plot->layer("bands"), QCustomPlot::limAbove);
    m_plot->addLayer("marks", m_plot->layer("main"), QCustomPlot::limAbove);
    m_plot->layer("overlay")->setMode(QCPLayer::lmBuffered);
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    ticker->setSubTickCount(0);
    m_plot->xAxis->setTicker(ticker);
    m_plot->xAxis->setLabel("UTC");
    // The legend in a row of its own above the chart, so it never hides a record; up to four
    // channels a line. It is in the layout only while there are channels: an empty legend
    // would narrow the chart's column to its own width.
    m_plot->legend->setVisible(false);
    m_plot->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    m_plot->legend->setWrap(4);
    m_plot->legend->setBorderPen(Qt::NoPen);
    m_plot->axisRect()->insetLayout()->take(m_plot->legend);
    m_plot->plotLayout()->setRowSpacing(0);
    m_plot->yAxis2->setVisible(false);
    m_plot->xAxis2->setVisible(false);

    m_marker = new QCPItemTracer(m_plot);
    m_marker->setStyle(QCPItemTracer::tsCircle);
    m_marker->setSize(13);
    m_marker->setPen(QPen(Qt::black, 2));
    m_marker->setBrush(Qt::NoBrush);
    m_marker->setLayer("overlay");
    m_marker->setVisible(false);

    m_hint = new QCPItemText(m_plot);
    m_hint->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_hint->position->setAxisRect(bottomRect());
    m_hint->position->setCoords(0.5, 0.5);
    m_hint->setText("Choose channels on the left to chart their history");
    QFont hintFont = font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 1.3);
    m_hint->setFont(hintFont);
    m_hint->setColor(QColor(90, 90, 90));

    connect(m_plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { onRangeChanged(m_plot->xAxis); });
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) {
        if (onShowAll) onShowAll();
    });
    connect(m_plot, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* event) { showReadoutAt(event->pos()); });
    rebuildGraphs();
}

void MissionHistoryPlot::setHistories(const std::vector<ChannelHistory>* histories) {
    m_histories = histories;
    clearReadout();
    rebuildGraphs();
    redraw();
}

void MissionHistoryPlot::rebuildPanes() {
    // Units top to bottom in the order their first channel was picked; nothing charted: one
    // empty pane.
    std::vector<std::string> units;
    const std::size_t count = m_histories ? m_histories->size() : 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string unit(channelInfo((*m_histories)[k].channel).unit);
        if (std::ranges::find(units, unit) == units.end()) units.push_back(unit);
    }
    if (units.empty()) units.emplace_back();

    // The plot's first axis rect is always the lowest pane, the one whose time axis is labelled
    // (panes added above it come first in the layout: QCustomPlot::axisRect() names another).
    m_marker->position->setAxes(m_plot->xAxis, m_plot->yAxis);
    m_marker->setClipAxisRect(bottomRect());
    QCPLayoutGrid* layout = m_plot->plotLayout();
    for (std::size_t p = 0; p + 1 < m_panes.size(); ++p)
        layout->remove(m_panes[p].rect);
    if (layout->hasElement(0, 0) && layout->element(0, 0) == m_plot->legend)
        layout->take(m_plot->legend);
    layout->simplify();
    const bool empty = count == 0;
    const int firstPaneRow = empty ? 0 : 1;
    if (!empty) {
        layout->insertRow(0);
        layout->addElement(0, 0, m_plot->legend);
        layout->setRowStretchFactor(0, 0.001);
    }
    m_panes.clear();
    for (std::size_t p = 0; p + 1 < units.size(); ++p) {
        auto* rect = new QCPAxisRect(m_plot);
        layout->insertRow(static_cast<int>(firstPaneRow + p));
        layout->addElement(static_cast<int>(firstPaneRow + p), 0, rect);
        QCPAxis* time = rect->axis(QCPAxis::atBottom);
        time->setTicker(m_plot->xAxis->ticker());
        time->setTickLabels(false);
        time->setRange(m_plot->xAxis->range());
        connect(time, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this, time] { onRangeChanged(time); });
        m_panes.push_back({rect, time, rect->axis(QCPAxis::atLeft), units[p]});
    }
    m_panes.push_back({bottomRect(), m_plot->xAxis, m_plot->yAxis, units.back()});
    for (std::size_t p = 0; p < m_panes.size(); ++p) {
        const Pane& pane = m_panes[p];
        pane.rect->setMarginGroup(QCP::msLeft | QCP::msRight, m_margins);
        pane.rect->setRangeDrag(Qt::Horizontal);
        pane.rect->setRangeZoom(Qt::Horizontal);
        pane.rect->setRangeDragAxes(pane.time, pane.value);
        pane.rect->setRangeZoomAxes(pane.time, pane.value);
        pane.value->setLabel(empty ? QString() : unitLabel(pane.unit));
        pane.value->setTickLabels(!empty);
        layout->setRowStretchFactor(static_cast<int>(firstPaneRow + p), 1);
    }
    m_plot->xAxis->setTickLabels(!empty);
    m_plot->xAxis->setLabel(empty ? QString() : QStringLiteral("UTC"));
    m_hint->setVisible(empty);
}

void MissionHistoryPlot::rebuildGraphs() {
    // The names go before the panes they are clipped to.
    for (const auto& labels : m_limitLabels)
        for (QCPItemText* label : labels)
            m_plot->removeItem(label);
    m_limitLabels.clear();
    m_plot->clearGraphs();
    m_passShading.clear(); // gone with every graph
    m_predictedShading.clear();
    rebuildPanes();
    m_paneOf.clear();
    m_axisOf.clear();
    m_graphs.clear();
    m_means.clear();
    m_dots.clear();
    const std::size_t count = m_histories ? m_histories->size() : 0;
    for (std::size_t k = 0; k < count; ++k) {
        const ChannelInfo& info = channelInfo((*m_histories)[k].channel);
        const auto pane = static_cast<std::size_t>(
            std::ranges::find(m_panes, std::string(info.unit), &Pane::unit) - m_panes.begin());
        m_paneOf.push_back(pane);
        m_axisOf.push_back(m_panes[pane].value);
        QCPGraph* graph = m_plot->addGraph(m_panes[pane].time, m_panes[pane].value);
        graph->setName(info.unit.empty()
                           ? latin1(info.name)
                           : QString("%1 [%2]").arg(latin1(info.name), latin1(info.unit)));
        graph->setAdaptiveSampling(false); // the series is already one point pair per column
        graph->removeFromLegend();         // the legend shows the mean line's opaque colour instead
        m_graphs.push_back(graph);
    }
    for (std::size_t k = 0; k < count; ++k) {
        const QColor colour = kColours[k % kColours.size()];
        QCPGraph* mean = m_plot->addGraph(m_graphs[k]->keyAxis(), m_graphs[k]->valueAxis());
        mean->setPen(thinPen(colour)); // opaque, above every band
        mean->setAdaptiveSampling(false);
        mean->setName(m_graphs[k]->name());
        m_means.push_back(mean);
        QCPGraph* dots = m_plot->addGraph(m_graphs[k]->keyAxis(), m_graphs[k]->valueAxis());
        dots->setLineStyle(QCPGraph::lsNone);
        dots->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, kDotSize));
        dots->removeFromLegend();
        m_dots.push_back(dots);
    }
    m_paneShare.assign(count, 0);
    for (std::size_t k = 0; k < count; ++k)
        m_paneShare[k] = static_cast<std::size_t>(std::ranges::count(m_paneOf, m_paneOf[k]));
    // Points beyond a limit in its colour, over the records.
    m_beyond.assign(count, {});
    for (std::size_t k = 0; k < count; ++k)
        for (const LimitLevel level : {LimitLevel::red, LimitLevel::yellow}) {
            QCPGraph* graph = m_plot->addGraph(m_graphs[k]->keyAxis(), m_graphs[k]->valueAxis());
            graph->setLayer("marks");
            graph->setLineStyle(QCPGraph::lsNone);
            graph->setAdaptiveSampling(false);
            graph->setScatterStyle(
                QCPScatterStyle(QCPScatterStyle::ssDisc, limitColour(level), kDotSize + 2));
            graph->removeFromLegend();
            m_beyond[k][level == LimitLevel::red ? 0 : 1] = graph;
        }
    // Limit lines above the bands, under the records.
    m_limitGraphs.assign(count, {});
    m_limitLabels.assign(count, {});
    for (std::size_t k = 0; k < count && k < m_limitLines.size(); ++k) {
        QCPGraph* yellowLow = nullptr;
        QCPGraph* redLow = nullptr;
        QCPGraph* yellowHigh = nullptr;
        QCPGraph* redHigh = nullptr;
        for (const LimitLine& line : m_limitLines[k]) {
            QCPGraph* graph = m_plot->addGraph(m_graphs[k]->keyAxis(), m_graphs[k]->valueAxis());
            graph->setLayer("limits");
            graph->setLineStyle(QCPGraph::lsStepLeft);
            graph->setAdaptiveSampling(false);
            graph->removeFromLegend();
            const bool red = line.level == LimitLevel::red;
            // Two whole pixels, never smoothed: a grid line at the same height cannot show
            // through a limit.
            QPen pen(limitColour(line.level), 2);
            if (!red) pen.setStyle(Qt::DashLine);
            graph->setPen(pen);
            graph->setAntialiased(false);
            if (m_paneShare[k] > 1) {
                // Channels share the pane: the line says whose limit it is.
                auto* label = new QCPItemText(m_plot);
                label->setLayer("marks");
                label->setClipAxisRect(m_graphs[k]->keyAxis()->axisRect());
                label->position->setAxes(m_graphs[k]->keyAxis(), m_graphs[k]->valueAxis());
                label->position->setAxisRect(m_graphs[k]->keyAxis()->axisRect());
                label->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
                label->position->setTypeY(QCPItemPosition::ptPlotCoords);
                label->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
                label->setText(
                    QString::fromStdString(limitLineName((*m_histories)[k].channel, line)));
                label->setColor(limitColour(line.level).darker(130));
                label->setBrush(QColor(255, 255, 255, 210));
                label->setPadding(QMargins(3, 0, 3, 0));
                label->setVisible(false);
                m_limitLabels[k].push_back(label);
            }
            QVector<QCPGraphData> points;
            for (std::size_t i = 0; i < line.keys.size(); ++i)
                points.push_back({line.keys[i], line.values[i]});
            graph->data()->set(points, true);
            (red ? (line.low ? redLow : redHigh) : (line.low ? yellowLow : yellowHigh)) = graph;
            m_limitGraphs[k].push_back(graph);
        }
        // The yellow zone: between each yellow limit and its red one.
        QColor zone = kLimitYellow;
        zone.setAlpha(45);
        for (auto [yellow, red] : {std::pair{yellowLow, redLow}, std::pair{yellowHigh, redHigh}})
            if (yellow && red) {
                yellow->setBrush(zone);
                yellow->setChannelFillGraph(red);
            }
    }
    applyPasses();
    m_plot->legend->setVisible(count > 0);
}

void MissionHistoryPlot::setLimitLines(std::vector<std::vector<LimitLine>> lines) {
    m_limitLines = std::move(lines);
    rebuildGraphs();
    redraw();
    m_plot->replot();
}

void MissionHistoryPlot::setPasses(const std::vector<Pass>* passes) {
    m_passes = passes;
    applyPasses();
    m_plot->replot();
}

void MissionHistoryPlot::setPredictedPasses(const std::vector<PredictedPass>* passes) {
    m_predicted = passes;
    applyPasses();
    m_plot->replot();
}

void MissionHistoryPlot::applyPasses() {
    // Each pane's passes: a step from 1 at its start to 0 at its end on a hidden axis of
    // 0..1, filled, so a pass is a tinted stretch with its boundaries drawn. The predicted
    // ones go first: the heard ones are drawn over them.
    for (auto* shading : {&m_passShading, &m_predictedShading}) {
        for (QCPGraph* graph : *shading)
            if (m_plot->hasPlottable(graph)) m_plot->removeGraph(graph);
        shading->clear();
    }
    const auto stretches = [](const auto* passes, auto start, auto end) {
        QVector<QCPGraphData> points;
        if (passes)
            for (const auto& pass : *passes) {
                points.push_back({static_cast<double>(pass.*start), 1});
                points.push_back({static_cast<double>(std::max(pass.*end, pass.*start + 1)), 0});
            }
        return points;
    };
    const QVector<QCPGraphData> predicted =
        stretches(m_predicted, &PredictedPass::aosMs, &PredictedPass::losMs);
    const QVector<QCPGraphData> heard = stretches(m_passes, &Pass::startMs, &Pass::endMs);
    for (const Pane& pane : m_panes) {
        QCPAxis* shade = pane.rect->axis(QCPAxis::atRight);
        shade->setVisible(false);
        shade->setRange(0, 1);
        const auto addShading = [&](const QVector<QCPGraphData>& points, const QPen& edge,
                                    const QColor& tint) {
            QCPGraph* graph = m_plot->addGraph(pane.time, shade);
            graph->setLayer("grid");
            graph->setLineStyle(QCPGraph::lsStepLeft);
            graph->setAdaptiveSampling(false);
            graph->removeFromLegend();
            graph->setPen(edge);
            graph->setBrush(tint);
            graph->data()->set(points, true);
            return graph;
        };
        m_predictedShading.push_back(addShading(predicted, Qt::NoPen, kPredictedTint));
        m_passShading.push_back(addShading(heard, QPen(kPassEdge, 0), kPassTint));
    }
    showPassesWhenApart();
}

void MissionHistoryPlot::showPassesWhenApart() {
    // Zoomed out over weeks, the passes' edges would stand closer than a few pixels and wash
    // the records over; they show once the passes in view have room of their own.
    constexpr int kColumnsPerPass = 16;
    const auto apart = [this](const auto* passes, auto start, auto end) {
        std::size_t inView = 0;
        if (passes)
            for (const auto& pass : *passes)
                if (pass.*end >= m_range.fromMs && pass.*start <= m_range.toMs) ++inView;
        return inView * kColumnsPerPass <= static_cast<std::size_t>(columns());
    };
    const bool heardApart = apart(m_passes, &Pass::startMs, &Pass::endMs);
    const bool predictedApart = apart(m_predicted, &PredictedPass::aosMs, &PredictedPass::losMs);
    for (QCPGraph* graph : m_passShading)
        graph->setVisible(heardApart);
    for (QCPGraph* graph : m_predictedShading)
        graph->setVisible(predictedApart);
}

void MissionHistoryPlot::setRange(TimeRange range) {
    const std::int64_t span = std::clamp(range.span(), kShortestRangeMs, kLongestRangeMs);
    if (span != range.span()) {
        const std::int64_t middle = range.fromMs + range.span() / 2;
        range = {middle - span / 2, middle + span / 2};
    }
    clearReadout();
    m_range = range;
    m_settingRange = true;
    for (const Pane& pane : m_panes)
        pane.time->setRange(static_cast<double>(range.fromMs), static_cast<double>(range.toMs));
    m_settingRange = false;
    redraw();
    m_plot->replot();
    // The replot lays the axes out; when that changed the chart's width, draw for the new one.
    if (columns() != m_drawnColumns) {
        redraw();
        m_plot->replot();
    }
}

void MissionHistoryPlot::onRangeChanged(QCPAxis* source) {
    if (m_settingRange) return;
    const QCPRange r = source->range();
    if (!(r.size() >= kShortestRangeMs && r.size() <= kLongestRangeMs)) {
        // Zoomed in or out beyond what the axis shows: back to the nearest such range.
        const double half =
            std::clamp(r.size(), double(kShortestRangeMs), double(kLongestRangeMs)) / 2;
        setRange({std::llround(r.center() - half), std::llround(r.center() + half)});
        return;
    }
    // Every pane shows the time the pointer moved.
    m_settingRange = true;
    for (const Pane& pane : m_panes)
        if (pane.time != source) pane.time->setRange(r);
    m_settingRange = false;
    m_range = {std::llround(r.lower), std::llround(r.upper)};
    redraw(); // the plot replots after its own zoom or drag
    if (m_pointer) showReadoutAt(*m_pointer);
}

QCPAxisRect* MissionHistoryPlot::bottomRect() const {
    return m_plot->xAxis->axisRect();
}

int MissionHistoryPlot::columns() const {
    const int width = bottomRect()->width();
    return std::max(width > 0 ? width : this->width() - 100, 50);
}

void MissionHistoryPlot::redraw() {
    showPassesWhenApart();
    const int columnCount = columns();
    m_drawnColumns = columnCount;
    const std::size_t count = m_histories ? m_histories->size() : 0;
    if (prepare && count > 0) prepare(m_range, columnCount);
    m_visible.resize(count);
    // One style in the whole chart: points with markers only while every series shows each
    // of its records; else lines, and bands where records share columns.
    bool everyRecordChart = true;
    for (std::size_t k = 0; k < count; ++k) {
        m_visible[k] = visibleSeries((*m_histories)[k], m_range, columnCount);
        everyRecordChart = everyRecordChart && m_visible[k].everyRecord;
    }
    std::map<QCPAxis*, std::pair<double, double>> valueRanges;
    for (std::size_t k = 0; k < count; ++k) {
        const VisibleSeries& series = m_visible[k];
        const QColor colour = kColours[k % kColours.size()];
        QVector<QCPGraphData> points(static_cast<qsizetype>(series.keys.size()));
        for (std::size_t i = 0; i < series.keys.size(); ++i)
            points[static_cast<qsizetype>(i)] = {series.keys[i], series.values[i]};
        m_graphs[k]->data()->set(points, true);
        QVector<QCPGraphData> means, alone;
        if (series.everyRecord) {
            m_graphs[k]->setLayer("main");
            m_graphs[k]->setPen(thinPen(colour));
            m_graphs[k]->setScatterStyle(everyRecordChart
                                             ? QCPScatterStyle(QCPScatterStyle::ssDisc, kDotSize)
                                             : QCPScatterStyle(QCPScatterStyle::ssNone));
            if (!everyRecordChart) addLonePoints(series.keys, series.values, alone);
            m_dots[k]->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, kDotSize));
        } else {
            // The band: each column from its lowest to its highest record, see-through.
            QColor band = colour;
            band.setAlpha(m_paneShare[k] > 1 ? kSharedBandAlpha : kBandAlpha);
            m_graphs[k]->setLayer("bands");
            // Whole pixels, two wide alone in its pane: a spike's column keeps its colour.
            QPen pen(band, m_paneShare[k] > 1 ? 1 : 2);
            pen.setCosmetic(true);
            m_graphs[k]->setPen(pen);
            m_graphs[k]->setAntialiased(false);
            m_graphs[k]->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
            std::vector<double> keys, values;
            keys.reserve(series.columns.size() + 16);
            values.reserve(series.columns.size() + 16);
            for (const EnvelopeColumn& c : series.columns) {
                if (c.breakBefore) {
                    keys.push_back(c.centre);
                    values.push_back(std::numeric_limits<double>::quiet_NaN());
                }
                keys.push_back(c.centre);
                values.push_back(c.mean);
            }
            means.reserve(static_cast<qsizetype>(keys.size()));
            for (std::size_t i = 0; i < keys.size(); ++i)
                means.push_back({keys[i], values[i]});
            addLonePoints(keys, values, alone);
            m_dots[k]->setScatterStyle(meanDash(colour));
            // Over light shared bands, a wider mean line keeps each channel its own trace.
            QPen meanPen = thinPen(colour);
            meanPen.setWidthF(m_paneShare[k] > 1 ? 2 : 1);
            m_means[k]->setPen(meanPen);
        }
        m_means[k]->data()->set(means, true);
        m_dots[k]->data()->set(alone, true);
        QVector<QCPGraphData> red, yellow;
        const std::vector<LimitMark> marks =
            limitMarks ? limitMarks(k, series, m_range) : std::vector<LimitMark>{};
        for (const LimitMark& mark : marks)
            (mark.level == LimitLevel::red ? red : yellow).push_back({mark.key, mark.value});
        m_beyond[k][0]->data()->set(red, true);
        m_beyond[k][1]->data()->set(yellow, true);
        if (series.recordCount == 0) continue;
        auto [it, added] = valueRanges.try_emplace(m_axisOf[k], series.minValue, series.maxValue);
        if (!added) {
            it->second.first = std::min(it->second.first, series.minValue);
            it->second.second = std::max(it->second.second, series.maxValue);
        }
        // A limit the records in view are beyond stays in view with them.
        for (const LimitMark& mark : marks) {
            it->second.first = std::min(it->second.first, mark.limit);
            it->second.second = std::max(it->second.second, mark.limit);
        }
    }
    for (const auto& [axis, values] : valueRanges) {
        const double margin = values.second > values.first
                                  ? (values.second - values.first) * 0.06
                                  : std::max(std::abs(values.first) * 0.05, 1.0);
        axis->setRange(values.first - margin, values.second + margin);
    }
    placeLimitLabels();

    const QFontMetricsF metrics(m_plot->xAxis->tickLabelFont());
    m_ticks = timeTicks(m_range, columnCount, [&metrics](std::string_view line) {
        return metrics.horizontalAdvance(latin1(line));
    });
    auto ticker = m_plot->xAxis->ticker().staticCast<QCPAxisTickerText>();
    ticker->clear();
    for (const TimeTick& tick : m_ticks)
        ticker->addTick(static_cast<double>(tick.instantMs), latin1(tick.label));
    if (onRedrawn) onRedrawn();
}

void MissionHistoryPlot::placeLimitLabels() {
    // Each name sits just above its line at the right edge, at the line's value there; a name
    // that would overlap the one below it moves up.
    const double at = static_cast<double>(m_range.toMs);
    for (std::size_t p = 0; p < m_panes.size(); ++p) {
        std::vector<std::pair<double, QCPItemText*>> shown; // pixel height of the line, name
        for (std::size_t k = 0; k < m_limitLabels.size(); ++k) {
            if (m_paneOf[k] != p) continue;
            for (std::size_t i = 0; i < m_limitLabels[k].size(); ++i) {
                QCPItemText* label = m_limitLabels[k][i];
                const double value = stepValueAt(m_limitLines[k][i], at);
                const bool inView = !std::isnan(value) && m_axisOf[k]->range().contains(value);
                label->setVisible(inView);
                if (inView) shown.emplace_back(m_axisOf[k]->coordToPixel(value), label);
            }
        }
        std::ranges::sort(shown, std::greater<>{}, &std::pair<double, QCPItemText*>::first);
        double floor = std::numeric_limits<double>::infinity();
        QCPAxis* value = m_panes[p].value;
        for (const auto& [pixel, label] : shown) {
            const double y = std::min(pixel, floor);
            label->position->setCoords(1.0, value->pixelToCoord(y));
            floor = y - QFontMetricsF(label->font()).height() - 2;
        }
    }
}

const MissionHistoryPlot::Pane* MissionHistoryPlot::paneAt(const QPoint& position) const {
    for (const Pane& pane : m_panes)
        if (pane.rect->rect().contains(position)) return &pane;
    return nullptr;
}

std::optional<ReadoutPoint> MissionHistoryPlot::pointAt(const QPoint& position) const {
    const Pane* pane = m_histories ? paneAt(position) : nullptr;
    if (!pane) return std::nullopt;
    const auto paneIndex = static_cast<std::size_t>(pane - m_panes.data());
    const double px = position.x(), py = position.y();
    QCPAxis* time = pane->time;
    const double fromMs = time->pixelToCoord(px - kReadoutPixels);
    const double toMs = time->pixelToCoord(px + kReadoutPixels);
    std::optional<ReadoutPoint> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < m_visible.size() && k < m_histories->size(); ++k) {
        if (m_paneOf[k] != paneIndex) continue;
        const ChannelHistory& history = (*m_histories)[k];
        const VisibleSeries& series = m_visible[k];
        QCPAxis* value = m_axisOf[k];
        if (series.everyRecord) {
            const auto [first, last] =
                recordsInRange(history, {static_cast<std::int64_t>(std::floor(fromMs)),
                                         static_cast<std::int64_t>(std::ceil(toMs))});
            for (std::size_t i = first; i < last; ++i) {
                const ChannelSample& s = history.samples[i];
                const double d =
                    std::hypot(time->coordToPixel(static_cast<double>(s.instantMs)) - px,
                               value->coordToPixel(s.value) - py);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = ReadoutPoint{k, i, s, std::nullopt, {}};
                }
            }
            continue;
        }
        // Zoomed out: the column whose band reaches nearest the pointer, and of its lowest
        // and highest record the one nearer the pointer.
        const auto from =
            std::ranges::lower_bound(series.columns, fromMs, {}, &EnvelopeColumn::centre);
        for (auto c = from; c != series.columns.end() && c->centre <= toMs; ++c) {
            const double low = value->coordToPixel(c->low);
            const double high = value->coordToPixel(c->high);
            const double top = std::min(low, high), bottom = std::max(low, high);
            const double dy = py < top ? top - py : py > bottom ? py - bottom : 0;
            const double d = std::hypot(time->coordToPixel(c->centre) - px, dy);
            if (d < bestDistance) {
                bestDistance = d;
                const bool highest = std::abs(py - high) <= std::abs(py - low);
                const std::size_t record = highest ? c->highIndex : c->lowIndex;
                best = ReadoutPoint{k,
                                    record,
                                    record == kNoRecord ? ChannelSample{kNoInstant, 0, 0}
                                                        : history.samples[record],
                                    *c,
                                    {}};
                best->sample.value = highest ? c->high : c->low;
            }
        }
    }
    if (!best) return std::nullopt;
    const ChannelHistory& history = (*m_histories)[best->history];
    if (best->record == kNoRecord) {
        // A column of buckets: its extreme record is read when named.
        const bool highest = best->sample.value == best->column->high;
        const std::optional<ChannelSample> record =
            columnRecord ? columnRecord(best->history, *best->column, highest) : std::nullopt;
        if (!record) return std::nullopt;
        best->sample = *record;
    }
    std::string text = recordReadout(history.channel, best->sample);
    if (recordNote)
        if (const std::string note = recordNote(best->history, best->sample); !note.empty())
            text += "   " + note;
    if (best->column) {
        text += '\n';
        text += columnReadout(history, *best->column);
    }
    best->text = QString::fromStdString(text);
    return best;
}

void MissionHistoryPlot::showReadoutAt(const QPoint& position) {
    m_pointer = position;
    std::optional<ReadoutPoint> point = pointAt(position);
    if (!point) {
        clearReadout();
        m_pointer = position;
        return;
    }
    const ChannelSample& s = point->sample;
    QCPGraph* graph = m_graphs[point->history];
    m_marker->position->setAxes(graph->keyAxis(), graph->valueAxis());
    m_marker->setClipAxisRect(graph->keyAxis()->axisRect());
    m_marker->position->setCoords(static_cast<double>(s.instantMs), s.value);
    m_marker->setVisible(true);
    m_marked = std::move(point);
    m_plot->layer("overlay")->replot();
    if (onReadout) onReadout(m_marked->text);
}

void MissionHistoryPlot::clearReadout() {
    m_pointer.reset();
    const bool shown = m_marked.has_value() || m_marker->visible();
    m_marked.reset();
    m_marker->setVisible(false);
    if (shown) m_plot->layer("overlay")->replot();
    if (onReadout) onReadout(QString());
}

bool MissionHistoryPlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_plot && event->type() == QEvent::Leave) clearReadout();
    return QWidget::eventFilter(watched, event);
}

void MissionHistoryPlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // As many channels a legend line as fit, at most four: a narrow chart clips no name.
    const int perLine = std::clamp(width() / 250, 1, 4);
    if (m_plot->legend->wrap() != perLine) {
        m_plot->legend->setWrap(perLine);
        m_plot->legend->setFillOrder(m_plot->legend->fillOrder(), true);
    }
    m_plot->setGeometry(rect());
    setRange(m_range);
}

} // namespace tq3
