#include "window/exports.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "output/atomic_file_qt.h"
#include "output/output_names.h"
#include "output/screenshot.h"
#include "output/tlm_export.h"
#include "places/user_places.h"
#include "sources/utc_clock.h"
#include "window/channel_panel.h"
#include "window/export_guard.h"
#include "window/form_helpers.h"

namespace tq3 {

Exports::Exports(TelemetryState& state, const QStringList& selectedInputs,
                 const ChannelPanel& panel, Controls controls, char decimalSeparator,
                 std::function<void(const QString&)> showError)
    : m_state(state), m_selectedInputs(selectedInputs), m_panel(panel), m_controls(controls),
      m_decimalSeparator(decimalSeparator), m_showError(std::move(showError)) {}

ExportGuard Exports::exportGuard() const {
    std::vector<std::string> selection;
    for (const QString& path : m_selectedInputs)
        selection.push_back(localPath(path));
    if (m_state.currentInputPath != kDefaultTlmName &&
        m_state.currentInputPath != kDefaultScreenshotName)
        selection.push_back(m_state.currentInputPath);
    return ExportGuard(std::move(selection));
}

bool Exports::writeOutput(const std::string& path, const std::string& bytes) {
    const QString name = QFile::decodeName(path.c_str());
    const QString reason = writeFileAtomically(
        name, QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    sayFile(reason.isEmpty() ? name + " has been written"
                             : name + " could not be written: " + reason);
    return reason.isEmpty();
}

void Exports::sayFile(const QString& text) {
    m_controls.statusLine->setText(text);
    if (noteFile) noteFile(text);
}

void Exports::writeCsvFile() {
    if (m_state.currentInputPath.empty()) {
        m_controls.statusLine->setText("no input file");
        return;
    }
    const std::string path = exportGuard().freePath(exportPath(m_state.currentInputPath, ".csv"));
    const RecordStore& store = m_state.type1Store;
    writeOutput(path, csvExportText(store, 1, store.count(), m_names, m_decimalSeparator));
}

void Exports::writeTlmFile() {
    if (m_state.currentInputPath.empty()) m_state.currentInputPath = kDefaultTlmName;
    // The default name is the snapshot itself: a second snapshot replaces the first.
    const std::string path = exportGuard().freePath(exportPath(m_state.currentInputPath, ".tlm"));
    const auto labelText = [](const QLabel* label) {
        return label->text().toLatin1().toStdString();
    };
    writeOutput(path, tlmSnapshotText(m_panel.lines(), {labelText(m_panel.recordLabel()),
                                                        labelText(m_panel.rxTimeLabel()),
                                                        labelText(m_panel.obcTimeLabel())}));
}

void Exports::takeScreenshot() {
    // Hiding the focused button would hand the focus on, and a line edit taking it by the tab
    // chain selects its text: the button lets the focus go first.
    const bool buttonFocused = m_controls.screenshotButton->hasFocus();
    if (buttonFocused) m_controls.screenshotButton->clearFocus();
    m_controls.barsBox->hide();
    m_controls.screenshotButton->hide();
    QCoreApplication::processEvents();
    const QImage picture = grabClientArea(m_controls.clientArea);
    // Without an input the default name is no input: an earlier screenshot is replaced.
    const bool withoutInput =
        m_state.currentInputPath.empty() || m_state.currentInputPath == kDefaultScreenshotName;
    if (withoutInput) m_state.currentInputPath = kDefaultScreenshotName;
    std::string bitmap = bitmapPath(m_state.imageDirectory, m_state.currentInputPath);
    if (!withoutInput) bitmap = bitmapPathBesideInput(bitmap, m_state.currentInputPath);
    // A live window changes from second to second: each picture is kept, named after its time.
    if (withoutInput && liveSession && liveSession() && clock) {
        const std::string directory = m_state.imageDirectory;
        bitmap = directory + liveScreenshotName(clock->utcClockText(), [&](const std::string& n) {
                     return std::filesystem::exists(directory + n) ||
                            std::filesystem::exists(directory + pngName(n));
                 });
    }
    // The pictures folder of a new account may not exist yet: it is made with the first picture.
    const std::string folderProblem = makeDirectories(std::filesystem::path(bitmap).parent_path());
    bitmap = exportGuard().freePath(bitmap);
    const QString bitmapName = QFile::decodeName(bitmap.c_str());
    QString reason = saveBitmap(picture, bitmapName);
    if (!reason.isEmpty() && !folderProblem.empty()) reason = QString::fromStdString(folderProblem);
    sayFile(reason.isEmpty() ? bitmapName + " saved"
                             : bitmapName + " could not be written: " + reason);
    m_controls.barsBox->show();
    m_controls.screenshotButton->show();
    if (buttonFocused) m_controls.screenshotButton->setFocus(Qt::OtherFocusReason);
    if (!reason.isEmpty()) return; // nothing to convert
    const QString png = QFile::decodeName(pngName(bitmap).c_str());
    // The configured converter when it is installed; else the program's own PNG writer.
    if (converterInstalled() && startConverter(bitmapName)) {
        sayFile(png + " converted and saved");
        return;
    }
    const std::string pngPath = exportGuard().freePath(localPath(png));
    const QString written = QFile::decodeName(pngPath.c_str());
    if (const QString failed = savePng(picture, written); !failed.isEmpty()) {
        sayFile(bitmapName + " saved; " + written + " could not be written: " + failed);
        m_showError("nconvert.exe not found");
        return;
    }
    sayFile(written + " saved by the decoder itself (nconvert not found)");
}

} // namespace tq3
