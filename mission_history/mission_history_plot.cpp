#include "mission_history/mission_history_plot.h"

#include <QFontMetricsF>
#include <qcustomplot.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "decoding/channel_table.h"
#include "sources/kiss_capture.h"

namespace tq3 {

namespace {
constexpr std::int64_t kShortestRangeMs = 1000;
constexpr std::int64_t kLongestRangeMs = 200LL * 366 * 24 * 3600 * 1000; // 200 years
constexpr int kReadoutPixels = 8; // how near the pointer a record must lie to be read out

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
} // namespace

MissionHistoryPlot::MissionHistoryPlot(QWidget* parent)
    : QWidget(parent), m_plot(new QCustomPlot(this)) {
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    m_plot->axisRect()->setRangeDrag(Qt::Horizontal);
    m_plot->axisRect()->setRangeZoom(Qt::Horizontal);
    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->setMouseTracking(true);
    auto ticker = QSharedPointer<QCPAxisTickerText>::create();
    ticker->setSubTickCount(0);
    m_plot->xAxis->setTicker(ticker);
    m_plot->xAxis->setLabel("UTC");
    // The legend in a row of its own above the chart, so it never hides a record.
    m_plot->legend->setVisible(false);
    m_plot->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    m_plot->legend->setBorderPen(Qt::NoPen);
    m_plot->plotLayout()->insertRow(0);
    m_plot->plotLayout()->addElement(0, 0, m_plot->legend);
    m_plot->plotLayout()->setRowStretchFactor(0, 0.001);
    connect(m_plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { onRangeChanged(); });
    connect(m_plot, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) {
        if (onShowAll) onShowAll();
    });
    connect(m_plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        if (onReadout) onReadout(readoutAt(event->pos()));
    });
}

void MissionHistoryPlot::setHistories(const std::vector<ChannelHistory>* histories) {
    m_histories = histories;
    rebuildGraphs();
    redraw();
}

void MissionHistoryPlot::rebuildGraphs() {
    m_plot->clearGraphs();
    for (QCPAxis* axis : m_plot->axisRect()->axes(QCPAxis::atLeft | QCPAxis::atRight))
        if (axis != m_plot->yAxis && axis != m_plot->yAxis2) m_plot->axisRect()->removeAxis(axis);
    m_plot->yAxis2->setVisible(false);
    m_axisOfUnit.clear();
    m_axisOf.clear();
    m_graphs.clear();
    m_dots.clear();
    const std::size_t count = m_histories ? m_histories->size() : 0;
    for (std::size_t k = 0; k < count; ++k) {
        const ChannelInfo& info = channelInfo((*m_histories)[k].channel);
        const std::string unit(info.unit);
        QCPAxis*& axis = m_axisOfUnit[unit];
        if (!axis) {
            const std::size_t n = m_axisOfUnit.size();
            axis = n == 1 ? m_plot->yAxis
                   : n == 2
                       ? m_plot->yAxis2
                       : m_plot->axisRect()->addAxis(n % 2 ? QCPAxis::atLeft : QCPAxis::atRight);
            axis->setVisible(true);
            axis->setTickLabels(true);
            axis->setLabel(unitLabel(info.unit));
        }
        m_axisOf.push_back(axis);
        QCPGraph* graph = m_plot->addGraph(m_plot->xAxis, axis);
        const QColor colour = kColours[k % kColours.size()];
        QPen pen(colour, 1);
        pen.setCosmetic(true); // the painter's fast path for thin lines
        graph->setPen(pen);
        graph->setName(info.unit.empty()
                           ? latin1(info.name)
                           : QString("%1 [%2]").arg(latin1(info.name), latin1(info.unit)));
        graph->setAdaptiveSampling(false); // the series is already one point pair per column
        m_graphs.push_back(graph);
    }
    // Dots for columns that stand alone with a single value: a line of no length shows nothing.
    for (std::size_t k = 0; k < count; ++k) {
        QCPGraph* dots = m_plot->addGraph(m_plot->xAxis, m_axisOf[k]);
        dots->setLineStyle(QCPGraph::lsNone);
        dots->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssDisc, m_graphs[k]->pen().color(), 4));
        dots->removeFromLegend();
        m_dots.push_back(dots);
    }
    m_plot->legend->setVisible(count > 0);
}

void MissionHistoryPlot::setRange(TimeRange range) {
    const std::int64_t span = std::clamp(range.span(), kShortestRangeMs, kLongestRangeMs);
    if (span != range.span()) {
        const std::int64_t middle = range.fromMs + range.span() / 2;
        range = {middle - span / 2, middle + span / 2};
    }
    m_range = range;
    m_settingRange = true;
    m_plot->xAxis->setRange(static_cast<double>(range.fromMs), static_cast<double>(range.toMs));
    m_settingRange = false;
    redraw();
    m_plot->replot();
    // The replot lays the axes out; when that changed the chart's width, draw for the new one.
    if (columns() != m_drawnColumns) {
        redraw();
        m_plot->replot();
    }
}

void MissionHistoryPlot::onRangeChanged() {
    if (m_settingRange) return;
    const QCPRange r = m_plot->xAxis->range();
    if (!(r.size() >= kShortestRangeMs && r.size() <= kLongestRangeMs)) {
        // Zoomed in or out beyond what the axis shows: back to the nearest such range.
        const double half =
            std::clamp(r.size(), double(kShortestRangeMs), double(kLongestRangeMs)) / 2;
        setRange({std::llround(r.center() - half), std::llround(r.center() + half)});
        return;
    }
    const TimeRange range{std::llround(r.lower), std::llround(r.upper)};
    m_range = range;
    redraw(); // the plot replots after its own zoom or drag
}

int MissionHistoryPlot::columns() const {
    const int width = m_plot->axisRect()->width();
    return std::max(width > 0 ? width : this->width() - 100, 50);
}

void MissionHistoryPlot::redraw() {
    const int columnCount = columns();
    m_drawnColumns = columnCount;
    const std::size_t count = m_histories ? m_histories->size() : 0;
    m_visible.resize(count);
    std::map<QCPAxis*, std::pair<double, double>> valueRanges;
    for (std::size_t k = 0; k < count; ++k) {
        VisibleSeries& series = m_visible[k];
        series = visibleSeries((*m_histories)[k], m_range, columnCount);
        QVector<QCPGraphData> points(static_cast<qsizetype>(series.keys.size()));
        QVector<QCPGraphData> alone;
        for (std::size_t i = 0; i < series.keys.size(); ++i) {
            points[static_cast<qsizetype>(i)] = {series.keys[i], series.values[i]};
            // Zoomed out, a column alone between breaks with one value is a point pair.
            if (!series.everyRecord && i + 1 < series.keys.size() &&
                series.keys[i] == series.keys[i + 1] && series.values[i] == series.values[i + 1] &&
                (i == 0 || std::isnan(series.values[i - 1])) &&
                (i + 2 == series.keys.size() || std::isnan(series.values[i + 2])))
                alone.push_back({series.keys[i], series.values[i]});
        }
        m_graphs[k]->data()->set(points, true);
        m_graphs[k]->setScatterStyle(series.everyRecord
                                         ? QCPScatterStyle(QCPScatterStyle::ssDisc, 5)
                                         : QCPScatterStyle(QCPScatterStyle::ssNone));
        m_dots[k]->data()->set(alone, true);
        if (series.recordCount == 0) continue;
        auto [it, added] = valueRanges.try_emplace(m_axisOf[k], series.minValue, series.maxValue);
        if (!added) {
            it->second.first = std::min(it->second.first, series.minValue);
            it->second.second = std::max(it->second.second, series.maxValue);
        }
    }
    for (const auto& [axis, values] : valueRanges) {
        const double margin = values.second > values.first
                                  ? (values.second - values.first) * 0.06
                                  : std::max(std::abs(values.first) * 0.05, 1.0);
        axis->setRange(values.first - margin, values.second + margin);
    }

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

QString MissionHistoryPlot::readoutAt(const QPoint& position) const {
    if (!m_histories || !m_plot->axisRect()->rect().contains(position)) return {};
    const auto instant = std::llround(m_plot->xAxis->pixelToCoord(position.x()));
    QStringList lines;
    for (const ChannelHistory& history : *m_histories) {
        const auto index = nearestRecord(history, instant);
        if (!index) continue;
        const ChannelSample& s = history.samples[*index];
        const double x = m_plot->xAxis->coordToPixel(static_cast<double>(s.instantMs));
        if (std::abs(x - position.x()) > kReadoutPixels) continue;
        const ChannelInfo& info = channelInfo(history.channel);
        QString value = QString::fromStdString(channelValueText(history.channel, s.value));
        if (!info.unit.empty()) value += " " + latin1(info.unit);
        lines << QString("%1  %2: %3  (%4 %5)")
                     .arg(QString::fromStdString(
                              numericTimestampText(static_cast<std::uint64_t>(s.instantMs))),
                          latin1(info.name), value)
                     .arg(s.receptions)
                     .arg(s.receptions == 1 ? "reception" : "receptions");
    }
    return lines.join('\n');
}

void MissionHistoryPlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_plot->setGeometry(rect());
    setRange(m_range);
}

} // namespace tq3
