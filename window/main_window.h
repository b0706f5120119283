#pragma once
// The main window: lays out its rooms and wires them — the live link (live_link_panel), the
// tab control (tab_control) with the channel panel (channel_panel) and the ASCII log
// (ascii_log), the chart frame (chart_frame), the bottom line (bottom_line) with the record
// browser (record_browser); the commands (input_opening, exports); where frames go
// (frame_routes); and applies conf.ini (configuration) and limits.ini (limit_watch).

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "decoding/frame_decoder.h"
#include "output/history_chart.h"
#include "sources/link_transport.h"
#include "sources/source_sink.h"
#include "sources/utc_clock.h"
#include "window/file_chooser.h"
#include "window/link_endpoint.h"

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

namespace tq3 {

class AboutBox;
class ArchiveFeed;
class FrameRoutes;
class AsciiLog;
class BottomLine;
class ChannelPanel;
class ChartFrame;
class LiveLinkPanel;
class ChartView;
class EventList;
class EventLog;
class Exports;
class InputOpening;
class KeyStateTracker;
class LimitWatch;
class NextPassLine;
class RecordBrowser;
class SampleOffer;
class TabControl;

struct WindowOptions {
    // Where a portable conf.ini is looked for first; empty: the executable's folder.
    QString applicationDirectory;
    std::shared_ptr<FileChooser> chooser; // empty: the platform dialog
    // Shows a message box; empty: an information box. Tests answer it themselves.
    std::function<void(const QString& text)> showMessage;
    std::shared_ptr<UtcClock> clock; // empty: the system clock
    // Where the folder used last is kept; empty: the user's settings of the program.
    QString settingsFile;
    int firstReconnectDelayMs = 1000; // TCP_RECONNECT's first wait; it doubles up to 30 s
    // Where the event list is kept; empty: events.log in the user's data folder.
    QString eventFile;
};

class MainWindow : public QMainWindow {
public:
    // The client area's own size; the window grows from it, never below it.
    static constexpr int kClientWidth = 737;  // 11055 twips
    static constexpr int kClientHeight = 753; // 11295 twips

    explicit MainWindow(WindowOptions options = {});
    ~MainWindow() override;

    // Commands of the menus and controls.
    void openKissFiles();
    void openSatnogsFiles();
    // Reads files named on the command line or dropped on the window, in reading order: a name
    // ending in ".csv" (any case) as a SatNOGS export, anything else as a KISS capture. The
    // files are never rewritten.
    void openFiles(const QStringList& paths);
    void showAbout();
    void selectChannel(int index);
    void showRecordAtPosition();
    void showRecord(int n);
    void setChannelCaptions();
    // The history of one channel, then the record the counter names (nothing for an empty
    // store).
    void drawChannelChart(int channel);
    // The group's channels as series over the selected channel's store, then the record the
    // counter names.
    void drawGroupChart(const std::vector<int>& channels);
    void barsBoxClicked();
    void writeCsvFile();
    void writeTlmFile();
    void takeScreenshot();

    // The program-wide state and the controls, for the other parts and for tests.
    TelemetryState& state() { return m_state; }
    // Where the frame sources report to this window.
    SourceSink& sourceSink();
    QRadioButton* channelButton(int channel) const;
    QLineEdit* valueBox(int channel) const;
    QLabel* unitLabel(int channel) const;
    QPlainTextEdit* asciiLog() const { return m_asciiLog; }
    QLineEdit* statusLine() const { return m_statusLine; }
    QLineEdit* recordCounter() const { return m_recordCounter; }
    QScrollBar* recordScrollBar() const { return m_recordScrollBar; }
    QLabel* linkStateLabel() const;
    QLabel* obcTimeLabel() const;
    QLabel* rxTimeLabel() const;
    // Which record (frame type, number, count) the time labels describe.
    QLabel* recordLabel() const;
    QLabel* linkLabel() const { return m_linkLabel; }
    QFrame* linkLamp() const;
    QGroupBox* chartBox() const;
    ChartView* chartView() const;
    const HistoryChart& historyChart() const;
    QCheckBox* barsBox() const;
    QCheckBox* linkBox() const;
    QPushButton* screenshotButton() const { return m_screenshotButton; }
    QTabBar* tabBar() const { return m_tabBar; }
    QTimer* stateTimer() const;
    // The station's events (link, alarms, files written, uploads, archive), kept across runs.
    EventLog& eventLog() const { return *m_eventLog; }
    EventList* eventList() const { return m_eventList; }
    // The live connection: the "TCP client" (or "Serial TNC") box, its lamp and state, the link.
    LiveLinkPanel* liveLink() const { return m_live; }
    // The satellite's next pass over the station, beside the status line.
    NextPassLine& nextPass() const { return *m_nextPass; }
    const QStringList& selectedInputs() const;
    AboutBox* aboutBox() const { return m_aboutBox; }
    // Where decoded frames are archived: a path or postgresql:// URL; empty when off (ARCHIVE=NO).
    QString archiveLocation() const;
    // The feed writing decoded frames to the archive on its own thread (drain() waits for it).
    ArchiveFeed* archiveFeed() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The frame type of what is shown: the payload tab's, or on the log the selected channel's.
    int shownFrameType() const;
    // Marks record n of the browsed store on the chart.
    void markChartRow(int n);
    void buildWindow();
    void buildMenus();
    // Lets the chart and the panel grow with the window; at its own size nothing moves.
    void layOutForGrowth(QWidget* client);
    void readConfiguration();
    // Reads limits.ini beside conf.ini; its faults go to the status line and the ASCII log.
    void readLimits();
    // A run of the alarm command: its lines in the ASCII log; one that failed also in the
    // status line and the events.
    void noteAlarmCommand(const std::vector<std::string>& lines, bool ok);
    void showMessage(const QString& text);
    void showError(const QString& text);
    // A file has been read: channel 0 selected, the browser refreshed.
    void refreshAfterFile();
    // Keeps the position on the newest record, or on the same record, after a live arrival.
    void refreshAfterArrival();

    WindowOptions m_options;
    QString m_applicationDirectory;
    LinkEndpoint m_link; // the live link conf.ini names
    TelemetryState m_state;
    std::unique_ptr<LimitWatch> m_limitWatch;
    std::unique_ptr<EventLog> m_eventLog;
    // The rooms, and the sinks the readers and the live link report to.
    std::unique_ptr<TabControl> m_tabs;
    std::unique_ptr<BottomLine> m_bottom;
    std::unique_ptr<ChannelPanel> m_panel;
    std::unique_ptr<AsciiLog> m_log;
    std::unique_ptr<ChartFrame> m_chart;
    std::unique_ptr<RecordBrowser> m_browser;
    std::unique_ptr<InputOpening> m_inputs;
    std::unique_ptr<Exports> m_exports;
    std::unique_ptr<FrameRoutes> m_routes; // the sinks, the archive and the uploads
    std::unique_ptr<SampleOffer> m_sampleOffer; // the empty window's sample capture
    std::unique_ptr<NextPassLine> m_nextPass;
    QString m_configurationFile;
    std::string m_captureDirectory;  // local path, ends without "/"
    std::filesystem::path m_samples; // the program's samples folder; empty: none found
    char m_decimalSeparator = '.';

    QLabel* m_linkLabel = nullptr;
    QTabBar* m_tabBar = nullptr;
    QPlainTextEdit* m_asciiLog = nullptr;
    KeyStateTracker* m_keys = nullptr;
    QPushButton* m_screenshotButton = nullptr;
    QLineEdit* m_statusLine = nullptr;
    QLineEdit* m_recordCounter = nullptr;
    QScrollBar* m_recordScrollBar = nullptr;
    AboutBox* m_aboutBox = nullptr;
    LiveLinkPanel* m_live = nullptr;
    EventList* m_eventList = nullptr;
};

} // namespace tq3
