/*
 * Builds and updates one row per channel: a radio button, a value box with a limit frame laid over
 * it, and a unit label, placed on one of two payload pages, plus three labels that give the record
 * and its times. showRecord fills each box from its channel's own store for record n, then
 * judgeRecord compares values with the limits and stores a level per channel. paintBox turns that
 * level and the current selection into a background colour and a frame, so both select and
 * judgeRecord repaint through it. For type-2 channels, battery thresholds come from a
 * RecordThresholds object that is created on first need and updated before each use.
 */
#include "window/channel_panel.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "decoding/channel_table.h"
#include "limits/record_thresholds.h"
#include "output/history_chart.h"
#include "window/form_helpers.h"

namespace tq3 {

namespace {
// This fill marks the selected channel's box whatever its level.
const QColor kHighlight(255, 255, 192);
const QColor kPlainBox(255, 255, 255);
// Away from the selection a box beyond a limit is filled with its colour; the warning's amber is
// far from the selection's light yellow.
const QColor kRedBox(255, 105, 97);
const QColor kYellowBox(255, 176, 0);
const QColor kGreenBox(200, 238, 200);
// The frame that marks a judged box, selected or not; red the widest, so it reads without colour.
struct MarkStyle {
    QColor colour;
    // A width of 0 means no frame; paintBox then hides the mark.
    int width;
};
MarkStyle markStyle(LimitLevel level) {
    switch (level) {
    case LimitLevel::red:
        return {QColor(200, 0, 0), 3};
    case LimitLevel::yellow:
        return {QColor(205, 110, 0), 2};
    case LimitLevel::green:
        return {QColor(0, 140, 0), 2};
    case LimitLevel::unlimited:
        break;
    }
    // Reached for unlimited: the zero width hides the mark.
    return {QColor(), 0};
}

// The mark draws its frame itself: a style would draw a frame in its own colours.
class LimitMark : public QFrame {
public:
    explicit LimitMark(QWidget* box) : QFrame(box) {}

protected:
    // Paints four bands, each lineWidth thick, along the inside edges of the mark's rectangle; the
    // middle is left unpainted, so the value box's text shows through.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor colour = palette().color(QPalette::WindowText);
        const int w = lineWidth();
        const QRect r = rect();
        painter.fillRect(0, 0, r.width(), w, colour);
        painter.fillRect(0, r.height() - w, r.width(), w, colour);
        painter.fillRect(0, 0, w, r.height(), colour);
        painter.fillRect(r.width() - w, 0, w, r.height(), colour);
    }
};

void setBoxBackground(QLineEdit* box, const QColor& colour) {
    QPalette palette = box->palette();
    // Returning early when the colour is unchanged avoids a palette change and repaint for every
    // box on every record.
    if (palette.color(QPalette::Base) == colour) return;
    palette.setColor(QPalette::Base, colour);
    box->setPalette(palette);
}

// The width a radio button leaves for its caption, beside its indicator.
int captionWidth(const QRadioButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // Uses the style's contents rectangle, so the indicator's width is not counted as room for
    // text.
    return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
}

// The largest font, from the panel's own size down, in which every caption fits its button.
QFont fittingCaptionFont(const std::array<QRadioButton*, kChannelCount>& buttons) {
    QFont font = buttons.front()->font();
    // Steps down by 0.25 point from the first button's size; if nothing fits, the loop ends with
    // the font left at 6.0, the last size tried.
    for (double size = font.pointSizeF(); size >= 6.0; size -= 0.25) {
        font.setPointSizeF(size);
        const QFontMetrics metrics(font);
        bool fits = true;
        for (const QRadioButton* button : buttons)
            fits = fits && metrics.horizontalAdvance(button->text()) <= captionWidth(button);
        if (fits) break;
    }
    return font;
}
} // namespace

ChannelPanel::ChannelPanel(QWidget* payload1, QWidget* payload2, QWidget* client,
                           const QFont& timeFont, char decimalSeparator)
    : m_decimalSeparator(decimalSeparator) {
    for (int i = 0; i < kChannelCount; ++i) {
        QWidget* frame = i < kFirstType2Channel ? payload1 : payload2;
        // Channels from kFirstType2Channel on go to the second page, with k starting again at 0
        // there.
        const int k = i < kFirstType2Channel ? i : i - kFirstType2Channel;
        // Three columns and rows 240 apart; for example, k = 7 gives column 7 % 3 = 1 (x 3600) and
        // row 7 / 3 = 2 (y 360 + 480 = 840).
        const int x = std::array{120, 3600, 7080}[k % 3];
        const int y = 360 + 240 * (k / 3);
        m_channelButtons[i] = new QRadioButton(frame);
        m_channelButtons[i]->setGeometry(px(x), px(y), px(1815), px(255));
        m_valueBoxes[i] = new QLineEdit(frame);
        m_valueBoxes[i]->setGeometry(px(x + 1920), px(y), px(735), px(285));
        m_valueBoxes[i]->setTextMargins(0, -2, 0, -2);
        // The limit mark lies over the box's edge and lets the pointer through to the box.
        m_limitMarks[i] = new LimitMark(m_valueBoxes[i]);
        m_limitMarks[i]->setObjectName("limitMark");
        m_limitMarks[i]->setGeometry(m_valueBoxes[i]->rect());
        m_limitMarks[i]->setFrameStyle(QFrame::Box | QFrame::Plain);
        m_limitMarks[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Stays hidden until paintBox gives it a non-zero width.
        m_limitMarks[i]->hide();
        m_unitLabels[i] = new QLabel(frame);
        m_unitLabels[i]->setGeometry(px(x + 2760), px(y), px(495), px(255));
    }
    // Only the button is checked here; m_selected stays -1 until select is called.
    m_channelButtons[0]->setChecked(true);

    m_obcTimeLabel = new QLabel(client);
    m_obcTimeLabel->setGeometry(px(2520), px(5400), px(3975), px(255));
    m_obcTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_rxTimeLabel = new QLabel(client);
    m_rxTimeLabel->setGeometry(px(6600), px(5400), px(4215), px(255));
    m_rxTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_rxTimeLabel->setFont(timeFont);
    m_recordLabel = new QLabel(client);
    m_recordLabel->setGeometry(px(120), px(5400), px(2340), px(255));
}

// Defined here, where RecordThresholds is a complete type, as the unique_ptr member's destructor
// requires.
ChannelPanel::~ChannelPanel() = default;

bool ChannelPanel::isValueBox(const QWidget* widget) const {
    for (const QLineEdit* box : m_valueBoxes)
        if (box == widget) return true;
    return false;
}

void ChannelPanel::setChannelCaptions() {
    for (int i = 0; i < kChannelCount; ++i)
        m_channelButtons[i]->setText(latin1(channelInfo(i).name));
    for (int i = 0; i < kChannelCount; ++i)
        if (!channelInfo(i).unit.empty()) m_unitLabels[i]->setText(latin1(channelInfo(i).unit));
}

void ChannelPanel::fitChannelCaptions() {
    // One font for all buttons, measured from their present captions, so setChannelCaptions must
    // run first.
    const QFont font = fittingCaptionFont(m_channelButtons);
    for (int i = 0; i < kChannelCount; ++i) {
        m_channelButtons[i]->setFont(font);
        const ChannelInfo& info = channelInfo(i);
        QString tip = latin1(info.name);
        if (!info.unit.empty()) tip += "\nunit: " + latin1(info.unit);
        // Every tooltip ends with the channel's frame type; the unit line appears only when there
        // is a unit.
        tip += QString("\nframe type %1").arg(info.frameType);
        m_channelButtons[i]->setToolTip(tip);
    }
}

void ChannelPanel::clearValues() {
    for (auto* box : m_valueBoxes)
        box->clear();
    for (int i = 0; i < kChannelCount; ++i) {
        // Only boxes that were judged need their tooltip and colours reset; the others already
        // look plain.
        if (m_levels[i] == LimitLevel::unlimited) continue;
        m_levels[i] = LimitLevel::unlimited;
        m_valueBoxes[i]->setToolTip(QString());
        paintBox(i);
    }
}

void ChannelPanel::select(int channel) {
    // Set before the loop, so paintBox highlights the new box and returns the old one to its level
    // colour.
    m_selected = channel;
    for (int i = 0; i < kChannelCount; ++i) {
        paintBox(i);
        if (i != channel && m_channelButtons[i]->isChecked()) {
            // The two tabs are two button groups: clear the other one by hand.
            m_channelButtons[i]->setAutoExclusive(false);
            m_channelButtons[i]->setChecked(false);
            m_channelButtons[i]->setAutoExclusive(true);
        }
    }
}

void ChannelPanel::showRecord(const TelemetryState& state, int n) {
    // 0 means no record, so nothing on the panel changes.
    if (n == 0) return;
    // A store without record n shows empty boxes: never the values of another record.
    for (int i = 0; i < kChannelCount; ++i) {
        // Each channel reads its own frame type's store, so type-1 and type-2 boxes show record n
        // of different stores.
        const RecordStore& store = storeOfChannel(state, i);
        m_valueBoxes[i]->setText(
            store.hasRecord(n)
                ? latin1(channelValueText(i, store.record(n).values[i], m_decimalSeparator))
                : QString());
    }
    judgeRecord(state, n);
    showTimes(state, n);
}

void ChannelPanel::judgeRecord(const TelemetryState& state, int n) {
    const bool anyLimits = m_limits && m_limits->hasLimits();
    const bool anyBefore = std::any_of(m_levels.begin(), m_levels.end(),
                                       [](LimitLevel l) { return l != LimitLevel::unlimited; });
    // With no limits and no box judged before, there is nothing to judge or reset. If limits were
    // removed, the loop still runs so every box takes a default verdict.
    if (!anyLimits && !anyBefore) return;
    // Only the built-in battery rule needs the type-1 record received before the type-2 one.
    BatteryThresholds type2Thresholds = kNoBatteryThresholds;
    bool thresholdsFound = false;
    for (int i = 0; i < kChannelCount; ++i) {
        LimitVerdict verdict;
        const RecordStore& store = storeOfChannel(state, i);
        if (anyLimits && m_limits->isLimited(i) && store.hasRecord(n)) {
            BatteryThresholds thresholds = kNoBatteryThresholds;
            if (m_limits->usesBatteryThresholds(i)) {
                // Type-2 thresholds are worked out at most once per call, by the first type-2
                // channel that needs them, and reused by later type-2 channels.
                if (!thresholdsFound && channelFrameType(i) == 2) {
                    if (!m_thresholds) m_thresholds = std::make_unique<RecordThresholds>(state);
                    m_thresholds->update();
                    type2Thresholds = m_thresholds->forType2(n);
                    thresholdsFound = true;
                }
                thresholds = channelFrameType(i) == 2 ? type2Thresholds
                                                      : batteryThresholdsOf(store.record(n).values);
            }
            verdict = m_limits->judge(i, store.record(n).values[i], thresholds);
        }
        m_levels[i] = verdict.level;
        QString tip;
        if (verdict.level == LimitLevel::green) tip = "within its limits";
        // A verdict's description replaces "within its limits"; a level without a description
        // leaves the tooltip empty.
        if (!verdict.description.empty()) tip = latin1(verdict.description);
        // The tooltip is set only when it changes, as with the palette.
        if (m_valueBoxes[i]->toolTip() != tip) m_valueBoxes[i]->setToolTip(tip);
        paintBox(i);
    }
}

void ChannelPanel::paintBox(int channel) {
    const LimitLevel level = m_levels[channel];
    // The selection keeps its light yellow; the limit's colour fills the other boxes.
    QColor colour = kPlainBox;
    // Selection beats level for the fill; the mark below still shows the level.
    if (channel == m_selected)
        colour = kHighlight;
    else if (level == LimitLevel::red)
        colour = kRedBox;
    else if (level == LimitLevel::yellow)
        colour = kYellowBox;
    else if (level == LimitLevel::green)
        colour = kGreenBox;
    setBoxBackground(m_valueBoxes[channel], colour);
    // The frame says the limit's state whether or not the box is selected.
    QFrame* mark = m_limitMarks[channel];
    const MarkStyle style = markStyle(level);
    mark->setVisible(style.width > 0);
    if (style.width == 0) return;
    // Line width and palette are set only when they differ, sparing repaints.
    if (mark->lineWidth() != style.width) mark->setLineWidth(style.width);
    QPalette palette = mark->palette();
    if (palette.color(QPalette::WindowText) != style.colour) {
        palette.setColor(QPalette::WindowText, style.colour);
        mark->setPalette(palette);
    }
}

void ChannelPanel::showTimes(const TelemetryState& state, int n) {
    if (n == 0) return;
    // The times belong to the values beside them: on a payload tab, that tab's frame type.
    const int type =
        m_timesFrameType != 0 ? m_timesFrameType : channelInfo(state.selectedChannel).frameType;
    // Any type other than 2 reads the type-1 store.
    const RecordStore& store = type == 2 ? state.type2Store : state.type1Store;
    if (store.hasRecord(n)) {
        m_recordLabel->setText(
            QString("Type-%1 record %2 of %3").arg(type).arg(n).arg(store.count()));
        m_obcTimeLabel->setText("OBC Timestamp: " + latin1(store.record(n).obcTime));
        m_rxTimeLabel->setText("RX Timestamp: " + latin1(shownReceptionTime(store.record(n))));
    } else {
        // For example, type 2 with n 30 and 24 records shows "Type-2 records: 24" and "no type-2
        // record 30".
        m_recordLabel->setText(QString("Type-%1 records: %2").arg(type).arg(store.count()));
        m_obcTimeLabel->clear();
        m_rxTimeLabel->setText(QString("no type-%1 record %2").arg(type).arg(n));
    }
}

std::array<PanelLine, kChannelCount> ChannelPanel::lines() const {
    std::array<PanelLine, kChannelCount> panel;
    for (int i = 0; i < kChannelCount; ++i)
        panel[i] = {std::string(channelInfo(i).name),
                    m_valueBoxes[i]->text().toLatin1().toStdString(),
                    std::string(channelInfo(i).unit)};
    return panel;
}

} // namespace tq3
