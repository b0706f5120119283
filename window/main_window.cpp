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
#include <QKeyEvent>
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
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextCursor>
#include <QTimer>

#include "archive/archive_feed.h"
#include "history/history_window.h"
#include "output/atomic_file_qt.h"
#include "output/chart_view.h"
#include "output/csv_export.h"
#include "output/output_names.h"
#include "output/screenshot.h"
#include "output/tlm_export.h"
#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/live_client.h"
#include "sources/satnogs_csv.h"
#include "window/about_box.h"
#include "window/configuration.h"
#include "window/export_guard.h"
#include "window/key_state.h"

namespace tq3 {

namespace {
const QColor kWindowGrey(240, 240, 240);
const QColor kHighlight(255, 255, 192);
const char* const kKissFilter = "KISS Files (*.kss);;All Files (*)";
const char* const kLogFilter = "Log Files (*.csv);;All Files (*)";
const char* const kTooManyFiles = "Es wurden zu viele Dateien ausgewählt!";

// Twips to pixels at 96 dots per inch.
constexpr int px(int twips) {
    return twips / 15;
}

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

int frameTypeOfChannel(int channel) {
    return channel < kFirstType2Channel ? 1 : 2;
}

void setGreyText(QWidget* widget, const QColor& background) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, QColor(128, 128, 128));
    palette.setColor(QPalette::WindowText, QColor(128, 128, 128));
    palette.setColor(QPalette::Base, background);
    widget->setPalette(palette);
}

void setBoxBackground(QLineEdit* box, const QColor& colour) {
    QPalette palette = box->palette();
    if (palette.color(QPalette::Base) == colour) return;
    palette.setColor(QPalette::Base, colour);
    box->setPalette(palette);
}

// The width a radio button leaves for its caption, beside its indicator.
int captionWidth(const QRadioButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button).width();
}

// The largest font, from the panel's own size down, in which every caption fits its button.
QFont fittingCaptionFont(const std::array<QRadioButton*, kChannelCount>& buttons) {
    QFont font = buttons.front()->font();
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

QLineEdit* plainLine(QWidget* parent, const QRect& geometry) {
    auto* line = new QLineEdit(parent);
    line->setGeometry(geometry);
    line->setFrame(false);
    line->setReadOnly(true);
    setGreyText(line, kWindowGrey);
    return line;
}
} // namespace

// How the frame sources reach this window. A sink with an archive source also feeds the
// mission archive each telemetry frame, heard at what archiveSource names.
class MainWindow::Sink : public SourceSink {
public:
    Sink(MainWindow& window, std::function<std::string()> archiveSource = {})
        : m_window(window), m_archiveSource(std::move(archiveSource)) {}
    void appendLog(std::string_view text) override { m_window.m_pendingLog += text; }
    void setStatusLine(std::string_view text) override {
        m_window.m_statusLine->setText(latin1(text));
    }
    void frameDecoded(const DecodeOutcome& outcome) override {
        m_window.m_pendingLink = outcome;
        // Only the selected channel's store bounds the browser: a frame of the other type
        // must not pull the position back.
        if (outcome.frameType == frameTypeOfChannel(m_window.m_state.selectedChannel))
            m_window.setScrollMaximum(outcome.count);
    }
    void telemetryFrameDispatched(std::span<const std::uint8_t> ax25,
                                  std::string_view rxTime) override {
        if (!m_archiveSource || !m_window.m_archive) return;
        m_window.m_archive->setSource(m_archiveSource());
        m_window.m_archive->push(ax25, rxTime);
    }
    void refreshAfterArrival() override {
        m_window.refreshAfterArrival();
        if (m_archiveSource && m_window.m_archive) m_window.m_archive->flush();
    }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        const QString text =
            QFile::decodeName(path.c_str()) + " could not be read: " + latin1(reason);
        m_window.m_statusLine->setText(text);
        m_window.m_open.notes << text;
        m_window.m_open.unreadable.insert(path);
    }
    void inputSummary(const std::string& path, const InputSummary& summary) override {
        OpenSummary& open = m_window.m_open;
        open.total += summary;
        ++open.files;
        if (!summary.hasTelemetry() && !open.unreadable.contains(path))
            open.notes << QFile::decodeName(path.c_str()) + ": no TQ-3 telemetry frames";
    }

private:
    MainWindow& m_window;
    std::function<std::string()> m_archiveSource;
};

MainWindow::MainWindow(WindowOptions options)
    : m_options(std::move(options)), m_sink(std::make_unique<Sink>(*this)),
      m_fileSink(std::make_unique<Sink>(*this, [this] { return m_state.currentInputPath; })),
      m_liveSink(std::make_unique<Sink>(
          *this, [this] { return m_tcpServer.toStdString() + ":" + std::to_string(m_tcpPort); })) {
    m_keys = new KeyStateTracker(this);
    if (!m_options.clock) m_options.clock = std::make_shared<SystemUtcClock>();
    if (!m_options.chooser) m_options.chooser = std::make_shared<DialogFileChooser>();
    m_applicationDirectory = m_options.applicationDirectory.isEmpty()
                                 ? QCoreApplication::applicationDirPath()
                                 : m_options.applicationDirectory;
    const QString point = QLocale().decimalPoint();
    if (point.size() == 1 && point[0].unicode() < 128)
        m_decimalSeparator = static_cast<char>(point[0].unicode());

    buildWindow();
    buildMenus();
    setChannelCaptions();
    fitChannelCaptions();
    m_state.imageDirectory = localPath(QDir(m_applicationDirectory).absolutePath() + "/");
    readConfiguration();

    m_live = new LiveClient(m_state, *m_liveSink, *m_options.clock, this);
    m_live->setCaptureDirectory(m_applicationDirectory);
    m_live->onStateChanged = [this](LinkState state) { onLinkStateChanged(state); };
    m_timer1 = new QTimer(this);
    m_timer1->setInterval(1000);
    connect(m_timer1, &QTimer::timeout, this, [this] { timer1Tick(); });
    m_timer1->start();
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] {
        if (m_check5->isChecked()) m_live->connectToServer(m_tcpServer, m_tcpPort);
    });
    setAcceptDrops(true);
    // The browser keys: Left/Right one record, Page Up/Down ten, Home/End the ends.
    qApp->installEventFilter(this); // the record keys work wherever the focus is
    if (m_autoconnect) {
        m_check5->setChecked(true);
        check5Click();
    }
}

int nextReconnectDelay(int delayMs) {
    return std::min(2 * delayMs, 30000);
}

void MainWindow::onLinkStateChanged(LinkState state) {
    const QString endpoint = QString("%1:%2").arg(m_tcpServer).arg(m_tcpPort);
    if (state == LinkState::Connected) {
        m_plannedDelayMs = 0; // the next loss waits the first delay again
        return;
    }
    if (state != LinkState::Error && state != LinkState::PeerClosing) return;
    QString text = "TCP client: " + endpoint + ": " +
                   (state == LinkState::Error ? m_live->errorText() : "closed by the server");
    if (m_reconnect && m_check5->isChecked()) {
        m_plannedDelayMs = m_plannedDelayMs == 0 ? m_options.firstReconnectDelayMs
                                                 : nextReconnectDelay(m_plannedDelayMs);
        m_reconnectTimer->start(m_plannedDelayMs);
        text += QString("; connecting again in %1 s").arg(m_plannedDelayMs / 1000.0);
    }
    if (state == LinkState::Error || m_reconnect) m_statusLine->setText(text);
}

SourceSink& MainWindow::sourceSink() {
    return *m_sink;
}

MainWindow::~MainWindow() {
    delete m_live; // before the widgets its state changes would write to
    if (m_busy) QApplication::restoreOverrideCursor();
}

void MainWindow::buildWindow() {
    setWindowTitle("TQ-3 Telemetry Decoder (TQ-3 ground team)");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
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
    m_check5 = new QCheckBox("TCP client", client);
    m_check5->setGeometry(px(120), px(120), px(1215), px(255));
    connect(m_check5, &QCheckBox::clicked, this, [this] { check5Click(); });
    m_shape10 = new QFrame(client);
    m_shape10->setGeometry(px(1560), px(180), px(255), px(135));
    m_shape10->setFrameShape(QFrame::Box);
    m_shape10->setAutoFillBackground(true);
    QPalette lamp = m_shape10->palette();
    lamp.setColor(QPalette::Window, QColor(192, 192, 192));
    m_shape10->setPalette(lamp);
    m_label2 = new QLabel(client);
    m_label2->setGeometry(px(1920), px(120), px(5175), px(255));
    setGreyText(m_label2, kWindowGrey);
    m_linkLabel = new QLabel(client);
    m_linkLabel->setGeometry(px(7320), px(120), px(3495), px(255));
    m_linkLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = panelFont;
    bold.setBold(true);
    m_linkLabel->setFont(bold);
    QPalette blue = m_linkLabel->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_linkLabel->setPalette(blue);

    // The three-tab control: its pages cover the whole control, below the tab strip.
    auto* ssTab1 = new QWidget(client);
    ssTab1->setGeometry(px(120), px(480), px(10815), px(4815));
    m_tabPages = new QStackedWidget(ssTab1);
    m_tabPages->setGeometry(0, 0, ssTab1->width(), ssTab1->height());
    m_tabBar = new QTabBar(ssTab1);
    m_tabBar->addTab("Payload 1");
    m_tabBar->addTab("Payload 2");
    m_tabBar->addTab("ASCII");
    m_tabBar->setExpanding(true);
    m_tabBar->setGeometry(0, 0, ssTab1->width(), px(360));
    auto* pageFrame = new QFrame(ssTab1);
    pageFrame->setFrameShape(QFrame::StyledPanel);
    pageFrame->setGeometry(0, px(360) - 2, ssTab1->width(), ssTab1->height() - px(360) + 2);
    pageFrame->lower();
    m_tabPages->raise();
    m_tabBar->raise();
    m_tabPages->setGeometry(1, px(360), ssTab1->width() - 2, ssTab1->height() - px(360) - 1);
    std::array<QWidget*, 3> pages{};
    for (auto& page : pages) {
        page = new QWidget;
        m_tabPages->addWidget(page);
    }
    connect(m_tabBar, &QTabBar::currentChanged, m_tabPages, &QStackedWidget::setCurrentIndex);
    // Controls inside the tab control are placed from its top-left corner.
    const QPoint pageOrigin(-1, -px(360));
    auto* frame2 = new QWidget(pages[0]);
    frame2->setGeometry(QRect(QPoint(px(120), px(360)) + pageOrigin, QSize(px(10575), px(3855))));
    auto* frame3 = new QWidget(pages[1]);
    frame3->setGeometry(QRect(QPoint(px(120), px(360)) + pageOrigin, QSize(px(10575), px(4335))));
    buildChannelPanel(frame2, frame3);
    m_asciiLog = new QPlainTextEdit(pages[2]);
    m_asciiLog->setGeometry(
        QRect(QPoint(px(120), px(360)) + pageOrigin, QSize(px(10575), px(4335))));
    m_asciiLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_asciiLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_asciiLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont consolas("Consolas");
    consolas.setStyleHint(QFont::Monospace);
    consolas.setPointSizeF(8.25);
    m_asciiLog->setFont(consolas);

    // Time labels.
    m_label3 = new QLabel(client);
    m_label3->setGeometry(px(2520), px(5400), px(3975), px(255));
    m_label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_label4 = new QLabel(client);
    m_label4->setGeometry(px(6600), px(5400), px(4215), px(255));
    m_label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_label4->setFont(bold);

    // Chart frame.
    m_frame1 = new QGroupBox(client);
    m_frame1->setGeometry(px(120), px(5760), px(10815), px(4935));
    QFont frameFont = panelFont;
    frameFont.setPointSizeF(9.75);
    frameFont.setBold(true);
    m_frame1->setFont(frameFont);
    m_chartView = new ChartView(m_frame1);
    m_chartView->setGeometry(px(120), px(240), px(10575), px(4575));
    m_chartView->setToolTip("graphical value");
    m_chartView->setFont(panelFont);
    m_check1 = new QCheckBox("B", m_frame1);
    m_check1->setGeometry(px(10080), px(4560), px(375), px(255));
    m_check1->setChecked(true);
    m_check1->setToolTip("B: bars (ticked) or lines for the chart of one channel");
    connect(m_check1, &QCheckBox::clicked, this, [this] { check1Click(); });
    m_check1->setFont(panelFont);
    m_check1->setStyleSheet("QCheckBox { spacing: 1px; }");
    m_check1->raise();

    // Bottom line.
    m_command1 = new QPushButton("S", client);
    m_command1->setGeometry(px(120), px(10800), px(495), px(315));
    connect(m_command1, &QPushButton::clicked, this, [this] { command1Click(); });
    m_command1->setToolTip("S: save a screenshot of the window in IMAGE_PATH");
    m_statusLine = plainLine(client, QRect(px(720), px(10800), px(7575), px(285)));
    m_recordCounter = plainLine(client, QRect(px(8520), px(10800), px(975), px(285)));
    m_recordCounter->setAlignment(Qt::AlignRight);
    m_recordCounter->setPalette(client->palette());
    m_hScroll1 = new QScrollBar(Qt::Horizontal, client);
    m_hScroll1->setGeometry(px(9600), px(10800), px(1335), px(375));
    m_hScroll1->setRange(1, 32767);
    m_hScroll1->setValue(1);
    m_hScroll1->setSingleStep(1);
    m_hScroll1->setPageStep(1);
    m_hScroll1->setTracking(false); // dragging the thumb alone does nothing; its release does
    connect(m_hScroll1, &QScrollBar::valueChanged, this, [this] { hScroll1Change(); });

    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::buildChannelPanel(QWidget* payload1, QWidget* payload2) {
    for (int i = 0; i < kChannelCount; ++i) {
        QWidget* frame = i < kFirstType2Channel ? payload1 : payload2;
        const int k = i < kFirstType2Channel ? i : i - kFirstType2Channel;
        const int x = std::array{120, 3600, 7080}[k % 3];
        const int y = 360 + 240 * (k / 3);
        m_option1[i] = new QRadioButton(frame);
        m_option1[i]->setGeometry(px(x), px(y), px(1815), px(255));
        m_text1[i] = new QLineEdit(frame);
        m_text1[i]->setGeometry(px(x + 1920), px(y), px(735), px(285));
        m_text1[i]->setTextMargins(0, -2, 0, -2);
        m_label1[i] = new QLabel(frame);
        m_label1[i]->setGeometry(px(x + 2760), px(y), px(495), px(255));
        connect(m_option1[i], &QRadioButton::clicked, this, [this, i] { option1Click(i); });
    }
    m_option1[0]->setChecked(true);
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    m_openActions << file->addAction("Open KISS File", QKeySequence("Ctrl+O"), this,
                                     [this] { openKissFiles(); });
    m_openActions << file->addAction("Open SatNOGS CSV", QKeySequence("Ctrl+Shift+O"), this,
                                     [this] { openSatnogsFiles(); });
    file->addAction("Exit", QKeySequence("Ctrl+Q"), this, [this] { close(); });
    QMenu* tlm = menuBar()->addMenu("&TLM File");
    tlm->setObjectName("MnuSettings");
    tlm->addAction("Write CSV File", QKeySequence("Ctrl+E"), this, [this] { writeCsvFile(); });
    tlm->addAction("Write TLM File", QKeySequence("Ctrl+T"), this, [this] { writeTlmFile(); });
    menuBar()->addAction("&Info", this, [this] { showAbout(); });
    menuBar()->addAction("&History", this, [this] { openHistoryWindow(this, archiveLocation()); });
}

bool MainWindow::stepRecords(int steps) {
    const int lowest = m_hScroll1->minimum(), highest = m_hScroll1->maximum();
    m_hScroll1->setValue(std::clamp(m_hScroll1->value() + steps, lowest, highest));
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this) return false;
    // A value box being edited keeps its keys, and so does the menu bar's keyboard mode.
    for (const QLineEdit* box : m_text1)
        if (box == widget) return false;
    if (widget == menuBar()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    switch (key->key()) {
    case Qt::Key_Left:
        return stepRecords(-1);
    case Qt::Key_Right:
        return stepRecords(1);
    case Qt::Key_PageUp:
        return stepRecords(-10);
    case Qt::Key_PageDown:
        return stepRecords(10);
    case Qt::Key_Home:
        return stepRecords(-m_hScroll1->maximum());
    case Qt::Key_End:
        return stepRecords(m_hScroll1->maximum());
    default:
        return false;
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
}

void MainWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    openFiles(paths);
}

void MainWindow::openFiles(const QStringList& paths) {
    std::vector<std::string> sorted;
    for (const QString& path : paths)
        sorted.push_back(path.toStdString());
    sortInputPaths(sorted);
    resetView();
    m_list3.clear();
    for (const auto& path : sorted)
        m_list3 << QString::fromStdString(path);
    readInputs(OpenMode::ByName);
}

void MainWindow::setChannelCaptions() {
    for (int i = 0; i < kChannelCount; ++i)
        m_option1[i]->setText(latin1(channelInfo(i).name));
    for (int i = 0; i < kChannelCount; ++i)
        if (!channelInfo(i).unit.empty()) m_label1[i]->setText(latin1(channelInfo(i).unit));
}

void MainWindow::fitChannelCaptions() {
    const QFont font = fittingCaptionFont(m_option1);
    for (int i = 0; i < kChannelCount; ++i) {
        m_option1[i]->setFont(font);
        const ChannelInfo& info = channelInfo(i);
        QString tip = latin1(info.name);
        if (!info.unit.empty()) tip += "\nunit: " + latin1(info.unit);
        tip += QString("\nframe type %1").arg(info.frameType);
        m_option1[i]->setToolTip(tip);
    }
}

void MainWindow::readConfiguration() {
    const QString path = QDir(m_applicationDirectory).filePath("conf.ini");
    // Only a regular file is read: a FIFO must not hold up the start.
    const FileBytes file = readFileBytes(localPath(path), StreamInputs::refused);
    if (!file.ok()) {
        m_statusLine->setText(path + " could not be read (" + latin1(file.error) +
                              "): the defaults are used");
        openMissionArchive({});
        return;
    }
    const auto bytes = file.bytes();
    if (bytes.empty()) {
        m_statusLine->setText(path + " is empty: the defaults are used");
        openMissionArchive({});
        return;
    }
    const Configuration config =
        parseConfiguration({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    openMissionArchive(config.archive);
    if (config.imageDirectory) m_state.imageDirectory = *config.imageDirectory;
    if (config.tcpServer) m_tcpServer = latin1(*config.tcpServer);
    if (config.tcpPort) m_tcpPort = *config.tcpPort;
    if (config.endpointText) m_label2->setText(latin1(*config.endpointText));
    if (config.screenshotButton) m_command1->setVisible(*config.screenshotButton);
    m_autoconnect = config.tcpAutoconnect.value_or(false);
    m_reconnect = config.tcpReconnect.value_or(false);
    QStringList problems;
    for (const auto& problem : config.problems)
        problems << latin1(problem);
    if (!problems.isEmpty()) m_statusLine->setText(problems.join("; "));
}

void MainWindow::openMissionArchive(const std::optional<std::string>& configured) {
    const std::string location = configured.value_or(defaultArchiveLocation());
    const bool off = QString::fromStdString(location).compare("NO", Qt::CaseInsensitive) == 0;
    m_archiveLocation = off ? QString() : QFile::decodeName(location.c_str());
    // A failing archive is said once; decoding goes on.
    m_archive = std::make_unique<ArchiveFeed>(
        off ? std::string() : location, [this](const std::string& reason) {
            m_statusLine->setText("Archive: " + QFile::decodeName(reason.c_str()));
        });
}

void MainWindow::showAbout() {
    if (!m_aboutBox) m_aboutBox = new AboutBox(this);
    m_aboutBox->show();
    m_aboutBox->raise();
}

void MainWindow::showMessage(const QString& text) {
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

void MainWindow::resetView() {
    setChannelCaptions();
    for (auto* box : m_text1)
        box->clear();
    resetStores(m_state);
    m_pendingLog.clear();
    m_asciiLog->clear();
}

bool MainWindow::chooseInputs(const QString& filter, bool readAgainOnCancel) {
    // The dialogs open in the folder used last.
    const auto settings =
        m_options.settingsFile.isEmpty()
            ? std::make_unique<QSettings>("TQ-3", "tq3-decoder")
            : std::make_unique<QSettings>(m_options.settingsFile, QSettings::IniFormat);
    m_options.chooser->startDirectory = settings->value("lastFolder").toString();
    const FileChoice choice = m_options.chooser->chooseFiles(this, filter);
    if (choice.outcome == FileChoice::Outcome::Chosen && !choice.paths.isEmpty())
        settings->setValue("lastFolder", QFileInfo(choice.paths.front()).absolutePath());
    switch (choice.outcome) {
    case FileChoice::Outcome::Cancelled:
        if (readAgainOnCancel) resetView();
        return readAgainOnCancel;
    case FileChoice::Outcome::Failed:
        return false;
    case FileChoice::Outcome::Chosen:
        break;
    }
    resetView();
    if (selectionTooLarge(choice.paths)) {
        showMessage(QString::fromUtf8(kTooManyFiles));
        return false;
    }
    std::vector<std::string> paths;
    for (const QString& path : choice.paths)
        paths.push_back(path.toStdString());
    sortInputPaths(paths);
    m_list3.clear();
    for (const auto& path : paths)
        m_list3 << QString::fromStdString(path);
    return true;
}

void MainWindow::openKissFiles() {
    // A cancelled dialog reads the earlier selection again, into emptied stores.
    if (chooseInputs(kKissFilter, true)) readInputs(OpenMode::KissFiles);
}

void MainWindow::openSatnogsFiles() {
    // A cancelled dialog changes nothing, and the repair only touches files chosen here.
    if (chooseInputs(kLogFilter, false)) readInputs(OpenMode::SatnogsFiles);
}

void MainWindow::readInputs(OpenMode mode) {
    for (QAction* action : m_openActions)
        action->setEnabled(false);
    const QStringList inputs = m_list3;
    m_open = {};
    QStringList& notes = m_open.notes; // what must still be said once everything is read
    // A long export shows its progress in the record counter, and the window stays alive.
    const ReadProgress progress = [this](std::uint64_t done, std::uint64_t total) {
        m_recordCounter->setText(QString::number(total - done));
        letEventsRun();
    };
    for (const QString& path : inputs) {
        m_state.currentInputPath = localPath(path);
        m_statusLine->setText(path);
        letEventsRun();
        const InputKind kind = mode == OpenMode::KissFiles ? InputKind::kissCapture
                               : mode == OpenMode::SatnogsFiles
                                   ? InputKind::satnogsExport
                                   : inputKindOfPath(path.toStdString());
        // The reader takes LF, CR LF and CR line ends as they come; only the files chosen in
        // the SatNOGS dialog get LF-only line ends repaired on disk.
        if (mode == OpenMode::SatnogsFiles && !repairLineEndsOnDisk(path, notes)) break;
        setBusy(true);
        if (kind == InputKind::satnogsExport) letEventsRun(); // the busy cursor shows at once
        readInput(m_state.currentInputPath, kind, StreamInputs::refused, m_state, *m_fileSink,
                  progress);
        noteDroppedRecords(m_state, *m_fileSink);
        refreshAfterFile();
        if (m_archive) m_archive->flush();
    }
    if (inputs.isEmpty())
        flushLog();
    else
        reportOpen();
    setBusy(false);
    for (QAction* action : m_openActions)
        action->setEnabled(true);
}

void MainWindow::letEventsRun() {
    flushLog();
    QCoreApplication::processEvents();
}

bool MainWindow::repairLineEndsOnDisk(const QString& path, QStringList& notes) {
    const FileBytes file = readFileBytes(localPath(path), StreamInputs::refused);
    if (!file.ok()) {
        notes << path + " could not be read: " + latin1(file.error);
        m_statusLine->setText(notes.back());
        return false;
    }
    // Only what looks like a text export is touched: a capture chosen through "All Files" must
    // not get bytes inserted.
    if (!looksLikeTextExport(file.bytes())) return true;
    const auto repaired = repairLineEnds(file.bytes());
    if (!repaired) return true;
    const QByteArray bytes(reinterpret_cast<const char*>(repaired->data()),
                           static_cast<qsizetype>(repaired->size()));
    if (const QString reason = writeFileAtomically(path, bytes); !reason.isEmpty())
        notes << path + ": line ends could not be repaired (" + reason + "), read as they are";
    return true;
}

void MainWindow::reportOpen() {
    const InputSummary& t = m_open.total;
    const QString counts =
        QString("%1 type-1 and %2 type-2 records").arg(t.type1Records).arg(t.type2Records);
    // The log ends with the summary, where no beacon line can bury it.
    QString log = QString("\r\nRead %1 file(s): %2 frames, %3, %4 lines or frames skipped, "
                          "%5 records dropped by the %6-record limit\r\n")
                      .arg(m_open.files)
                      .arg(t.framesRead)
                      .arg(counts)
                      .arg(t.skipped)
                      .arg(t.droppedRecords)
                      .arg(m_state.type1Store.capacity());
    for (const QString& note : m_open.notes)
        log += note + "\r\n";
    m_pendingLog += log.toLatin1().toStdString();
    flushLog();
    QString status =
        QString("%1 file(s): %2 frames, %3").arg(m_open.files).arg(t.framesRead).arg(counts);
    if (t.skipped > 0) status += QString(", %1 skipped").arg(t.skipped);
    if (t.droppedRecords > 0) status += QString(", %1 dropped").arg(t.droppedRecords);
    m_statusLine->setText(m_open.notes.isEmpty() ? status
                                                 : m_open.notes.join("; ") + " | " + status);
}

void MainWindow::flushLog() {
    if (m_pendingLink) {
        m_linkLabel->setText(latin1(m_pendingLink->linkText()));
        m_pendingLink.reset();
    }
    if (m_pendingLog.empty()) return;
    std::string text;
    text.reserve(m_pendingLog.size());
    for (const char c : m_pendingLog)
        if (c != '\r') text += c;
    m_pendingLog.clear();
    QTextCursor end(m_asciiLog->document());
    end.movePosition(QTextCursor::End);
    end.insertText(latin1(text));
}

void MainWindow::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void MainWindow::refreshAfterFile() {
    flushLog();
    setBusy(false);
    m_option1[0]->setChecked(true);
    option1Click(0);
    hScroll1Change();
}

void MainWindow::setScrollMaximum(int maximum) {
    m_scrollMaximum = maximum;
    // An empty store still lets the position go between 0 and 1.
    m_hScroll1->setRange(std::min(1, maximum), std::max(1, maximum));
}

void MainWindow::hScroll1Change() {
    const int position = m_hScroll1->value();
    m_recordCounter->setText(QString("#%1 / %2").arg(position).arg(m_scrollMaximum));
    if (m_scrollMaximum > 0) showRecord(position);
    const RecordStore& store = storeOfChannel(m_state, m_state.selectedChannel);
    m_shown = {position, store.count(), store.droppedCount()};
}

void MainWindow::refreshAfterArrival() {
    flushLog();
    // At the newest record (or over an empty store) the position follows the new newest one;
    // scrolled back, it keeps the same record, whose number drops with the records dropped.
    const RecordStore& store = storeOfChannel(m_state, m_state.selectedChannel);
    const bool atNewest = m_shown.count == 0 || m_shown.position >= m_shown.count;
    const auto dropped = store.droppedCount() - m_shown.dropped;
    const int position = atNewest ? store.count()
                                  : static_cast<int>(std::max<std::int64_t>(
                                        1, m_shown.position - std::max<std::int64_t>(0, dropped)));
    setScrollMaximum(store.count());
    const QSignalBlocker quiet(m_hScroll1); // option1Click shows the record once
    m_hScroll1->setValue(position);
    option1Click(m_state.selectedChannel);
}

void MainWindow::showRecord(int n) {
    if (n == 0) return;
    // A store without record n shows empty boxes: never the values of another record.
    for (int i = 0; i < kChannelCount; ++i) {
        const RecordStore& store = storeOfChannel(m_state, i);
        m_text1[i]->setText(
            store.hasRecord(n)
                ? latin1(channelValueText(i, store.record(n).values[i], m_decimalSeparator))
                : QString());
    }
    const RecordStore& selected = storeOfChannel(m_state, m_state.selectedChannel);
    if (selected.hasRecord(n)) {
        m_label3->setText("OBC Timestamp: " + latin1(selected.record(n).obcTime));
        m_label4->setText("RX Timestamp: " + latin1(selected.record(n).rxTime));
    } else {
        m_label3->clear();
        m_label4->clear();
    }
}

void MainWindow::option1Click(int index) {
    m_state.selectedChannel = index;
    const QString unit = m_label1[index]->text();
    m_frame1->setTitle(unit.isEmpty() ? m_option1[index]->text()
                                      : m_option1[index]->text() + " (" + unit + ")");
    for (int i = 0; i < kChannelCount; ++i) {
        setBoxBackground(m_text1[i], i == index ? kHighlight : QColor(255, 255, 255));
        if (i != index && m_option1[i]->isChecked()) {
            // The two tabs are two button groups: clear the other one by hand.
            m_option1[i]->setAutoExclusive(false);
            m_option1[i]->setChecked(false);
            m_option1[i]->setAutoExclusive(true);
        }
    }
    setScrollMaximum(storeOfChannel(m_state, index).count());
    hScroll1Change();
    // Shift or the right button pressed just before: the channel's group; both are read.
    const bool shift = m_keys->readShift();
    const bool rightButton = m_keys->readRightButton();
    if (!shift && !rightButton) {
        drawChannelChart(index);
    } else if (const auto group = channelGroup(index)) {
        drawGroupChart(*group);
    }
}

ChannelNames MainWindow::channelCaptions() const {
    ChannelNames names;
    for (int i = 0; i < kChannelCount; ++i)
        names[i] = m_option1[i]->text().toLatin1().toStdString();
    return names;
}

void MainWindow::drawChannelChart(int channel) {
    if (!tq3::drawChannelChart(m_historyChart, m_state, channel, m_check1->isChecked(),
                               channelCaptions()))
        return;
    m_chartView->setValueUnit(m_label1[channel]->text());
    m_chartView->render(m_historyChart);
    showRecord(m_hScroll1->value());
}

void MainWindow::drawGroupChart(const std::vector<int>& channels) {
    tq3::drawGroupChart(m_historyChart, m_state, channels, channelCaptions());
    m_chartView->setValueUnit(channels.empty() ? QString() : m_label1[channels.front()]->text());
    m_chartView->render(m_historyChart);
    if (m_scrollMaximum > 0) showRecord(m_hScroll1->value());
}

ExportGuard MainWindow::exportGuard() const {
    std::vector<std::string> selection;
    for (const QString& path : m_list3)
        selection.push_back(localPath(path));
    if (m_state.currentInputPath != kDefaultTlmName &&
        m_state.currentInputPath != kDefaultScreenshotName)
        selection.push_back(m_state.currentInputPath);
    return ExportGuard(std::move(selection));
}

bool MainWindow::writeOutput(const std::string& path, const std::string& bytes) {
    const QString name = QFile::decodeName(path.c_str());
    const std::string reason = writeFileAtomically(path, bytes);
    m_statusLine->setText(reason.empty() ? name + " has been written"
                                         : name + " could not be written: " + latin1(reason));
    return reason.empty();
}

void MainWindow::writeCsvFile() {
    if (m_state.currentInputPath.empty()) {
        m_statusLine->setText("no input file");
        return;
    }
    const std::string path = exportGuard().freePath(exportPath(m_state.currentInputPath, ".csv"));
    const RecordStore& store = m_state.type1Store;
    writeOutput(path, csvExportText(store, store.count(), channelCaptions(), m_decimalSeparator));
}

void MainWindow::writeTlmFile() {
    if (m_state.currentInputPath.empty()) m_state.currentInputPath = kDefaultTlmName;
    // The default name is the snapshot itself: a second snapshot replaces the first.
    const std::string path = exportGuard().freePath(exportPath(m_state.currentInputPath, ".tlm"));
    std::array<PanelLine, kChannelCount> panel;
    for (int i = 0; i < kChannelCount; ++i)
        panel[i] = {m_option1[i]->text().toLatin1().toStdString(),
                    m_text1[i]->text().toLatin1().toStdString(),
                    m_label1[i]->text().toLatin1().toStdString()};
    writeOutput(path, tlmSnapshotText(panel));
}

void MainWindow::command1Click() {
    m_check1->hide();
    m_command1->hide();
    QCoreApplication::processEvents();
    const QImage picture = grabClientArea(centralWidget());
    // Without an input the default name is no input: an earlier screenshot is replaced.
    const bool withoutInput =
        m_state.currentInputPath.empty() || m_state.currentInputPath == kDefaultScreenshotName;
    if (withoutInput) m_state.currentInputPath = kDefaultScreenshotName;
    std::string bitmap = bitmapPath(m_state.imageDirectory, m_state.currentInputPath);
    if (!withoutInput) bitmap = bitmapPathBesideInput(bitmap, m_state.currentInputPath);
    bitmap = exportGuard().freePath(bitmap);
    const QString bitmapName = QFile::decodeName(bitmap.c_str());
    const QString reason = saveBitmap(picture, bitmapName);
    m_statusLine->setText(reason.isEmpty() ? bitmapName + " saved"
                                           : bitmapName + " could not be written: " + reason);
    m_check1->show();
    m_command1->show();
    if (!reason.isEmpty()) return; // nothing to convert
    if (startConverter(bitmapName))
        m_statusLine->setText(QFile::decodeName(pngName(bitmap).c_str()) + " converted and saved");
    else
        showError("nconvert.exe not found");
}

QString MainWindow::winsockState() {
    const int state = static_cast<int>(m_live->state());
    if (const auto colour = linkStateColour(state)) {
        QPalette lamp = m_shape10->palette();
        lamp.setColor(QPalette::Window, QColor(colour->red, colour->green, colour->blue));
        m_shape10->setPalette(lamp);
    }
    return linkStateText(state);
}

void MainWindow::timer1Tick() {
    m_label2->setText(winsockState());
}

void MainWindow::check5Click() {
    if (m_check5->isChecked()) {
        m_state.droppedRecordsReported = false; // a new live session
        m_pendingLog.clear();
        m_asciiLog->clear();
        QString reason;
        m_plannedDelayMs = 0;
        if (!m_live->connectToServer(m_tcpServer, m_tcpPort, &reason)) {
            m_statusLine->setText("TCP client: " + reason);
            m_label2->setText(winsockState());
        }
        m_timer1->start();
    } else {
        m_reconnectTimer->stop();
        m_plannedDelayMs = 0;
        m_live->close();
        m_label2->setText(winsockState());
        m_timer1->stop();
    }
}

void MainWindow::check1Click() {
    drawChannelChart(static_cast<std::int16_t>(m_state.selectedChannel));
}

} // namespace tq3
