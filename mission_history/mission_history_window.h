#pragma once
// The mission history window: channel picker, time chart with presets, readout and exports.

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "archive/archive_reader.h"
#include "limits/channel_limits.h"
#include "mission_history/history_limits.h"
#include "mission_history/mission_history_model.h"
#include "mission_history/pass_forecast.h"
#include "mission_history/pass_reader.h"
#include "monitoring/passes.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTimer;

namespace tq3 {

class MissionHistoryPlot;

struct MissionHistoryOptions {
    // Asks where to save, proposing a file name; empty answer: cancelled. Empty function: the
    // platform dialog.
    std::function<QString(QWidget* parent, const QString& proposedName, const QString& filter)>
        askSavePath;
    int pollMs = 1000;                          // how often the archive is checked for new frames
    ChannelLimits limits;                       // drawn as lines, named in the readout
    std::int64_t passGapMs = kDefaultPassGapMs; // more between receptions: a new pass
    // Where the satellite's passes are predicted from (the station's place and element set);
    // none: no predicted passes are shaded or listed.
    std::optional<ForecastPlace> forecast;
    // The current UTC time, ms since 1970; empty: the system clock. A predicted pass that has
    // ended unheard by then is missed.
    std::function<std::int64_t()> nowMs;
    // A channel with more records is drawn from the archive's buckets, rows read for a range
    // only where it holds no more.
    std::int64_t rowsHeld = kHistoryRowsHeld;
};

class MissionHistoryWindow : public QWidget {
public:
    // Charts from archive, opened at location; the passes are read from location on a
    // connection and thread of their own, read-only, from the start and whenever the archive
    // changed.
    MissionHistoryWindow(std::unique_ptr<ArchiveReader> archive, std::string location,
                         MissionHistoryOptions options = {}, QWidget* parent = nullptr);
    ~MissionHistoryWindow() override;

    // Charts exactly these channels (0..88, in this order) and ticks them in the picker. The
    // first channels chosen show the whole mission; later choices keep the time range.
    void setChannels(const std::vector<int>& channels);
    std::vector<int> channels() const;
    void showPreset(RangePreset preset);
    // Reloads the charted channels when the archive has changed since the last look; true
    // when it had. Runs every pollMs, but no sooner than four load times after a load.
    bool followArchive();
    // Write what the chart shows: the visible range as CSV, the chart as PNG or PDF (by the
    // file name's suffix). Empty on success, else the reason; the status line says which.
    QString exportCsv(const QString& path);
    QString exportImage(const QString& path);
    // The file name a save dialog proposes: channels and time range, with the suffix.
    QString proposedExportName(const QString& suffix) const;

    // Shows pass `index` of passes() whole.
    void showPass(int index);
    // The mission's passes as last read, oldest first; the list beside the chart shows them
    // newest first. Empty until the first reading has come.
    const std::vector<Pass>& passes() const { return m_passes; }
    QListWidget* passList() const { return m_passList; }
    // The pass list's rows, oldest first (the list shows them newest first): the heard passes
    // and the predicted ones missed.
    const std::vector<PassRow>& passRows() const { return m_rows; }
    // The passes the element set predicts, as last computed; empty without a forecast.
    const std::vector<PredictedPass>& predictedPasses() const { return m_predicted; }
    // True while the predicted passes are being computed.
    bool predictingPasses() const { return m_predicting; }
    // True while the passes are being read.
    bool readingPasses() const { return m_readingPasses; }

    MissionHistoryPlot* plot() const { return m_plot; }
    const std::vector<ChannelHistory>& histories() const { return m_histories; }
    QTabWidget* channelTabs() const { return m_tabs; }
    QListWidget* channelList(int frameType) const { return m_lists.at(frameType - 1); }
    const std::vector<QPushButton*>& groupButtons() const { return m_groupButtons; }
    QPushButton* exportButton(bool image) const { return image ? m_exportImage : m_exportCsv; }
    QPushButton* presetButton(RangePreset preset) const {
        return m_presetButtons.at(static_cast<std::size_t>(preset));
    }
    QLabel* readout() const { return m_readout; }
    QLabel* statusLine() const { return m_status; }

private:
    // What an export of the view holds: from its first record to its last (the view's range
    // when it holds none), not the margins around them.
    TimeRange exportRange() const;
    void buildWindow();
    void onPickerChanged();
    // Loads the histories of the channels; says a failure in the status line.
    void load(const std::vector<int>& channels);
    void showStatus();
    // Asks for the passes and the satellite's thresholds again when the archive changed since
    // they were read, no reading runs and the last one ended four of its durations ago.
    void followPasses();
    void requestPasses();
    // Takes a reading of the passes and thresholds (on this window's thread).
    void showPasses(PassReading reading);
    // The pass list's one line while it holds no pass: why (grey, not selectable).
    void showPassPlaceholder(const QString& text, const QString& tip = {});
    // Lists the heard passes and the predicted ones missed, keeping the row chosen.
    void showPassRows();
    // Computes the predicted passes on a thread of their own; showPredictions takes them.
    void requestPredictions();
    void showPredictions(ForecastReading reading, std::int64_t computedAtMs);
    std::int64_t nowMs() const;
    void showLimitLines();
    void askAndExport(bool image);

    std::unique_ptr<ArchiveReader> m_archive;
    MissionHistoryOptions m_options;
    std::int64_t m_mark = 0; // the archive's change mark when last loaded
    QElapsedTimer m_sinceLoad;
    qint64 m_loadCostMs = 0; // how long the last load of the histories took
    std::vector<ChannelHistory> m_histories;
    bool m_ranged = false;               // a range has been chosen
    std::optional<RangePreset> m_preset; // the preset shown last, and the range it gave
    TimeRange m_presetRange;
    bool m_updatingPicker = false;
    QString m_error;

    MissionHistoryPlot* m_plot = nullptr;
    QTabWidget* m_tabs = nullptr;
    std::array<QListWidget*, 2> m_lists{};
    std::vector<QPushButton*> m_groupButtons;
    std::array<QPushButton*, 4> m_presetButtons{};
    QPushButton* m_exportCsv = nullptr;
    QPushButton* m_exportImage = nullptr;
    QString m_exportFolder; // where the last export went: the next dialog starts there
    QLabel* m_readout = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_poll = nullptr;
    std::vector<Pass> m_passes;
    ThresholdSteps m_thresholds;
    std::int64_t m_passesMark = -2;  // the change mark the passes were read at (-2: never)
    std::uint64_t m_passesShown = 0; // the generation of the reading shown
    bool m_readingPasses = false;    // a reading was asked for and has not come
    QElapsedTimer m_sincePasses;     // since the last reading came
    std::int64_t m_passesCostMs = 0; // how long it took
    QString m_passError;             // why the last reading failed, or empty
    QListWidget* m_passList = nullptr;
    std::vector<PassRow> m_rows;              // as passRows()
    std::vector<PredictedPass> m_predicted;   // as predictedPasses()
    std::size_t m_endedPredictions = 0;       // of them, those ended when the list was made
    QString m_forecastProblem;                // why none are predicted, or empty
    bool m_predicting = false;                // a computation runs
    std::int64_t m_predictedAtMs = 0;         // when the last one was asked for
    std::jthread m_forecastThread;            // the computation; joined before the window goes
    std::unique_ptr<PassReader> m_passReader; // last: gone first, before what it reports to
};

// Opens the archive at location in a new history window beside parent (closed with it); a
// location that cannot be opened is said in a message box instead.
MissionHistoryWindow* openMissionHistoryWindow(QWidget* parent, const QString& location,
                                               MissionHistoryOptions options = {});

} // namespace tq3
