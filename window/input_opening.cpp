/*
 * Turns a dialog choice, dropped files or command-line names into a sorted selection and reads
 * each into the telemetry state through the sink the options supply. While reading, the open
 * actions are disabled and the wait cursor shows. The readers report through noteUnreadable and
 * noteSummary into m_open, which each read starts empty. reportOpen then writes the totals and
 * notes to the log and the status line.
 */
#include "window/input_opening.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include "output/atomic_file_qt.h"
#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"
#include "window/ascii_log.h"
#include "window/channel_panel.h"
#include "window/file_chooser.h"
#include "window/form_helpers.h"

namespace tq3 {

namespace {
const char* const kKissFilter = "KISS Files (*.kss);;All Files (*)";
const char* const kLogFilter = "Log Files (*.csv);;All Files (*)";
const char* const kTooManyFiles = "Es wurden zu viele Dateien ausgewählt!";
} // namespace

InputOpening::InputOpening(TelemetryState& state, ChannelPanel& panel, AsciiLog& log,
                           QLineEdit* statusLine, Options options)
    : m_state(state), m_panel(panel), m_log(log), m_statusLine(statusLine),
      m_options(std::move(options)) {}

// Destroyed mid-read, the override cursor pushed by setBusy is popped so it does not outlive the
// object.
InputOpening::~InputOpening() {
    if (m_busy) QApplication::restoreOverrideCursor();
}

// Remote URLs are skipped; data with no local file gives an empty list.
QStringList InputOpening::localFiles(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

// Unlike the dialogs, dropped or named files pass no size check and are read by their names.
void InputOpening::openFiles(const QStringList& paths) {
    resetView();
    setSelectedInputs(paths);
    readInputs(OpenMode::ByName);
}

// The paths go through std::string only for sortInputPaths; both conversions use UTF-8.
void InputOpening::setSelectedInputs(const QStringList& chosen) {
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(path.toStdString());
    sortInputPaths(paths);
    m_selectedInputs.clear();
    for (const auto& path : paths)
        m_selectedInputs << QString::fromStdString(path);
}

void InputOpening::resetView() {
    m_panel.setChannelCaptions();
    m_panel.clearValues();
    resetStores(m_state);
    m_log.clear();
}

bool InputOpening::chooseInputs(const QString& filter, bool readAgainOnCancel) {
    // The dialogs open in the folder used last.
    const auto settings =
        m_options.settingsFile.isEmpty()
            ? std::make_unique<QSettings>("TQ-3", "tq3-decoder")
            : std::make_unique<QSettings>(m_options.settingsFile, QSettings::IniFormat);
    m_options.chooser->startDirectory = settings->value("lastFolder").toString();
    const FileChoice choice = m_options.chooser->chooseFiles(m_options.dialogParent, filter);
    // The folder is kept even when the selection turns out too large.
    if (choice.outcome == FileChoice::Outcome::Chosen && !choice.paths.isEmpty())
        settings->setValue("lastFolder", QFileInfo(choice.paths.front()).absolutePath());
    switch (choice.outcome) {
    // With readAgainOnCancel the view is emptied and true returned, so the caller reads the
    // unchanged earlier selection again; without it nothing is touched.
    case FileChoice::Outcome::Cancelled:
        if (readAgainOnCancel) resetView();
        return readAgainOnCancel;
    case FileChoice::Outcome::Failed:
        return false;
    case FileChoice::Outcome::Chosen:
        break;
    }
    // The view is emptied before the size check, so a refused selection leaves an empty view while
    // the earlier selection stays in m_selectedInputs.
    resetView();
    if (selectionTooLarge(choice.paths)) {
        m_options.showMessage(QString::fromUtf8(kTooManyFiles));
        return false;
    }
    setSelectedInputs(choice.paths);
    return true;
}

void InputOpening::openKissFiles() {
    // A cancelled dialog reads the earlier selection again, into emptied stores.
    if (chooseInputs(kKissFilter, true)) readInputs(OpenMode::KissFiles);
}

void InputOpening::openSatnogsFiles() {
    // A cancelled dialog changes nothing, and the repair only touches files chosen here.
    if (chooseInputs(kLogFilter, false)) readInputs(OpenMode::SatnogsFiles);
}

void InputOpening::readInputs(OpenMode mode) {
    for (QAction* action : m_openActions)
        action->setEnabled(false);
    // The loop works on a copy, so a selection changed while events run does not alter this read.
    const QStringList inputs = m_selectedInputs;
    m_open = {};
    QStringList& notes = m_open.notes; // what must still be said once everything is read
    // A long export shows its progress in the record counter, and the window stays alive.
    const ReadProgress progress = [this](std::uint64_t done, std::uint64_t total) {
        // The counter shows lines still to read: total 500 with 120 done shows 380.
        m_options.showProgress(QString::number(total - done));
        letEventsRun();
    };
    for (const QString& path : inputs) {
        m_state.currentInputPath = localPath(path);
        m_statusLine->setText(path);
        letEventsRun();
        // Files dropped or named at start are told apart as tq3-cli tells them.
        const std::optional<InputKind> kind =
            mode == OpenMode::KissFiles      ? std::optional(InputKind::kissCapture)
            : mode == OpenMode::SatnogsFiles ? std::optional(InputKind::satnogsExport)
                                             : std::nullopt;
        // The reader takes LF, CR LF and CR line ends as they come; only the files chosen in
        // the SatNOGS dialog get LF-only line ends repaired on disk.
        if (mode == OpenMode::SatnogsFiles && !repairLineEndsOnDisk(path, notes)) break;
        setBusy(true);
        // KISS captures skip this extra event pass.
        if (kind != InputKind::kissCapture) letEventsRun(); // the busy cursor shows at once
        SourceSink& sink = m_options.sink();
        readInput(m_state.currentInputPath, kind, StreamInputs::refused, m_state, sink, progress);
        noteDroppedRecords(m_state, sink);
        m_options.afterFile();
    }
    // With nothing selected there is no summary, only the pending log.
    if (inputs.isEmpty())
        m_log.flush();
    else
        reportOpen();
    setBusy(false);
    for (QAction* action : m_openActions)
        action->setEnabled(true);
}

bool InputOpening::repairLineEndsOnDisk(const QString& path, QStringList& notes) {
    const FileBytes file = readFileBytes(localPath(path), StreamInputs::refused);
    if (!file.ok()) {
        // The note also appears in the status line at once, before the summary replaces it.
        notes << path + " could not be read: " + latin1(file.error);
        m_statusLine->setText(notes.back());
        return false;
    }
    // Only what looks like a text export is touched: a capture chosen through "All Files" must
    // not get bytes inserted.
    if (!looksLikeTextExport(file.bytes())) return true;
    const auto repaired = repairLineEnds(file.bytes());
    // No value means no repair is needed, and the file stays untouched.
    if (!repaired) return true;
    const QByteArray bytes(reinterpret_cast<const char*>(repaired->data()),
                           static_cast<qsizetype>(repaired->size()));
    // A failed rewrite is only noted; true lets the file be read as it is.
    if (const QString reason = writeFileAtomically(path, bytes); !reason.isEmpty())
        notes << path + ": line ends could not be repaired (" + reason + "), read as they are";
    return true;
}

void InputOpening::letEventsRun() {
    m_log.flush();
    QCoreApplication::processEvents();
}

void InputOpening::noteUnreadable(const std::string& path, const QString& text) {
    m_open.notes << text;
    m_open.unreadable.insert(path);
}

void InputOpening::noteSummary(const std::string& path, const InputSummary& summary) {
    m_open.total += summary;
    ++m_open.files;
    // A file already noted as unreadable gets no second "no telemetry" note.
    if (!summary.hasTelemetry() && !m_open.unreadable.contains(path))
        m_open.notes << QFile::decodeName(path.c_str()) + ": no TQ-3 telemetry frames";
}

void InputOpening::reportOpen() {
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
    m_log.append(log.toLatin1().toStdString());
    m_log.flush();
    QString status =
        QString("%1 file(s): %2 frames, %3").arg(m_open.files).arg(t.framesRead).arg(counts);
    if (t.skipped > 0) status += QString(", %1 skipped").arg(t.skipped);
    if (t.droppedRecords > 0) status += QString(", %1 dropped").arg(t.droppedRecords);
    // Notes come first, joined by "; ", e.g. "x.csv: no TQ-3 telemetry frames | 1 file(s): 0
    // frames, 0 type-1 and 0 type-2 records".
    m_statusLine->setText(m_open.notes.isEmpty() ? status
                                                 : m_open.notes.join("; ") + " | " + status);
}

void InputOpening::setBusy(bool busy) {
    // The guard keeps the override-cursor stack at one entry, although readInputs calls
    // setBusy(true) once per file.
    if (busy == m_busy) return;
    m_busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

} // namespace tq3
