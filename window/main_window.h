#pragma once
// The main window: connection line, channel panel and ASCII log, time labels, chart frame,
// status line and record browser.

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "decoding/frame_decoder.h"
#include "output/history_chart.h"
#include "sources/live_client.h"
#include "sources/source_sink.h"
#include "sources/utc_clock.h"
#include "window/file_chooser.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTabBar;
class QTimer;
class QDragEnterEvent;
class QDropEvent;
class QStackedWidget;

namespace tq3 {

class AboutBox;
class ArchiveFeed;
class LiveClient;
class ChartView;
class KeyStateTracker;
class ExportGuard;

struct WindowOptions {
    QString applicationDirectory;         // where conf.ini is read; empty: the executable's
    std::shared_ptr<FileChooser> chooser; // empty: the platform dialog
    // Shows a message box; empty: an information box. Tests answer it themselves.
    std::function<void(const QString& text)> showMessage;
    std::shared_ptr<UtcClock> clock; // empty: the system clock
    // Where the folder used last is kept; empty: the user's settings of the program.
    QString settingsFile;
    int firstReconnectDelayMs = 1000; // TCP_RECONNECT's first wait; it doubles up to 30 s
};

// The wait before the next connection attempt: doubled, at most 30 s.
int nextReconnectDelay(int delayMs);

class MainWindow : public QMainWindow {
public:
    static constexpr int kClientWidth = 737;  // 11055 twips
    static constexpr int kClientHeight = 753; // 11295 twips

    explicit MainWindow(WindowOptions options = {});
    ~MainWindow() override;

    // Commands of the menus and controls.
    void openKissFiles();
    void openSatnogsFiles();
    // Reads files named on the command line or dropped on the window, in List3's order: a name
    // ending in ".csv" (any case) as a SatNOGS export, anything else as a KISS capture. The
    // files are never rewritten.
    void openFiles(const QStringList& paths);
    void showAbout();
    void option1Click(int index);
    void hScroll1Change();
    void showRecord(int n);
    void setChannelCaptions();
    // The history of one channel, then record 1 (nothing for an empty store).
    void drawChannelChart(int channel);
    // The group's channels as series over the selected channel's store, then record 1.
    void drawGroupChart(const std::vector<int>& channels);
    void check1Click();
    void writeCsvFile();
    void writeTlmFile();
    void command1Click();
    void check5Click();
    // The connection state's text; colours the lamp.
    QString winsockState();
    void timer1Tick();

    // The program-wide state and the controls, for the other parts and for tests.
    TelemetryState& state() { return m_state; }
    // Where the frame sources report to this window.
    SourceSink& sourceSink();
    QRadioButton* option1(int channel) const { return m_option1.at(channel); }
    QLineEdit* text1(int channel) const { return m_text1.at(channel); }
    QLabel* label1(int channel) const { return m_label1.at(channel); }
    QPlainTextEdit* asciiLog() const { return m_asciiLog; }
    QLineEdit* statusLine() const { return m_statusLine; }
    QLineEdit* recordCounter() const { return m_recordCounter; }
    QScrollBar* hScroll1() const { return m_hScroll1; }
    QLabel* label2() const { return m_label2; }
    QLabel* label3() const { return m_label3; }
    QLabel* label4() const { return m_label4; }
    QLabel* linkLabel() const { return m_linkLabel; }
    QFrame* shape10() const { return m_shape10; }
    QGroupBox* frame1() const { return m_frame1; }
    ChartView* chartView() const { return m_chartView; }
    const HistoryChart& historyChart() const { return m_historyChart; }
    QCheckBox* check1() const { return m_check1; }
    QCheckBox* check5() const { return m_check5; }
    QPushButton* command1() const { return m_command1; }
    QTabBar* tabBar() const { return m_tabBar; }
    QTimer* timer1() const { return m_timer1; }
    LiveClient* liveClient() const { return m_live; }
    const QStringList& list3() const { return m_list3; }
    AboutBox* aboutBox() const { return m_aboutBox; }
    int scrollMaximum() const { return m_scrollMaximum; }
    // The upper limit of the record browser (may be 0: an empty store).
    void setScrollMaximum(int maximum);
    QString tcpServer() const { return m_tcpServer; }
    int tcpPort() const { return m_tcpPort; } // 0: none configured
    // The wait before the next connection attempt, in ms; 0: none planned.
    int reconnectDelay() const { return m_reconnectTimer ? m_plannedDelayMs : 0; }
    // Where decoded frames are archived: a path or postgresql:// URL; empty when off (ARCHIVE=NO).
    QString archiveLocation() const { return m_archiveLocation; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Sink;
    friend class Sink;

    void buildWindow();
    void buildMenus();
    void buildChannelPanel(QWidget* payload1, QWidget* payload2);
    ChannelNames channelCaptions() const;
    // Chooses the captions' font so that each fits its place; gives each its tooltip.
    void fitChannelCaptions();
    void readConfiguration();
    void resetView();
    // Runs the open dialog and fills List3; false when nothing is to be read.
    bool chooseInputs(const QString& filter, bool readAgainOnCancel);
    void flushLog();
    void showMessage(const QString& text);
    void showError(const QString& text);
    // How the files of List3 are read: by the open command that chose them, or by their names.
    enum class OpenMode {
        KissFiles,    // KISS captures
        SatnogsFiles, // SatNOGS exports whose LF-only line ends are repaired in the file
        ByName,       // by inputKindOfPath; never rewritten (files dropped or named at start)
    };
    void readInputs(OpenMode mode);
    // Shows the pending log and lets pending window events run.
    void letEventsRun();
    // Reads an export's bytes as a file's, then refreshes the window.
    // Rewrites an LF-only export chosen in the SatNOGS dialog with CR LF; a failed rewrite is
    // noted and the file is read as it is. False when the file cannot be read at all.
    bool repairLineEndsOnDisk(const QString& path, QStringList& notes);
    // Ends an open: the summary at the end of the log, its short form in the status line.
    void reportOpen();
    // Keeps the position on the newest record, or on the same record, after a live arrival.
    void refreshAfterArrival();
    // The names the outputs must not take now.
    ExportGuard exportGuard() const;
    // Writes bytes whole to path; the status line says where, or why it failed.
    bool writeOutput(const std::string& path, const std::string& bytes);
    void setBusy(bool busy);
    void refreshAfterFile();
    // Moves the record browser by steps, or to its first (-1) or last (+1) record with ends.
    bool stepRecords(int steps);
    // After a lost or failed connection, with TCP_RECONNECT: plans the next attempt.
    void onLinkStateChanged(LinkState state);
    // Opens the mission archive that the file and live sinks feed.
    void openMissionArchive(const std::optional<std::string>& configured);

    WindowOptions m_options;
    QString m_applicationDirectory;
    QString m_tcpServer;
    int m_tcpPort = 0;
    std::optional<DecodeOutcome> m_pendingLink; // callsigns not yet shown
    TelemetryState m_state;
    std::unique_ptr<Sink> m_sink;                 // the window alone
    std::unique_ptr<Sink> m_fileSink, m_liveSink; // the window, and frames to the archive
    QString m_archiveLocation;
    std::unique_ptr<ArchiveFeed> m_archive;
    char m_decimalSeparator = '.';
    int m_scrollMaximum = 32767;
    bool m_busy = false;
    std::string m_pendingLog; // log text not yet shown (shown when events run)
    // The browser as last shown: position, and the selected store's count and dropped count.
    struct ShownRecord {
        int position = 0;
        int count = 0;
        std::int64_t dropped = 0;
    } m_shown;
    // What the files of one open gave, and what must be said about them.
    struct OpenSummary {
        int files = 0;
        InputSummary total;
        QStringList notes;                // files without telemetry, unreadable or unrepaired
        std::set<std::string> unreadable; // paths already said to be unreadable
    } m_open;

    std::array<QRadioButton*, kChannelCount> m_option1{};
    std::array<QLineEdit*, kChannelCount> m_text1{};
    std::array<QLabel*, kChannelCount> m_label1{};
    QCheckBox* m_check5 = nullptr;
    QFrame* m_shape10 = nullptr;
    QLabel* m_label2 = nullptr;
    QLabel* m_linkLabel = nullptr;
    QTabBar* m_tabBar = nullptr;
    QStackedWidget* m_tabPages = nullptr;
    QPlainTextEdit* m_asciiLog = nullptr;
    QLabel* m_label3 = nullptr;
    QLabel* m_label4 = nullptr;
    QGroupBox* m_frame1 = nullptr;
    ChartView* m_chartView = nullptr;
    HistoryChart m_historyChart;
    KeyStateTracker* m_keys = nullptr;
    QCheckBox* m_check1 = nullptr;
    QPushButton* m_command1 = nullptr;
    QLineEdit* m_statusLine = nullptr;
    QLineEdit* m_recordCounter = nullptr;
    QScrollBar* m_hScroll1 = nullptr;
    QStringList m_list3; // selected inputs, sorted ignoring case
    AboutBox* m_aboutBox = nullptr;
    QList<QAction*> m_openActions;
    QTimer* m_timer1 = nullptr;
    LiveClient* m_live = nullptr;
    bool m_autoconnect = false;         // TCP_AUTOCONNECT
    bool m_reconnect = false;           // TCP_RECONNECT
    QTimer* m_reconnectTimer = nullptr; // the next connection attempt
    int m_plannedDelayMs = 0;           // its wait
};

} // namespace tq3
