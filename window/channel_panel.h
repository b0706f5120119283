#pragma once
// The channel panel: each channel's name, value box and unit on the two payload tabs, and the
// time labels (OBC and RX time) of the record it shows, beside the frame type and number of
// that record.

#include <QString>
#include <array>
#include <memory>

#include "decoding/frame_decoder.h"
#include "limits/channel_limits.h"
#include "output/tlm_export.h"

class QFont;
class QFrame;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace tq3 {

class RecordThresholds;

class ChannelPanel {
public:
    // Builds the channel rows on the payload pages and the time labels on the client area
    // (the reception time in timeFont); values are shown with decimalSeparator.
    ChannelPanel(QWidget* payload1, QWidget* payload2, QWidget* client, const QFont& timeFont,
                 char decimalSeparator);
    ~ChannelPanel();

    QRadioButton* channelButton(int channel) const { return m_channelButtons.at(channel); }
    QLineEdit* valueBox(int channel) const { return m_valueBoxes.at(channel); }
    QLabel* unitLabel(int channel) const { return m_unitLabels.at(channel); }
    // The frame over a value box that shows its limit state (hidden for a box not judged):
    // green, yellow or red whether or not the box is selected.
    QFrame* limitMark(int channel) const { return m_limitMarks.at(channel); }
    // The state the box of channel shows.
    LimitLevel limitLevel(int channel) const { return m_levels.at(channel); }
    QLabel* obcTimeLabel() const { return m_obcTimeLabel; }
    QLabel* rxTimeLabel() const { return m_rxTimeLabel; }
    // Which record the time labels describe: "Type-2 record 12 of 24".
    QLabel* recordLabel() const { return m_recordLabel; }
    // True for a value box: while one is edited it keeps the record keys.
    bool isValueBox(const QWidget* widget) const;

    // Names and units from the channel table.
    void setChannelCaptions();
    // Chooses the captions' font so that each fits its place; gives each its tooltip.
    void fitChannelCaptions();
    void clearValues();
    // Marks channel as the selected one: its value box highlighted, every other name unticked.
    void select(int channel);
    // The frame type (1 or 2) whose record times the time labels give, as the payload tab
    // shown has it; 0: the selected channel's. Takes effect at the next showRecord.
    void setTimesFrameType(int frameType) { m_timesFrameType = frameType; }
    // Shows record n (1-based) of each channel's store, and the times of record n of the
    // store the time labels follow; n 0 changes nothing.
    void showRecord(const TelemetryState& state, int n);
    // Only the time labels of record n, for the frame type they now follow.
    void showTimes(const TelemetryState& state, int n);
    // Each channel's name, value box text as it stands (it may have been typed in) and unit.
    std::array<PanelLine, kChannelCount> lines() const;
    // The limits the shown values are judged by (null: none); takes effect at the next
    // showRecord. A judged box gets a frame in its state's colour (green, yellow, red) and a
    // tooltip naming the limit it is beyond; away from the selection it is filled in that colour
    // too.
    void setLimits(const ChannelLimits* limits) { m_limits = limits; }

private:
    // Judges the values of record n against the limits (boxes, tooltips, m_levels).
    void judgeRecord(const TelemetryState& state, int n);
    void paintBox(int channel);

    std::array<QRadioButton*, kChannelCount> m_channelButtons{};
    std::array<QLineEdit*, kChannelCount> m_valueBoxes{};
    std::array<QLabel*, kChannelCount> m_unitLabels{};
    std::array<QFrame*, kChannelCount> m_limitMarks{};
    QLabel* m_obcTimeLabel;
    QLabel* m_rxTimeLabel;
    QLabel* m_recordLabel;
    int m_timesFrameType = 1; // 1 or 2; 0: the selected channel's
    char m_decimalSeparator;
    const ChannelLimits* m_limits = nullptr;
    int m_selected = -1;
    std::array<LimitLevel, kChannelCount> m_levels{}; // unlimited until judged
    // Which type-1 record judges each type-2 record, followed as the stores grow.
    std::unique_ptr<RecordThresholds> m_thresholds;
};

} // namespace tq3
