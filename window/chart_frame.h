#pragma once
// The chart frame: the history of the selected channel, or of its group, over the
// records in memory, and the bars box ("B": bars or lines for one channel).

#include <QFont>
#include <vector>

#include "decoding/frame_decoder.h"
#include "output/csv_export.h"
#include "output/history_chart.h"

class QCheckBox;
class QGroupBox;
class QWidget;

namespace tq3 {

class ChartView;

class ChartFrame {
public:
    // Builds the chart box with its chart and the bars box on the window's client area.
    ChartFrame(QWidget* client, const QFont& panelFont);

    QGroupBox* chartBox() const { return m_chartBox; }
    ChartView* chartView() const { return m_chartView; }
    QCheckBox* barsBox() const { return m_barsBox; }
    const HistoryChart& historyChart() const { return m_historyChart; }

    // The chart box's title: the channel's name, and its unit in brackets.
    void setTitle(int channel);
    // The history of one channel, as bars or lines as the bars box says. False, drawing nothing,
    // for an empty store.
    bool drawChannelChart(const TelemetryState& state, int channel);
    // The limits drawn as lines on a one-channel chart (null: none); from the next drawing.
    void setLimits(const ChannelLimits* limits) { m_limits = limits; }
    // The group's channels as series over the selected channel's store.
    void drawGroupChart(const TelemetryState& state, const std::vector<int>& channels);

private:
    const ChannelNames m_names = tableChannelNames();
    QGroupBox* m_chartBox;
    ChartView* m_chartView;
    QCheckBox* m_barsBox;
    HistoryChart m_historyChart;
    const ChannelLimits* m_limits = nullptr;
};

} // namespace tq3
