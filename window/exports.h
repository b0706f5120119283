#pragma once
// The exports: "Write CSV File" (the type-1 records), "Write TLM File" (the panel as it
// stands) and the "S" button's screenshot. Each is written whole beside the input, never over
// raw data, and the status line says where it went or why it failed.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "decoding/frame_decoder.h"
#include "output/csv_export.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tq3 {

class ChannelPanel;
class ExportGuard;
class UtcClock;

class Exports {
public:
    struct Controls {
        QWidget* clientArea;   // what the screenshot shows
        QCheckBox* barsBox;    // hidden while the screenshot is taken
        QPushButton* screenshotButton; // the "S" button, likewise
        QLineEdit* statusLine;
    };
    // selectedInputs is the current selection; showError shows a message box.
    Exports(TelemetryState& state, const QStringList& selectedInputs, const ChannelPanel& panel,
            Controls controls, char decimalSeparator,
            std::function<void(const QString&)> showError);

    void writeCsvFile();
    void writeTlmFile();
    // The "S" button: the client area as a BMP in IMAGE_PATH, converted to PNG when it can be.
    void takeScreenshot();

    // Each file written or not written, for the event list (empty: nowhere).
    std::function<void(const QString& text)> noteFile;
    // True while a live session runs: its screenshots are named after the time taken.
    std::function<bool()> liveSession;
    std::shared_ptr<UtcClock> clock; // for those names; empty: no live names

private:
    // The names the outputs must not take now.
    ExportGuard exportGuard() const;
    // Writes bytes whole to path; the status line says where, or why it failed.
    bool writeOutput(const std::string& path, const std::string& bytes);
    // The status line says text, and the event list keeps it.
    void sayFile(const QString& text);

    TelemetryState& m_state;
    const QStringList& m_selectedInputs;
    const ChannelPanel& m_panel;
    Controls m_controls;
    char m_decimalSeparator;
    std::function<void(const QString&)> m_showError;
    const ChannelNames m_names = tableChannelNames();
};

} // namespace tq3
