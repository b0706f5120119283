/*
 * Runs the platform's multi-select open dialog and measures a selection against the 2048-character
 * limit of the open commands.
 */
#include "window/file_chooser.h"

#include <QFileDialog>
#include <QFileInfo>

namespace tq3 {

FileChoice DialogFileChooser::chooseFiles(QWidget* parent, const QString& filter) {
    FileChoice choice;
    choice.paths = QFileDialog::getOpenFileNames(parent, QString(), startDirectory, filter);
    // An empty list counts as Cancelled, so this chooser never reports Failed.
    choice.outcome =
        choice.paths.isEmpty() ? FileChoice::Outcome::Cancelled : FileChoice::Outcome::Chosen;
    return choice;
}

bool selectionTooLarge(const QStringList& paths) {
    constexpr qsizetype kBufferCharacters = 2048;
    if (paths.size() == 1) return paths.front().size() > kBufferCharacters;
    qsizetype length = 0;
    // Several files count as the directory once plus one separator and name each; e.g. directory
    // "C:/d" (4) with "a.kss" and "b.kss" gives 4 + 6 + 6 = 16.
    for (const QString& path : paths)
        length += 1 + QFileInfo(path).fileName().size();
    if (!paths.isEmpty()) length += QFileInfo(paths.front()).absolutePath().size();
    return length > kBufferCharacters;
}

} // namespace tq3
