#pragma once
// The open-file dialog behind the two open commands, as an interface so tests can answer it.

#include <QString>
#include <QStringList>

class QWidget;

namespace tq3 {

struct FileChoice {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    QStringList paths; // full paths, when chosen
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Asks for one or several existing files; filter in the dialog's form, "Name (*.x);;...".
    virtual FileChoice chooseFiles(QWidget* parent, const QString& filter) = 0;

    QString startDirectory; // where the dialog opens; empty: the working directory
};

// The platform's multi-select open dialog.
class DialogFileChooser : public FileChooser {
public:
    FileChoice chooseFiles(QWidget* parent, const QString& filter) override;
};

// True when the selection, as directory and names separated by NUL the way the platform
// dialog returns it, does not fit the 2048 characters the open commands allow.
bool selectionTooLarge(const QStringList& paths);

} // namespace tq3
