/*
 * Lets the user pick telemetry channels, loads their histories from an archive opened read-only,
 * and charts them in a MissionHistoryPlot, with range presets, a list of heard and predicted
 * passes, a status line and CSV or image export. The plot holds a pointer to m_histories and calls
 * back into the window through prepare, columnRecord, limitMarks and recordNote, so after
 * m_histories is replaced the pointer is handed over again. A poll timer drives three refreshes:
 * passes re-read when the archive's change mark moves, predictions redone hourly, and histories
 * reloaded throttled by what the last load cost. Pass readings and predictions come back from
 * other threads as queued calls, and a generation or timestamp check drops any answer a later
 * request has overtaken.
 */
#include "mission_history/mission_history_window.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "archive/archive.h"
#include "decoding/channel_table.h"
#include "decoding/date_time.h"
#include "mission_history/mission_history_plot.h"
#include "output/atomic_file_qt.h"
#include "output/chart_file.h"
#include "output/history_chart.h"

namespace tq3 {

namespace {
// Copies exactly text.size() bytes, so the view needs no terminating null; each byte becomes one
// Latin-1 character.
QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// "Raw SP1" ... "Raw SP4" -> "Raw SP1–4": the last name without what it shares with the first.
QString groupCaption(const std::vector<int>& group) {
    // The group must not be empty. If both names are equal, common reaches the whole name and the
    // caption ends in a bare dash, as in "Raw SP1–".
    const std::string_view first = channelInfo(group.front()).name;
    const std::string_view last = channelInfo(group.back()).name;
    std::size_t common = 0;
    while (common < first.size() && common < last.size() && first[common] == last[common])
        ++common;
    return latin1(first) + QChar(0x2013) + latin1(last.substr(common));
}

// Stays kNoInstant when no history has a record span; followArchive compares the values before and
// after a reload to tell whether the mission grew.
std::int64_t newestInstant(const std::vector<ChannelHistory>& histories) {
    std::int64_t newest = kNoInstant;
    for (const auto& h : histories)
        if (const auto span = recordSpan(h)) newest = std::max(newest, span->toMs);
    return newest;
}
} // namespace

// buildWindow runs first, so m_plot, the lists and the status label exist before the timer, the
// pass reader or a prediction can use them.
MissionHistoryWindow::MissionHistoryWindow(std::unique_ptr<ArchiveReader> archive,
                                           std::string location, MissionHistoryOptions options,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window), m_archive(std::move(archive)), m_options(std::move(options)) {
    setWindowTitle("TQ-3 mission history");
    buildWindow();
    m_poll = new QTimer(this);
    m_poll->setInterval(m_options.pollMs);
    // A reload of long histories takes a while: it never takes more than a fifth of the time.
    connect(m_poll, &QTimer::timeout, this, [this] {
        followPasses();
        // Predictions reach a day ahead: made again hourly. A predicted pass that ended since
        // the list was made joins it, missed or heard.
        constexpr std::int64_t kHourMs = 3600 * 1000;
        const std::int64_t now = nowMs();
        if (m_options.forecast && !m_predicting && now - m_predictedAtMs >= kHourMs)
            requestPredictions();
        // Counts predictions whose LOS has passed; when the count differs from the one the rows
        // were built with, the rows are rebuilt so the newly ended pass is listed.
        const auto ended = static_cast<std::size_t>(std::ranges::count_if(
            m_predicted, [now](const PredictedPass& pass) { return pass.losMs <= now; }));
        if (ended != m_endedPredictions) showPassRows();
        // Example: a load that took 500 ms allows the next one no sooner than 2000 ms later, so at
        // most a fifth of the time is spent loading.
        if (m_sinceLoad.elapsed() >= 4 * m_loadCostMs) followArchive();
    });
    m_sinceLoad.start();
    m_sincePasses.start();
    m_poll->start();
    // Taken here so the first poll reloads only if the archive changed after the histories were
    // read.
    m_mark = m_archive->changeMark();
    // Readings come on the reader's thread; this window takes them on its own. One still on
    // its way when the window goes is dropped with the window's pending events.
    m_passReader = std::make_unique<PassReader>(
        std::move(location), m_options.passGapMs, [this](PassReading reading) {
            QMetaObject::invokeMethod(
                this,
                [this, reading = std::move(reading)]() mutable { showPasses(std::move(reading)); },
                Qt::QueuedConnection);
        });
    // The first reading starts at once rather than waiting for a poll; followPasses asks again
    // only when the mark moves.
    requestPasses();
    if (m_options.forecast) requestPredictions();
    showStatus();
}

// Order matters: the reader goes first, then the prediction thread is joined by assigning an empty
// jthread, so neither runs on into a destroyed window.
MissionHistoryWindow::~MissionHistoryWindow() {
    m_passReader.reset(); // stops a reading under way: nothing reports to a window half gone
    m_forecastThread = {};
}

std::int64_t MissionHistoryWindow::nowMs() const {
    // An injected clock takes the place of the system clock whenever the options supply one;
    // everything else asks nowMs, not the clock.
    if (m_options.nowMs) return m_options.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only called with m_options.forecast set, since it is dereferenced. Assigning the new jthread
// joins a previous one first; the poll asks only while m_predicting is false.
void MissionHistoryWindow::requestPredictions() {
    m_predicting = true;
    m_predictedAtMs = nowMs();
    // A month of passes takes tens of milliseconds: not on the window's thread.
    constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
    m_forecastThread = std::jthread([this, place = *m_options.forecast, at = m_predictedAtMs] {
        // Predicts from the request's instant to a day past it; the result is posted back to the
        // window's thread with that instant as its stamp.
        ForecastReading reading = predictTrustedPasses(place, at + kDayMs);
        QMetaObject::invokeMethod(
            this,
            [this, reading = std::move(reading), at]() mutable {
                showPredictions(std::move(reading), at);
            },
            Qt::QueuedConnection);
    });
}

void MissionHistoryWindow::showPredictions(ForecastReading reading, std::int64_t computedAtMs) {
    // m_predicting stays true here, since the later computation is still under way.
    if (computedAtMs != m_predictedAtMs) return; // overtaken by a later computation
    m_predicting = false;
    m_predicted = std::move(reading.passes);
    m_forecastProblem = QString::fromStdString(reading.problem);
    m_plot->setPredictedPasses(&m_predicted);
    showPassRows();
    showStatus();
}

// Builds every widget and wires the plot's callbacks; the constructor needs it done before
// anything else.
void MissionHistoryWindow::buildWindow() {
    // Left: the channel picker, groups above the two payload tabs. Right: presets and
    // exports, the chart, the readout under the pointer, the status line.
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    layout->addLayout(left);
    layout->addLayout(right, 1);
    left->addWidget(new QLabel("Groups of the main chart:", this));
    auto* groups = new QGridLayout;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const auto group = channelGroup(channel);
        // Only the first channel of a group makes a button, so each group gets exactly one.
        if (!group || group->front() != channel) continue;
        auto* button = new QPushButton(groupCaption(*group), this);
        QStringList names;
        for (const int c : *group)
            names << latin1(channelInfo(c).name);
        button->setToolTip(QString("Replaces the charted channels with %1.\n"
                                   "Ctrl+click adds them to the charted channels instead.")
                               .arg(names.join(", ")));
        connect(button, &QPushButton::clicked, this, [this, g = *group] {
            // A plain click replaces the charted channels; a Ctrl+click appends the group's
            // channels missing from them, keeping the current ones first and in order.
            if (!(QGuiApplication::keyboardModifiers() & Qt::ControlModifier)) {
                setChannels(g);
                return;
            }
            std::vector<int> added = channels();
            for (const int c : g)
                if (std::ranges::find(added, c) == added.end()) added.push_back(c);
            setChannels(added);
        });
        // Two buttons per grid row: button n goes to row n/2, column n%2, so the fifth (n = 4)
        // sits at row 2, column 0.
        groups->addWidget(button, static_cast<int>(m_groupButtons.size()) / 2,
                          static_cast<int>(m_groupButtons.size()) % 2);
        m_groupButtons.push_back(button);
    }
    left->addLayout(groups);

    m_tabs = new QTabWidget(this);
    // Frame type 1 fills the first tab and type 2 the second; a channel of any other frame type
    // appears in neither list.
    for (int type = 1; type <= 2; ++type) {
        auto* list = new QListWidget;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            if (channelFrameType(channel) != type) continue;
            const ChannelInfo& info = channelInfo(channel);
            auto* item = new QListWidgetItem(
                info.unit.empty() ? latin1(info.name)
                                  : QString("%1 [%2]").arg(latin1(info.name), latin1(info.unit)),
                list);
            // The channel number travels in UserRole; setChannels and onPickerChanged read it back
            // to match items with channels.
            item->setData(Qt::UserRole, channel);
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
        }
        // itemChanged also fires for the check states setChannels sets; m_updatingPicker turns
        // those into no-ops so one change loads once.
        connect(list, &QListWidget::itemChanged, this, [this] { onPickerChanged(); });
        m_lists[static_cast<std::size_t>(type - 1)] = list;
        m_tabs->addTab(list, type == 1 ? "Payload 1" : "Payload 2");
    }
    m_tabs->setFixedWidth(230);
    left->addWidget(m_tabs, 2);

    auto* buttons = new QHBoxLayout;
    const char* const presetNames[] = {"Last pass", "Day", "Week", "All"};
    for (int p = 0; p < 4; ++p) {
        auto* button = new QPushButton(presetNames[p], this);
        // p is cast to RangePreset, so the button at index p shows the preset whose value is p.
        connect(button, &QPushButton::clicked, this,
                [this, p] { showPreset(static_cast<RangePreset>(p)); });
        buttons->addWidget(button);
        m_presetButtons[static_cast<std::size_t>(p)] = button;
    }
    buttons->addStretch();
    right->addLayout(buttons);

    m_plot = new MissionHistoryPlot(this);
    m_plot->setMinimumSize(300, 300);
    m_plot->onShowAll = [this] { showPreset(RangePreset::All); };
    right->addWidget(m_plot, 1);
    // The readout has room for its two lines from the start: a hover never moves the chart.
    m_readout = new QLabel(this);
    // Two text lines and four pixels of room, matching the one- or two-line readouts the plot
    // sends.
    m_readout->setFixedHeight(2 * fontMetrics().lineSpacing() + 4);
    m_readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_readout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_plot->onReadout = [this](const QString& text) { m_readout->setText(text); };
    right->addWidget(m_readout);
    // The status line beside the exports, so every button keeps its width in a narrow window.
    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bottom->addWidget(m_status, 1);
    m_exportCsv = new QPushButton("Export CSV…", this);
    m_exportCsv->setToolTip("Writes the records in the visible time range as CSV");
    connect(m_exportCsv, &QPushButton::clicked, this, [this] { askAndExport(false); });
    m_exportImage = new QPushButton("Export chart…", this);
    m_exportImage->setToolTip("Writes the chart as PNG or PDF, titled with its channels and "
                              "time range");
    connect(m_exportImage, &QPushButton::clicked, this, [this] { askAndExport(true); });
    bottom->addWidget(m_exportCsv);
    bottom->addWidget(m_exportImage);
    right->addLayout(bottom);
    m_plot->onRedrawn = [this] { showStatus(); };
    // Looks up the history's channel and the thresholds of the latest pass reading to name the
    // limit a record is beyond.
    m_plot->recordNote = [this](std::size_t k, const ChannelSample& record) {
        return limitNote(m_histories.at(k).channel, record, m_options.limits, m_thresholds);
    };
    // Long histories hold what the chart shows of them: rows where few, else buckets.
    m_plot->prepare = [this](TimeRange range, int columns) {
        for (ChannelHistory& history : m_histories) {
            std::string error;
            if (!fetchRange(*m_archive, history, range, columns, error, m_options.rowsHeld))
                m_error = QString::fromStdString(error);
        }
    };
    // Reads the raw rows of the column's span, so the readout names an actual record rather than a
    // bucket; stable_sort keeps rows with equal instants in archive order before extremeRecord
    // picks one.
    m_plot->columnRecord = [this](std::size_t k, const EnvelopeColumn& column,
                                  bool highest) -> std::optional<ChannelSample> {
        std::vector<ChannelSample> rows;
        std::string error;
        if (!m_archive->readChannel(m_histories.at(k).channel, column.firstMs, column.lastMs, rows,
                                    error)) {
            // Written straight to the status line, since this runs while a readout is being made,
            // not through showStatus.
            m_status->setText("The archive could not be read: " + QString::fromStdString(error));
            return std::nullopt;
        }
        std::ranges::stable_sort(rows, {}, &ChannelSample::instantMs);
        return extremeRecord(rows, highest);
    };
    m_plot->limitMarks = [this](std::size_t k, const VisibleSeries& series, TimeRange range) {
        return beyondLimits(m_histories.at(k), series, range, m_options.limits, m_thresholds);
    };

    // Beside the chart, under the picker: the mission's passes, newest first; choosing one
    // shows it whole. They depend on the archive alone: listed whether or not a channel is.
    left->addWidget(new QLabel("Passes (UTC), newest first:", this));
    m_passList = new QListWidget(this);
    m_passList->setFixedWidth(230);
    m_passList->setToolTip("Choose a pass to show it whole");
    m_passList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_passList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
        // The list runs newest first and m_rows oldest first, so row r maps to m_rows[size - 1 -
        // r]: with ten rows, row 0 is m_rows[9].
        const PassRow& chosen = m_rows[m_rows.size() - 1 - static_cast<std::size_t>(row)];
        if (chosen.heard) {
            showPass(static_cast<int>(*chosen.heard));
            return;
        }
        // A missed pass: the stretch the element set gave it.
        Pass predicted;
        // A missed pass gets a Pass built from its predicted AOS and LOS so passRange can frame it
        // like a heard one; m_ranged and a cleared preset keep followArchive from resetting the
        // view.
        predicted.startMs = chosen.predicted->aosMs;
        predicted.endMs = chosen.predicted->losMs;
        m_ranged = true;
        m_preset.reset();
        m_plot->setRange(passRange(predicted));
    });
    left->addWidget(m_passList, 1);
    resize(1100, 650);
}

// The picker is checked to match under the guard, then the channels load in the order given, which
// becomes the charted order.
void MissionHistoryWindow::setChannels(const std::vector<int>& channels) {
    m_updatingPicker = true;
    for (QListWidget* list : m_lists)
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const bool picked =
                std::ranges::find(channels, item->data(Qt::UserRole).toInt()) != channels.end();
            item->setCheckState(picked ? Qt::Checked : Qt::Unchecked);
        }
    m_updatingPicker = false;
    load(channels);
}

std::vector<int> MissionHistoryWindow::channels() const {
    std::vector<int> channels;
    for (const auto& h : m_histories)
        channels.push_back(h.channel);
    return channels;
}

void MissionHistoryWindow::onPickerChanged() {
    if (m_updatingPicker) return;
    // Channels keep the order they were picked in; new ones go last.
    std::vector<int> checked;
    for (QListWidget* list : m_lists)
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->checkState() == Qt::Checked)
                checked.push_back(list->item(row)->data(Qt::UserRole).toInt());
    std::vector<int> ordered;
    for (const int c : channels())
        if (std::ranges::find(checked, c) != checked.end()) ordered.push_back(c);
    for (const int c : checked)
        if (std::ranges::find(ordered, c) == ordered.end()) ordered.push_back(c);
    load(ordered);
}

// Histories already held are moved out of m_histories and kept; only channels not held are read.
// The change mark is taken before reading, so a change during the read is seen at the next poll.
void MissionHistoryWindow::load(const std::vector<int>& channels) {
    QElapsedTimer cost;
    cost.start();
    std::vector<ChannelHistory> loaded;
    loaded.reserve(channels.size());
    m_error.clear();
    m_mark = m_archive->changeMark();
    for (const int channel : channels) {
        const auto kept = std::ranges::find(m_histories, channel, &ChannelHistory::channel);
        if (kept != m_histories.end()) {
            loaded.push_back(std::move(*kept));
            continue;
        }
        ChannelHistory& history = loaded.emplace_back();
        std::string error;
        if (!loadChannelHistory(*m_archive, channel, history, error, m_options.rowsHeld))
            m_error = QString::fromStdString(error);
    }
    m_histories = std::move(loaded);
    // This cost and the restarted timer set when the poll may reload again.
    m_loadCostMs = cost.elapsed();
    m_sinceLoad.start();
    m_plot->setHistories(&m_histories);
    showLimitLines();
    // Until the user picks a range the whole mission is shown; afterwards the same range is set
    // again so the series are redrawn for the new histories.
    if (!m_ranged && presetRange(RangePreset::All, m_histories))
        showPreset(RangePreset::All);
    else
        m_plot->setRange(m_plot->range());
    showStatus();
}

void MissionHistoryWindow::followPasses() {
    // Throttled like the archive reload: no new request while one runs or before four times the
    // last reading's cost has passed.
    if (m_readingPasses || m_sincePasses.elapsed() < 4 * m_passesCostMs) return;
    if (m_archive->changeMark() != m_passesMark) requestPasses();
}

void MissionHistoryWindow::requestPasses() {
    m_readingPasses = true;
    // A failure stays said while the reading is tried again.
    if (m_passes.empty() && m_passError.isEmpty()) showPassPlaceholder("Computing passes…");
    m_passReader->request();
}

void MissionHistoryWindow::showPasses(PassReading reading) {
    // Generations only grow, so an older answer arriving late never replaces a newer one.
    if (reading.generation <= m_passesShown) return; // an answer overtaken by a later one
    m_passesShown = reading.generation;
    m_readingPasses = false;
    m_sincePasses.start();
    m_passesCostMs = reading.costMs;
    // A failed reading is tried again once the archive changes, not at every poll.
    m_passesMark = reading.mark;
    m_passError = QString::fromStdString(reading.error);
    m_passes = std::move(reading.passes);
    m_thresholds = std::move(reading.thresholds);
    showPassRows();
    m_plot->setPasses(&m_passes);
    showLimitLines();
    showStatus();
}

void MissionHistoryWindow::showPassRows() {
    // The pass chosen in the list stays chosen, and the pass at the top of a list scrolled
    // down stays at the top, while newer passes are added above them. A row is known by its
    // start and whether it was heard.
    using RowKey = std::pair<std::int64_t, bool>;
    // A row is keyed by start and missed flag because a heard and a missed pass can share a start;
    // positions shift as rows are added.
    const auto keyAtRow = [this](int row) -> std::optional<RowKey> {
        if (row < 0 || row >= static_cast<int>(m_rows.size())) return std::nullopt;
        const PassRow& at = m_rows[m_rows.size() - 1 - static_cast<std::size_t>(row)];
        return RowKey{at.startMs, at.missed()};
    };
    const std::optional<RowKey> chosen = keyAtRow(m_passList->currentRow());
    const QListWidgetItem* top = m_passList->itemAt(0, 0);
    const int topRow = top ? m_passList->row(top) : -1;
    // Only a list scrolled away from its first row is pinned; at row 0 nothing is restored, so
    // newly added passes show at the top.
    const std::optional<RowKey> topKey = topRow > 0 ? keyAtRow(topRow) : std::nullopt;
    const std::int64_t now = nowMs();
    m_rows = tq3::passRows(m_passes, m_predicted, now);
    m_endedPredictions = static_cast<std::size_t>(std::ranges::count_if(
        m_predicted, [now](const PredictedPass& pass) { return pass.losMs <= now; }));
    // The blocker lives to the end of the function, so the restored current row below does not
    // reach the currentRowChanged handler and change the chart's range.
    const QSignalBlocker quiet(m_passList);
    m_passList->clear();
    const auto clockText = [](std::int64_t ms) {
        // Keeps the eight characters from index 11 of millisecondTimeText's text for the tip's AOS
        // and LOS.
        return QString::fromStdString(millisecondTimeText(ms).substr(11, 8));
    };
    for (auto row = m_rows.rbegin(); row != m_rows.rend(); ++row) {
        auto* item =
            new QListWidgetItem(QString::fromStdString(passRowCaption(*row, m_passes)), m_passList);
        QString tip;
        if (row->heard) {
            QStringList sources;
            for (const auto& source : m_passes[*row->heard].sources)
                sources << QString::fromStdString(source);
            tip = "Heard by " + sources.join(", ");
        } else {
            // Nothing heard where the element set puts a pass: shown apart from the heard.
            item->setForeground(QColor(170, 60, 20));
            QFont font = item->font();
            font.setItalic(true);
            item->setFont(font);
            tip = "Predicted, nothing heard";
        }
        if (row->predicted)
            tip += QString("\nPredicted AOS %1, LOS %2 UTC, highest elevation %3%4")
                       .arg(clockText(row->predicted->aosMs), clockText(row->predicted->losMs))
                       .arg(row->predicted->maxElevationDeg, 0, 'f', 1)
                       .arg(QChar(0x00B0));
        item->setToolTip(tip);
    }
    const auto rowOf = [this](const RowKey& key) {
        const auto at = std::ranges::find_if(m_rows, [&key](const PassRow& row) {
            return row.startMs == key.first && row.missed() == key.second;
        });
        // Turns the index in m_rows back into a list row: the i-th of n rows is row n - 1 - i.
        return at == m_rows.end() ? -1 : static_cast<int>(m_rows.end() - at) - 1;
    };
    if (chosen && rowOf(*chosen) >= 0) m_passList->setCurrentRow(rowOf(*chosen));
    if (topKey && rowOf(*topKey) >= 0)
        m_passList->scrollToItem(m_passList->item(rowOf(*topKey)),
                                 QAbstractItemView::PositionAtTop);
    // The placeholder replaces the rows just built. A read error wins; with no passes, a finished
    // reading (m_passesShown > 0) says none exist, otherwise the first reading is still running.
    if (!m_passError.isEmpty())
        showPassPlaceholder("The passes could not be read", m_passError);
    else if (m_passes.empty() && m_passesShown > 0)
        showPassPlaceholder("No passes: no frame with a reception time yet");
    else if (m_passes.empty())
        showPassPlaceholder("Computing passes…");
}

void MissionHistoryWindow::showPassPlaceholder(const QString& text, const QString& tip) {
    const QSignalBlocker quiet(m_passList);
    m_passList->clear();
    auto* item = new QListWidgetItem(text, m_passList);
    item->setFlags(Qt::NoItemFlags);
    item->setToolTip(tip);
    QFont font = item->font();
    font.setItalic(true);
    item->setFont(font);
}

// With no record in any history there is no mission span, and the empty vector removes every limit
// line.
void MissionHistoryWindow::showLimitLines() {
    // Over the whole mission and a day beyond it: panning never runs off a line's end.
    const auto mission = presetRange(RangePreset::All, m_histories);
    std::vector<std::vector<LimitLine>> lines;
    if (mission) {
        constexpr std::int64_t kDay = 24 * 3600 * 1000;
        const TimeRange range{mission->fromMs - kDay, mission->toMs + kDay};
        for (const ChannelHistory& history : m_histories)
            lines.push_back(limitLines(history.channel, m_options.limits, m_thresholds, range));
    }
    m_plot->setLimitLines(std::move(lines));
}

void MissionHistoryWindow::showPass(int index) {
    if (index < 0 || index >= static_cast<int>(m_passes.size())) return;
    m_ranged = true;
    m_preset.reset();
    m_plot->setRange(passRange(m_passes[static_cast<std::size_t>(index)]));
    const auto at =
        std::ranges::find(m_rows, std::optional(static_cast<std::size_t>(index)), &PassRow::heard);
    const int row = at == m_rows.end() ? -1 : static_cast<int>(m_rows.end() - at) - 1;
    if (row >= 0 && m_passList->currentRow() != row) {
        const QSignalBlocker quiet(m_passList);
        m_passList->setCurrentRow(row);
    }
}

// Does nothing when the histories give the preset no range. m_presetRange stores the range the
// plot actually took, since the plot widens short ones to a second, so followArchive can tell
// whether the view still equals the preset.
void MissionHistoryWindow::showPreset(RangePreset preset) {
    const auto range = presetRange(preset, m_histories);
    if (!range) return;
    m_ranged = true;
    m_plot->setRange(*range);
    m_preset = preset;
    m_presetRange = m_plot->range();
    // The chart no longer shows the pass chosen in the list: it is chosen no more.
    const QSignalBlocker quiet(m_passList);
    m_passList->setCurrentRow(-1);
    m_passList->clearSelection();
}

// Returns false and does nothing while the archive's change mark is unchanged. Clearing the
// histories first makes load read every channel again rather than keep them.
bool MissionHistoryWindow::followArchive() {
    const std::int64_t mark = m_archive->changeMark();
    if (mark == m_mark) return false;
    const auto before = presetRange(RangePreset::All, m_histories);
    const std::int64_t newestBefore = newestInstant(m_histories);
    const TimeRange shown = m_plot->range();
    const std::optional<QPoint> pointer = m_plot->pointer();
    std::vector<int> charted = channels();
    m_histories.clear();
    load(charted);
    // load took a fresh mark; it is set back to the one read above, so a change landing during the
    // reload still differs next time.
    m_mark = mark;
    // A preset left as it was shows its stretch of the new mission (the last pass as it grows);
    // a view that reached the newest record keeps following it: the whole mission stays
    // whole, a shorter range moves along.
    const std::int64_t newest = newestInstant(m_histories);
    // Example: the newest record moves from 10:00 to 10:05 and the view 09:00–10:00 starts after
    // the mission's start and is no preset: it becomes 09:05–10:05.
    if (before && newest > newestBefore && shown.toMs >= newestBefore) {
        if (m_preset && shown == m_presetRange)
            showPreset(*m_preset);
        else if (shown.fromMs <= before->fromMs)
            showPreset(RangePreset::All);
        else
            m_plot->setRange(
                {shown.fromMs + (newest - newestBefore), shown.toMs + (newest - newestBefore)});
    }
    // The pointer still names what lies under it in the grown mission.
    if (pointer) m_plot->showReadoutAt(*pointer);
    return true;
}

// One message at a time: an archive error hides a pass error, which hides the counts.
void MissionHistoryWindow::showStatus() {
    if (!m_error.isEmpty()) {
        m_status->setText("The archive could not be read: " + m_error);
        return;
    }
    if (!m_passError.isEmpty()) {
        m_status->setText("The passes could not be read: " + m_passError);
        return;
    }
    std::size_t records = 0;
    int untimed = 0;
    for (const auto& h : m_histories) {
        records += static_cast<std::size_t>(recordTotal(h));
        untimed += h.withoutInstant;
    }
    int inView = 0;
    for (const VisibleSeries& series : m_plot->visible())
        inView += series.recordCount;
    QString text = m_histories.empty()
                       ? QString("Choose channels on the left to chart their history.")
                       : QString("%1 records charted, %2 in view").arg(records).arg(inView);
    if (untimed > 0) text += QString("; %1 without a reception time are not shown").arg(untimed);
    if (!m_forecastProblem.isEmpty()) text += "; no predicted passes: " + m_forecastProblem;
    m_status->setText(text);
}

// Returns the error text, empty on success, and reports the outcome on the status line as well.
QString MissionHistoryWindow::exportCsv(const QString& path) {
    // An export writes every record of the range: read from the rows, never the buckets.
    std::vector<ChannelHistory> rows;
    std::string readError;
    QString error;
    // Rows of every charted history within the visible range, so the CSV holds every record
    // however the chart was drawn.
    if (!rowsInRange(*m_archive, m_histories, m_plot->range(), rows, readError)) {
        error = "the archive could not be read: " + QString::fromStdString(readError);
    } else {
        const std::string text = visibleCsvText(rows, m_plot->range());
        error =
            writeFileAtomically(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }
    m_status->setText(error.isEmpty() ? path + " written"
                                      : path + " could not be written: " + error);
    return error;
}

QString MissionHistoryWindow::exportImage(const QString& path) {
    // The format comes from the path's suffix; any other suffix writes nothing and returns the
    // message below.
    const std::optional<ChartFileFormat> format = chartFileFormatOf(path);
    const QString title = QString::fromStdString(chartTitle(channels(), exportRange()));
    const QString error =
        format ? writeChartFile(*m_plot->plot(), m_plot->size(), path, *format, 1.0, title)
               : QString("the name must end in .png or .pdf");
    m_status->setText(error.isEmpty() ? path + " written"
                                      : path + " could not be written: " + error);
    return error;
}

QString MissionHistoryWindow::proposedExportName(const QString& suffix) const {
    return QString::fromStdString(exportBaseName(channels(), exportRange())) + "." + suffix;
}

// The stretch of records held inside the visible range, falling back to the visible range when
// reading fails or nothing lies in it; titles and proposed names use it.
TimeRange MissionHistoryWindow::exportRange() const {
    std::optional<TimeRange> held;
    std::string error;
    if (!dataRange(*m_archive, m_histories, m_plot->range(), held, error)) return m_plot->range();
    return held.value_or(m_plot->range());
}

MissionHistoryWindow* openMissionHistoryWindow(QWidget* parent, const QString& location,
                                               MissionHistoryOptions options) {
    // Stays the message when no location is set; openArchive replaces it when opening fails.
    std::string error = "no archive is configured";
    std::unique_ptr<ArchiveReader> archive;
    // Read-only: the view never creates, converts or changes an archive.
    if (!location.isEmpty()) archive = openArchive(location.toStdString(), error, ArchiveUse::read);
    // The warning opens without blocking and deletes itself when closed; the caller gets nullptr
    // and no window.
    if (!archive) {
        auto* box = new QMessageBox(QMessageBox::Warning, "History",
                                    "The mission archive could not be opened: " +
                                        QString::fromStdString(error),
                                    QMessageBox::Ok, parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return nullptr;
    }
    auto* window = new MissionHistoryWindow(std::move(archive), location.toStdString(),
                                            std::move(options), parent);
    // The window deletes itself when closed, so the caller must not keep the pointer past that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void MissionHistoryWindow::askAndExport(bool image) {
    const QString filter = image ? "PNG image (*.png);;PDF document (*.pdf)" : "CSV file (*.csv)";
    const QString proposed = proposedExportName(image ? "png" : "csv");
    // An askSavePath in the options replaces the file dialog; the dialog starts in the folder of
    // the previous export.
    const QString path =
        m_options.askSavePath
            ? m_options.askSavePath(this, proposed, filter)
            : QFileDialog::getSaveFileName(
                  this, image ? "Export chart" : "Export CSV",
                  m_exportFolder.isEmpty() ? proposed : QDir(m_exportFolder).filePath(proposed),
                  filter);
    // An empty path means the choice was cancelled; nothing is written and the remembered folder
    // stays.
    if (path.isEmpty()) return;
    m_exportFolder = QFileInfo(path).absolutePath();
    if (image)
        exportImage(path);
    else
        exportCsv(path);
}

} // namespace tq3
