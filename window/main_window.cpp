/*
 * Builds the decoder's main window and wires its parts together. First come the live link panel,
 * tab control, channel panel, chart frame and bottom line, then the objects that drive them: the
 * ASCII log, record browser, input opening, exports and frame routes. The constructor builds
 * widgets and menus and reads conf.ini and the limits.ini beside it. Only then does it set up the
 * live panel, whose endpoint, capture folder and clock come from that configuration. A channel
 * choice flows through `selectChannel` into the panel, browser and chart. Records opened from
 * files or received live come back through `refreshAfterFile` and `refreshAfterArrival`.
 */
#include "window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>

#include "archive/archive_feed.h"
#include "mission_history/mission_history_window.h"
#include "output/chart_view.h"
#include "places/user_places.h"
#include "station/configuration.h"
#include "window/about_box.h"
#include "window/ascii_log.h"
#include "window/bottom_line.h"
#include "window/channel_panel.h"
#include "window/chart_frame.h"
#include "window/event_list.h"
#include "window/event_log.h"
#include "window/exports.h"
#include "window/form_helpers.h"
#include "window/frame_routes.h"
#include "window/input_opening.h"
#include "window/key_state.h"
#include "window/limit_watch.h"
#include "window/live_link_panel.h"
#include "window/next_pass.h"
#include "window/record_browser.h"
#include "window/sample_offer.h"
#include "window/stretch_layout.h"
#include "window/tab_control.h"
#include "window/window_sink.h"

namespace tq3 {

namespace {
const QColor kWindowGrey(240, 240, 240);
} // namespace

MainWindow::MainWindow(WindowOptions options)
    : m_options(std::move(options)), m_limitWatch(std::make_unique<LimitWatch>()) {
    m_keys = new KeyStateTracker(this);
    // Defaults are filled before any part takes them: the event log, the next-pass line and the
    // live panel all read `m_options.clock`.
    if (!m_options.clock) m_options.clock = std::make_shared<SystemUtcClock>();
    if (!m_options.chooser) m_options.chooser = std::make_shared<DialogFileChooser>();
    m_applicationDirectory = m_options.applicationDirectory.isEmpty()
                                 ? QCoreApplication::applicationDirPath()
                                 : m_options.applicationDirectory;
    m_samples = samplesDirectory(executableDirectory());
    const QString eventFile =
        m_options.eventFile.isEmpty()
            ? QFile::decodeName(
                  (userDataDirectory(UserEnvironment::fromProcess()) / "events.log").c_str())
            : m_options.eventFile;
    m_eventLog = std::make_unique<EventLog>(eventFile, *m_options.clock);
    // The locale's decimal point is kept only when it is a single ASCII character; otherwise
    // `m_decimalSeparator` stays as it was.
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point[0].unicode() < 128)
        m_decimalSeparator = static_cast<char>(point[0].unicode());

    buildWindow();
    buildMenus();
    resize(minimumSizeHint()); // the client area at its own size
    m_panel->setChannelCaptions();
    m_panel->fitChannelCaptions();
    // Nothing is written beside the program: screenshots and captures go to the user's
    // folders unless conf.ini names others.
    const UserEnvironment user = UserEnvironment::fromProcess();
    // Appending an empty element leaves a trailing separator on the image directory.
    m_state.imageDirectory = (picturesDirectory(user) / "").string();
    m_captureDirectory = defaultCaptureDirectory(user).string();
    // `readConfiguration` must come before `readLimits`, which looks beside `m_configurationFile`.
    // Both precede `setUp`, which copies `m_link` and `m_captureDirectory` as they then stand.
    readConfiguration();
    readLimits();
    if (!m_eventLog->fault().isEmpty()) m_bottom->addStatus(m_eventLog->fault());
    // Live receptions are archived and shared under the link's name.
    m_live->setUp({m_state, m_routes->liveSink(), *m_options.clock, m_captureDirectory, m_link,
                   m_options.firstReconnectDelayMs, m_statusLine,
                   [this] {
                       // Each new live session empties the ASCII log and resets the limit alarms,
                       // seeding thresholds from the newest type-1 record held.
                       m_log->clear();
                       m_limitWatch->startLiveSession(m_state);
                   },
                   [this](EventKind kind, const QString& text) {
                       m_eventLog->add(kind, text);
                       // Only link events are also written to the ASCII log. The time is taken
                       // from the event just added, so both records show the same instant.
                       if (kind != EventKind::link) return;
                       // The link's drops and returns stay among the frames they cut.
                       const QString time =
                           m_eventLog->events().back().utc.toString("yyyy-MM-dd HH:mm:ss");
                       m_log->append(("LINK " + time + " " + text + "\r\n").toStdString());
                       m_log->flush();
                   }});
    setAcceptDrops(true);
    if (m_link.autoconnect) {
        // `setChecked` does not emit `clicked`, so the click handler is called directly to open
        // the link.
        linkBox()->setChecked(true);
        m_live->linkBoxClicked();
    }
}

QCheckBox* MainWindow::linkBox() const {
    return m_live->linkBox();
}
QFrame* MainWindow::linkLamp() const {
    return m_live->linkLamp();
}
QLabel* MainWindow::linkStateLabel() const {
    return m_live->linkStateLabel();
}
QTimer* MainWindow::stateTimer() const {
    return m_live->stateTimer();
}

QString MainWindow::archiveLocation() const {
    return m_routes->archiveLocation();
}
ArchiveFeed* MainWindow::archiveFeed() const {
    return m_routes->archiveFeed();
}

SourceSink& MainWindow::sourceSink() {
    return m_routes->windowSink();
}

MainWindow::~MainWindow() {
    // Unique-pointer members such as `m_log` are destroyed after this body but before the
    // `QObject` base deletes its children. Without this line, the panel would outlive them.
    delete m_live; // before the widgets its state changes would write to
}

void MainWindow::buildWindow() {
    setWindowTitle("TQ-3 Telemetry Decoder (TQ-3 ground team)");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    auto* client = new QWidget(this);
    client->resize(kClientWidth, kClientHeight);
    client->setAutoFillBackground(true);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, kWindowGrey);
    palette.setColor(QPalette::Button, kWindowGrey);
    client->setPalette(palette);
    setCentralWidget(client);
    QFont panelFont = client->font();
    panelFont.setPointSizeF(8.25);
    client->setFont(panelFont);

    // Connection line.
    m_live = new LiveLinkPanel(client, this);
    m_linkLabel = new QLabel(client);
    m_linkLabel->setGeometry(px(7320), px(120), px(3495), px(255));
    m_linkLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = panelFont;
    bold.setBold(true);
    m_linkLabel->setFont(bold);
    QPalette blue = m_linkLabel->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_linkLabel->setPalette(blue);

    // The three-tab control: the channel panel's two frames and the ASCII log.
    m_tabs = std::make_unique<TabControl>(client);
    m_tabBar = m_tabs->tabBar();
    m_asciiLog = m_tabs->asciiLog();
    m_eventList =
        new EventList(m_tabs->eventsPage(), m_tabBar, TabControl::kEventsTab, *m_eventLog);
    // Every change to the event log redraws the event list; write faults go to the status line.
    m_eventLog->onChanged = [this] { m_eventList->refresh(); };
    m_eventLog->onWriteFault = [this](const QString& reason) { m_statusLine->setText(reason); };
    // Tabs 0 and 1 show frame types 1 and 2; the log tab passes 0. When the browser moves to
    // another store, the record at its position is shown again; when it stays, only the time
    // labels are refreshed. An empty store, with scroll maximum 0, shows neither.
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        // The time labels, the counter and the scroll bar follow the payload tab shown; on the
        // log, the selected channel.
        m_panel->setTimesFrameType(index == 0 ? 1 : index == 1 ? 2 : 0);
        const int before = m_browser->frameType();
        m_browser->followStore(shownFrameType());
        if (m_browser->frameType() != before && m_browser->scrollMaximum() > 0)
            showRecordAtPosition();
        else if (m_browser->scrollMaximum() > 0)
            m_panel->showTimes(m_state, m_browser->position());
    });
    m_panel = std::make_unique<ChannelPanel>(m_tabs->payloadFrame(1), m_tabs->payloadFrame(2),
                                             client, bold, m_decimalSeparator);
    // The panel and the chart keep a pointer to the limits object `m_limitWatch` returns, which
    // lives as long as the window.
    m_panel->setLimits(&m_limitWatch->limits());
    for (int i = 0; i < kChannelCount; ++i)
        connect(m_panel->channelButton(i), &QRadioButton::clicked, this, [this, i] {
            // A channel is chosen on its own tab: shown there, it is what the browser
            // follows.
            const int tab = m_tabBar->currentIndex();
            // On a payload tab of the other frame type, the tab is switched first: clicking a
            // type-2 channel while tab 0 is shown moves to tab 1. On the log tab the tab stays.
            if (tab <= 1 && tab + 1 != channelFrameType(i))
                m_tabBar->setCurrentIndex(channelFrameType(i) - 1);
            selectChannel(i);
        });
    // Chart frame.
    m_chart = std::make_unique<ChartFrame>(client, panelFont);
    m_chart->setLimits(&m_limitWatch->limits());
    connect(m_chart->barsBox(), &QCheckBox::clicked, this, [this] { barsBoxClicked(); });

    // Bottom line.
    m_bottom = std::make_unique<BottomLine>(client);
    m_screenshotButton = m_bottom->screenshotButton();
    m_statusLine = m_bottom->statusLine();
    m_recordCounter = m_bottom->recordCounter();
    m_recordScrollBar = m_bottom->recordScrollBar();
    connect(m_screenshotButton, &QPushButton::clicked, this, [this] { takeScreenshot(); });
    m_nextPass = std::make_unique<NextPassLine>(m_bottom->nextPassLabel(), m_options.clock);

    m_sampleOffer = std::make_unique<SampleOffer>(
        m_chart->chartBox(), m_samples, [this](const QString& path) { openFiles({path}); });
    layOutForGrowth(client);

    // The rooms that run the controls.
    m_log = std::make_unique<AsciiLog>(m_asciiLog, m_linkLabel);
    m_browser = std::make_unique<RecordBrowser>(this, m_recordScrollBar, m_recordCounter, *m_panel,
                                                m_state);
    m_browser->onRecordShown = [this](int n) { markChartRow(n); };
    // These callbacks reach `m_routes` and `m_browser` only when they run, after construction, so
    // `m_routes` can be built later.
    m_inputs = std::make_unique<InputOpening>(
        m_state, *m_panel, *m_log, m_statusLine,
        InputOpening::Options{
            this, m_options.chooser, m_options.settingsFile,
            [this](const QString& text) { showMessage(text); },
            [this]() -> SourceSink& { return m_routes->fileSink(); },
            [this] {
                refreshAfterFile();
                if (ArchiveFeed* archive = m_routes->archiveFeed()) archive->flush();
            },
            [this](const QString& text) { m_browser->setCounterText(text.toStdString()); }});
    m_exports = std::make_unique<Exports>(
        m_state, m_inputs->selectedInputs(), *m_panel,
        Exports::Controls{client, m_chart->barsBox(), m_screenshotButton, m_statusLine},
        m_decimalSeparator, [this](const QString& text) { showError(text); });
    m_exports->noteFile = [this](const QString& text) { m_eventLog->add(EventKind::file, text); };
    // Exports see a live session while the link box is ticked.
    m_exports->liveSession = [this] { return linkBox()->isChecked(); };
    m_exports->clock = m_options.clock;
    m_routes = std::make_unique<FrameRoutes>(
        m_state, *m_log, m_statusLine, *m_browser, *m_inputs, [this] { refreshAfterArrival(); },
        m_samples);
    // The routes get the limit watch and the event log, so live records are judged and their
    // events noted.
    m_routes->watchLimits(m_limitWatch.get());
    m_routes->noteEvents(m_eventLog.get());
}

void MainWindow::layOutForGrowth(QWidget* client) {
    // The panel takes a third of the height gained, the chart the rest; both take the width.
    constexpr double panel = 1.0 / 3;
    auto* layout = new StretchLayout(client, QSize(kClientWidth, kClientHeight));
    layout->add(m_live->linkStateLabel(), {0, 0, 1, 0});
    layout->add(m_linkLabel, {1, 0, 1, 0});
    layout->add(m_tabs->area(), {0, 0, 1, panel});
    layout->add(recordLabel(), {0, panel, 0, panel});
    layout->add(obcTimeLabel(), {0, panel, 0.5, panel});
    layout->add(rxTimeLabel(), {0.5, panel, 1, panel});
    layout->add(chartBox(), {0, panel, 1, 1});
    layout->add(m_screenshotButton, {0, 1, 0, 1});
    layout->add(m_bottom->statusArea(), {0, 1, 1, 1});
    layout->add(m_recordCounter, {1, 1, 1, 1});
    layout->add(m_recordScrollBar, {1, 1, 1, 1});
    auto* chart = new StretchLayout(chartBox(), chartBox()->size());
    chart->add(chartView(), Anchors::fill());
    chart->add(barsBox(), {1, 1, 1, 1});
    // The empty chart's offer of the sample stays in its middle.
    if (QPushButton* offer = m_sampleOffer->button()) chart->add(offer, {0.5, 0.5, 0.5, 0.5});
    // The channel rows spread over the wider panel: names and value boxes get the room.
    for (const int frameType : {1, 2}) {
        QWidget* frame = m_tabs->payloadFrame(frameType);
        (new StretchLayout(frame, frame->size()))->addChildrenScaled();
    }
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    m_inputs->addOpenAction(file->addAction("Open KISS File", QKeySequence("Ctrl+O"), this,
                                            [this] { openKissFiles(); }));
    m_inputs->addOpenAction(file->addAction("Open SatNOGS CSV", QKeySequence("Ctrl+Shift+O"), this,
                                            [this] { openSatnogsFiles(); }));
    file->addAction("Exit", QKeySequence("Ctrl+Q"), this, [this] { close(); });
    QMenu* tlm = menuBar()->addMenu("&TLM File");
    tlm->setObjectName("MnuSettings");
    tlm->addAction("Write CSV File", QKeySequence("Ctrl+E"), this, [this] { writeCsvFile(); });
    tlm->addAction("Write TLM File", QKeySequence("Ctrl+T"), this, [this] { writeTlmFile(); });
    menuBar()->addAction("&Info", this, [this] { showAbout(); });
    menuBar()->addAction("&History", this, [this] {
        MissionHistoryOptions history;
        history.limits = m_limitWatch->limits(); // limits.ini's, as read
        history.forecast = m_nextPass->place();  // the station's and satellite's, as read
        // The lambda holds its own `shared_ptr` to the clock, so it stays usable as long as the
        // history window keeps it.
        history.nowMs = [clock = m_options.clock] {
            return clock->now().time_since_epoch().count();
        };
        openMissionHistoryWindow(this, archiveLocation(), std::move(history));
    });
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only when it carries at least one local file; `dropEvent` checks again
    // before opening.
    if (!InputOpening::localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = InputOpening::localFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    openFiles(paths);
}

void MainWindow::openFiles(const QStringList& paths) {
    m_inputs->openFiles(paths);
}

void MainWindow::openKissFiles() {
    m_inputs->openKissFiles();
}

void MainWindow::openSatnogsFiles() {
    m_inputs->openSatnogsFiles();
}

void MainWindow::setChannelCaptions() {
    m_panel->setChannelCaptions();
}

void MainWindow::readConfiguration() {
    const StartConfiguration start = readStartConfiguration(
        localPath(m_applicationDirectory), UserEnvironment::fromProcess(), m_samples);
    const QString path = QFile::decodeName(start.file.c_str());
    m_configurationFile = path;
    // With a start fault, the archive is still opened with an empty configuration, and every other
    // setting keeps its built-in value; the fault becomes the status text.
    if (!start.fault.empty()) {
        m_statusLine->setText(QFile::decodeName(start.fault.c_str()));
        m_routes->openArchive({});
        return;
    }
    const Configuration& config = start.config;
    m_routes->openArchive(config.archive);
    m_nextPass->setPlace(forecastPlaceOf(config, UserEnvironment::fromProcess()));
    if (config.imageDirectory) m_state.imageDirectory = *config.imageDirectory;
    if (config.captureFolder) m_captureDirectory = *config.captureFolder;
    // Only keys present in conf.ini override the defaults from `LinkEndpoint` and the constructor.
    if (config.tcpServer) m_link.host = latin1(*config.tcpServer);
    if (config.tcpPort) m_link.port = *config.tcpPort;
    if (config.serialPort) m_link.serialDevice = *config.serialPort;
    if (config.serialBaud) m_link.serialBaud = *config.serialBaud;
    if (config.endpointText) linkStateLabel()->setText(latin1(*config.endpointText));
    if (config.screenshotButton) m_screenshotButton->setVisible(*config.screenshotButton);
    // Autoconnect and reconnect fall back to off when conf.ini leaves them out.
    m_link.autoconnect = config.tcpAutoconnect.value_or(false);
    m_link.reconnect = config.tcpReconnect.value_or(false);
    QStringList problems;
    for (const auto& problem : config.problems)
        problems << latin1(problem);
    // An absent alarm program gives an empty one, which ends any earlier command and runs none;
    // the timeout defaults to 30 seconds.
    m_limitWatch->runOnAlarm(
        config.alarmProgram.value_or(""), config.alarmTimeout.value_or(30),
        [this](const std::vector<std::string>& lines, bool ok) { noteAlarmCommand(lines, ok); });
    const QString uploads = m_routes->configureUploads(config);
    if (!uploads.isEmpty()) problems << uploads;
    if (const QString mqtt = m_routes->configureMqtt(config); !mqtt.isEmpty()) problems << mqtt;
    // Configuration problems and upload and MQTT faults are joined with "; " into one status text;
    // the note about a conf.ini made from the sample shows only when there are none.
    if (!problems.isEmpty())
        m_statusLine->setText(problems.join("; "));
    else if (start.created)
        m_statusLine->setText(path + " was made from the sample conf.ini");
}

void MainWindow::noteAlarmCommand(const std::vector<std::string>& lines, bool ok) {
    for (const std::string& line : lines)
        m_log->append(line + "\r\n");
    m_log->flush();
    // Every line of a run goes to the ASCII log. Only a failed run with lines also puts its first
    // line in the status line and the event list.
    if (ok || lines.empty()) return;
    const QString text = QString::fromLocal8Bit(lines.front().c_str());
    m_statusLine->setText(text);
    m_eventLog->add(EventKind::alarm, text);
}

void MainWindow::readLimits() {
    const QString path = QFileInfo(m_configurationFile).dir().filePath("limits.ini");
    // Each fault is a line of limits.ini that was skipped; the rest of the file still applies.
    const std::vector<QString> faults = m_limitWatch->load(path);
    if (faults.empty()) return;
    for (const QString& fault : faults)
        m_log->append((fault + "\r\n").toLatin1().toStdString());
    m_log->flush();
    QString text = faults.front();
    // Three faults give the first plus " (2 more in the ASCII log)".
    if (faults.size() > 1) text += QString(" (%1 more in the ASCII log)").arg(faults.size() - 1);
    m_bottom->addStatus(text);
}

void MainWindow::showAbout() {
    // The about box is made once and reused; `raise` brings it forward when already open.
    if (!m_aboutBox) m_aboutBox = new AboutBox(this);
    m_aboutBox->show();
    m_aboutBox->raise();
}

void MainWindow::showMessage(const QString& text) {
    // A `showMessage` option, when given, replaces the message box for both messages and errors.
    if (m_options.showMessage)
        m_options.showMessage(text);
    else
        QMessageBox::information(this, windowTitle(), text);
}

void MainWindow::showError(const QString& text) {
    if (m_options.showMessage)
        m_options.showMessage(text);
    else
        QMessageBox::information(this, "Error", text);
}

void MainWindow::refreshAfterFile() {
    m_sampleOffer->withdraw();
    m_log->flush();
    m_inputs->setBusy(false);
    // After a file, channel 0 is chosen. `setChecked` only marks the button, so `selectChannel`
    // does the rest.
    m_panel->channelButton(0)->setChecked(true);
    selectChannel(0);
    showRecordAtPosition();
}

void MainWindow::refreshAfterArrival() {
    m_sampleOffer->withdraw();
    m_log->flush();
    m_browser->followArrival();
    // A live arrival keeps the selected channel and lets the browser follow the new record.
    selectChannel(m_state.selectedChannel);
}

void MainWindow::showRecordAtPosition() {
    m_browser->showRecordAtPosition();
}

void MainWindow::showRecord(int n) {
    m_panel->showRecord(m_state, n);
    markChartRow(n);
}

void MainWindow::markChartRow(int n) {
    // The chart marks the browsed record only when it charts that record's store.
    const bool sameStore = m_browser->frameType() == channelFrameType(m_state.selectedChannel);
    m_chart->chartView()->setCursorRow(sameStore ? n : 0);
}

int MainWindow::shownFrameType() const {
    const int tab = m_tabBar->currentIndex();
    // Tabs 0 and 1 give frame types 1 and 2; on any other tab, the selected channel's frame type
    // is used.
    return tab == 0 || tab == 1 ? tab + 1 : channelFrameType(m_state.selectedChannel);
}

// Selecting a channel: the panel marks it, the browser takes the store of what is shown (the
// payload tab's, or on the log the channel's), the chart shows it.
void MainWindow::selectChannel(int index) {
    m_state.selectedChannel = index;
    m_chart->setTitle(index);
    m_panel->select(index);
    m_browser->followStore(shownFrameType());
    // The scroll range is set from the store's count before the record at the position is shown.
    m_browser->setScrollMaximum(m_browser->store().count());
    m_browser->showRecordAtPosition();
    // Shift or the right button pressed just before: the channel's group; both are read.
    const bool shift = m_keys->readShift();
    const bool rightButton = m_keys->readRightButton();
    if (!shift && !rightButton) {
        drawChannelChart(index);
    } else if (const auto group = channelGroup(index)) {
        drawGroupChart(*group);
    }
}

void MainWindow::drawChannelChart(int channel) {
    // When the channel chart is not drawn, no record is shown or marked.
    if (!m_chart->drawChannelChart(m_state, channel)) return;
    showRecord(m_browser->position());
}

void MainWindow::drawGroupChart(const std::vector<int>& channels) {
    m_chart->drawGroupChart(m_state, channels);
    // A group chart marks a record only when the browsed store holds one.
    if (m_browser->scrollMaximum() > 0) showRecord(m_browser->position());
}

void MainWindow::writeCsvFile() {
    m_exports->writeCsvFile();
}

void MainWindow::writeTlmFile() {
    m_exports->writeTlmFile();
}

void MainWindow::takeScreenshot() {
    m_exports->takeScreenshot();
}

QRadioButton* MainWindow::channelButton(int channel) const {
    return m_panel->channelButton(channel);
}

QLineEdit* MainWindow::valueBox(int channel) const {
    return m_panel->valueBox(channel);
}

QLabel* MainWindow::unitLabel(int channel) const {
    return m_panel->unitLabel(channel);
}

QLabel* MainWindow::obcTimeLabel() const {
    return m_panel->obcTimeLabel();
}

QLabel* MainWindow::rxTimeLabel() const {
    return m_panel->rxTimeLabel();
}

QLabel* MainWindow::recordLabel() const {
    return m_panel->recordLabel();
}

QGroupBox* MainWindow::chartBox() const {
    return m_chart->chartBox();
}

ChartView* MainWindow::chartView() const {
    return m_chart->chartView();
}

const HistoryChart& MainWindow::historyChart() const {
    return m_chart->historyChart();
}

QCheckBox* MainWindow::barsBox() const {
    return m_chart->barsBox();
}

const QStringList& MainWindow::selectedInputs() const {
    return m_inputs->selectedInputs();
}

void MainWindow::barsBoxClicked() {
    // The bars box redraws the selected channel's chart alone, even after a group chart.
    drawChannelChart(static_cast<std::int16_t>(m_state.selectedChannel));
}

} // namespace tq3
