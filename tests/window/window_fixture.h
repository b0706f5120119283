#pragma once
// A main window over a temporary application directory, with a file chooser and message box
// that tests answer.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <deque>
#include <memory>

#include <gtest/gtest.h>

#include "samples/generator/frame_synth.h"
#include "tests/temp_dir.h"
#include "window/main_window.h"
#include <QTimer>

namespace tq3::test {

class ScriptedChooser : public FileChooser {
public:
    FileChoice chooseFiles(QWidget*, const QString& filter) override {
        filters << filter;
        startDirectories << startDirectory;
        if (answers.empty()) return {FileChoice::Outcome::Cancelled, {}};
        FileChoice answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void choose(const QStringList& paths) {
        answers.push_back({FileChoice::Outcome::Chosen, paths});
    }
    void cancel() { answers.push_back({FileChoice::Outcome::Cancelled, {}}); }

    std::deque<FileChoice> answers;
    QStringList filters;
    QStringList startDirectories; // where each dialog opened
};

// A UTC clock that shows the time a test sets.
class SetClock : public UtcClock {
public:
    UtcInstant now() override { return receivedTimeInstant(text).value(); }
    std::string text = "2026-12-13 15:05:55.250";
};

class WindowTest : public ::testing::Test {
protected:
    // Builds the window; conf.ini is written first when given.
    void makeWindow(
        const std::optional<std::string>& confIni = "TCP_SERVER=localhost\r\nTCP_PORT=8001\r\n") {
        if (confIni) dir.write("conf.ini", *confIni);
        WindowOptions options;
        options.applicationDirectory = QString::fromStdString(dir.path().string());
        options.chooser = chooser;
        options.showMessage = [this](const QString& text) { messages << text; };
        options.settingsFile = QString::fromStdString(settingsDir.file("settings.ini"));
        options.clock = clock;
        // Each test's events its own, apart from the files under test.
        options.eventFile = QString::fromStdString(settingsDir.file("events.log"));
        window = std::make_unique<MainWindow>(options);
    }
    QString path(const std::string& name) const { return QString::fromStdString(dir.file(name)); }
    // A capture of type-1 frames whose channel 0 holds the markers, received a second apart.
    std::string writeCapture(const std::string& name, std::initializer_list<int> type1Markers,
                             int type2Frames = 0, int firstSecond = 0) {
        synth::Bytes capture;
        int second = firstSecond;
        for (const int marker : type1Markers) {
            synth::appendTextTimestamp(capture, 1644064496000ULL +
                                                    static_cast<std::uint64_t>(second++) * 1000);
            auto frame = synth::type1Frame(1644064400, marker);
            frame[21] = static_cast<std::uint8_t>(marker);
            synth::appendKissFrame(capture, 0x00, frame);
        }
        for (int i = 0; i < type2Frames; ++i)
            synth::appendKissFrame(capture, 0x00, synth::type2Frame(1644064400, i));
        return dir.write(name, capture);
    }
    int type1Marker(int n) const {
        return static_cast<int>(window->state().type1Store.record(n).values[0]);
    }

    TempDir dir;
    TempDir settingsDir; // the window's settings, apart from the files under test
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    QStringList messages;
    std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
    std::unique_ptr<MainWindow> window;
};

} // namespace tq3::test
