#pragma once
// Where the window's frames go: the sinks the readers and the live link report to, the mission
// archive that files and live arrivals feed (the program's own samples excepted), and the SiDS
// uploads that share live frames.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLineEdit;

namespace tq3 {

class ArchiveFeed;
class AsciiLog;
class EventLog;
class InputOpening;
class LimitWatch;
class MqttFeed;
class RecordBrowser;
class UploadLink;
class WindowSink;
struct Configuration;
struct TelemetryState;

class FrameRoutes {
public:
    // What the sinks report to; afterArrival brings the display up to date after a live
    // arrival; samples is the program's samples folder (empty: none found).
    FrameRoutes(TelemetryState& state, AsciiLog& log, QLineEdit* statusLine, RecordBrowser& browser,
                InputOpening& inputs, std::function<void()> afterArrival,
                std::filesystem::path samples);
    ~FrameRoutes();
    FrameRoutes(const FrameRoutes&) = delete;
    FrameRoutes& operator=(const FrameRoutes&) = delete;

    // Opens the archive that ARCHIVE names (empty: the default location; "NO": none). It is
    // opened and written on a thread of its own; a failing archive is said once in the status
    // line, and decoding goes on.
    void openArchive(const std::optional<std::string>& configured);
    // Starts the uploads conf.ini asks for, with the archive as their outbox; why none run
    // although asked, or empty.
    QString configureUploads(const Configuration& config);
    // Starts the MQTT feed of live records that MQTT asks for (none without it); why it cannot
    // run, or empty.
    QString configureMqtt(const Configuration& config);
    // Live records are judged against watch's limits.
    void watchLimits(LimitWatch* watch);
    // Alarms, upload answers and archive outages go to events as well (null: nowhere).
    void noteEvents(EventLog* events);

    WindowSink& windowSink() { return *m_window; } // the window alone
    WindowSink& fileSink() { return *m_files; }    // the window, and receptions to the archive
    WindowSink& liveSink() { return *m_live; }     // and receptions shared over SiDS
    // A path or postgresql:// URL; empty when off (ARCHIVE=NO).
    const QString& archiveLocation() const { return m_archiveLocation; }
    ArchiveFeed* archiveFeed() const { return m_archive.get(); }

private:
    // The file being read goes to the archive: the program's own samples are made-up frames.
    bool archivesCurrentInput();

    TelemetryState& m_state;
    QLineEdit* m_statusLine;
    std::filesystem::path m_samples;
    QString m_archiveLocation;
    std::unique_ptr<ArchiveFeed> m_archive;
    std::unique_ptr<UploadLink> m_upload;
    std::unique_ptr<MqttFeed> m_mqtt;
    std::unique_ptr<WindowSink> m_window, m_files, m_live;
    std::string m_lastInputChecked; // the input archivesCurrentInput last looked at
    bool m_lastInputIsSample = false;
    EventLog* m_events = nullptr;
};

} // namespace tq3
