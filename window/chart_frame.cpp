/*
 * Builds the chart group box with its chart view and the bars check box, then draws either one
 * channel's history or a group's series into the HistoryChart member, which the view then renders.
 * Both drawing methods reuse that one HistoryChart, so the view shows whichever was drawn last.
 * The title is set separately, by setTitle. Limits given through setLimits are applied only to the
 * one-channel chart.
 */
#include "window/chart_frame.h"

#include <QCheckBox>
#include <QGroupBox>

#include "decoding/channel_table.h"
#include "output/chart_view.h"
#include "window/form_helpers.h"

namespace tq3 {

ChartFrame::ChartFrame(QWidget* client, const QFont& panelFont) {
    m_chartBox = new QGroupBox(client);
    m_chartBox->setGeometry(px(120), px(5760), px(10815), px(4935));
    QFont frameFont = panelFont;
    frameFont.setPointSizeF(9.75);
    frameFont.setBold(true);
    m_chartBox->setFont(frameFont);
    m_chartView = new ChartView(m_chartBox);
    m_chartView->setGeometry(px(120), px(240), px(10575), px(4575));
    m_chartView->setToolTip("graphical value");
    m_chartView->setFont(panelFont);
    m_barsBox = new QCheckBox("B", m_chartBox);
    m_barsBox->setGeometry(px(10080), px(4560), px(375), px(255));
    // The bars box starts ticked, so a one-channel chart is drawn as bars until the operator
    // unticks it.
    m_barsBox->setChecked(true);
    m_barsBox->setToolTip("B: bars (ticked) or lines for the chart of one channel");
    m_barsBox->setFont(panelFont);
    m_barsBox->setStyleSheet("QCheckBox { spacing: 1px; }");
    // The bars box overlaps the bottom right of the chart view, which was created earlier in the
    // same box, so it is raised to stay visible above it.
    m_barsBox->raise();
}

void ChartFrame::setTitle(int channel) {
    const QString name = latin1(channelInfo(channel).name);
    const QString unit = latin1(channelInfo(channel).unit);
    // With no unit the title is the name alone, so no empty brackets appear.
    m_chartBox->setTitle(unit.isEmpty() ? name : name + " (" + unit + ")");
}

bool ChartFrame::drawChannelChart(const TelemetryState& state, int channel) {
    // On false nothing further happens: no limits, unit or render, so the view keeps its previous
    // picture.
    if (!tq3::drawChannelChart(m_historyChart, state, channel, m_barsBox->isChecked(), m_names))
        return false;
    if (m_limits) setChartLimits(m_historyChart, state, channel, *m_limits);
    m_chartView->setValueUnit(latin1(channelInfo(channel).unit));
    m_chartView->render(m_historyChart);
    return true;
}

void ChartFrame::drawGroupChart(const TelemetryState& state, const std::vector<int>& channels) {
    tq3::drawGroupChart(m_historyChart, state, channels, m_names);
    m_chartView->setValueUnit(channels.empty() ? QString()
                                               : latin1(channelInfo(channels.front()).unit));
    m_chartView->render(m_historyChart);
}

} // namespace tq3
