#pragma once
// Opening inputs: the two open dialogs, the selected inputs (the files chosen, in reading
// order), reading them, the line-end repair of SatNOGS exports, files named on the command line or
// dropped on the window, and the summary said once everything is read.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "decoding/frame_decoder.h"
#include "sources/source_sink.h"

class QAction;
class QLineEdit;
class QMimeData;
class QWidget;

namespace tq3 {

class AsciiLog;
class ChannelPanel;
class FileChooser;

class InputOpening {
public:
    struct Options {
        QWidget* dialogParent;
        std::shared_ptr<FileChooser> chooser;
        QString settingsFile; // where the folder used last is kept; empty: the user's settings
        std::function<void(const QString&)> showMessage; // a message box
        // Where the readers report; asked at each read.
        std::function<SourceSink&()> sink;
        // A file has been read: the window shows it and its frames go to the archive.
        std::function<void()> afterFile;
        // A long read's progress: the lines still to read (shown in the record counter).
        std::function<void(const QString&)> showProgress;
    };
    InputOpening(TelemetryState& state, ChannelPanel& panel, AsciiLog& log, QLineEdit* statusLine,
                 Options options);
    ~InputOpening();

    const QStringList& selectedInputs() const { return m_selectedInputs; }
    // A menu command that opens inputs: disabled while inputs are read.
    void addOpenAction(QAction* action) { m_openActions << action; }

    void openKissFiles();
    void openSatnogsFiles();
    // Reads files named on the command line or dropped on the window, in reading order: a name
    // ending in ".csv" (any case) as a SatNOGS export, anything else as a KISS capture. The
    // files are never rewritten.
    void openFiles(const QStringList& paths);
    // The local files among dropped data.
    static QStringList localFiles(const QMimeData* data);

    // The wait cursor while inputs are read.
    void setBusy(bool busy);
    // What the readers report about each input, for the summary.
    void noteUnreadable(const std::string& path, const QString& text);
    void noteSummary(const std::string& path, const InputSummary& summary);

private:
    // How the selected inputs are read: by the open command that chose them, or by their names.
    enum class OpenMode {
        KissFiles,    // KISS captures
        SatnogsFiles, // SatNOGS exports whose LF-only line ends are repaired in the file
        ByName,       // by inputKindOf; never rewritten (files dropped or named at start)
    };
    // Shows the pending log and lets pending window events run.
    void letEventsRun();
    // Empties the panel, the stores and the log for a new selection.
    void resetView();
    // Runs the open dialog and fills the selected inputs; false when nothing is to be read.
    bool chooseInputs(const QString& filter, bool readAgainOnCancel);
    void setSelectedInputs(const QStringList& paths);
    void readInputs(OpenMode mode);
    // Rewrites an LF-only export chosen in the SatNOGS dialog with CR LF; a failed rewrite is
    // noted and the file is read as it is. False when the file cannot be read at all.
    bool repairLineEndsOnDisk(const QString& path, QStringList& notes);
    // Ends an open: the summary at the end of the log, its short form in the status line.
    void reportOpen();

    TelemetryState& m_state;
    ChannelPanel& m_panel;
    AsciiLog& m_log;
    QLineEdit* m_statusLine;
    Options m_options;
    QStringList m_selectedInputs; // sorted ignoring case
    QList<QAction*> m_openActions;
    bool m_busy = false;
    // What the files of one open gave, and what must be said about them.
    struct OpenSummary {
        int files = 0;
        InputSummary total;
        QStringList notes;                // files without telemetry, unreadable or unrepaired
        std::set<std::string> unreadable; // paths already said to be unreadable
    } m_open;
};

} // namespace tq3
