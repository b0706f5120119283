/*
 * Builds three sinks with the same reporting targets and hangs different reception handlers on
 * them. The file sink feeds the archive; the live sink feeds the archive, the uploads and the MQTT
 * feed. The archive and the MQTT feed exist only after openArchive and configureMqtt, and every
 * handler checks for them, so receptions before then skip those routes. Archive and MQTT faults
 * may come from other threads and are queued onto the status line's thread. configureUploads reads
 * the archive location, so it gets an outbox only after openArchive.
 */
#include "window/frame_routes.h"

#include <QFile>
#include <QLineEdit>

#include "archive/archive_feed.h"
#include "mqtt/mqtt_feed.h"
#include "places/user_places.h"
#include "station/configuration.h"
#include "window/event_log.h"
#include "window/upload_link.h"
#include "window/window_sink.h"

namespace tq3 {

FrameRoutes::FrameRoutes(TelemetryState& state, AsciiLog& log, QLineEdit* statusLine,
                         RecordBrowser& browser, InputOpening& inputs,
                         std::function<void()> afterArrival, std::filesystem::path samples)
    : m_state(state), m_statusLine(statusLine), m_samples(std::move(samples)),
      m_upload(std::make_unique<UploadLink>(statusLine)) {
    // The three sinks differ only in the handlers added to their receptions below.
    const auto makeSink = [&] {
        return std::make_unique<WindowSink>(state, log, statusLine, browser, inputs, afterArrival);
    };
    m_window = makeSink();
    m_files = makeSink();
    m_live = makeSink();
    // Files feed the archive, the program's own samples excepted; live receptions feed the
    // archive (a batch per arrival) and are shared.
    m_files->receptions().add([this](const Reception& reception) {
        // The sample check is cached per input path, so a long file costs one string comparison
        // per reception.
        if (m_archive && archivesCurrentInput()) m_archive->push(reception);
    });
    m_live->receptions().add(
        [this](const Reception& reception) {
            if (m_archive) m_archive->push(reception);
        },
        [this] {
            if (m_archive) m_archive->flush();
        });
    m_live->receptions().add([this](const Reception& reception) { m_upload->share(reception); });
    m_live->receptions().add([this](const Reception& reception) {
        if (m_mqtt) m_mqtt->publishRecord(reception, m_state);
    });
}

FrameRoutes::~FrameRoutes() = default; // the sinks, the feed, the uploads, then the archive

void FrameRoutes::watchLimits(LimitWatch* watch) {
    m_live->watchLimits(watch);
}

void FrameRoutes::noteEvents(EventLog* events) {
    m_events = events;
    m_live->noteEvents(events);
    m_upload->noteEvents(events);
}

bool FrameRoutes::archivesCurrentInput() {
    // isSampleFile runs again only when the path changes; currentInputPath is set by the input
    // reader before each file.
    if (m_state.currentInputPath != m_lastInputChecked) {
        m_lastInputChecked = m_state.currentInputPath;
        m_lastInputIsSample = isSampleFile(m_lastInputChecked, m_samples);
    }
    return !m_lastInputIsSample;
}

void FrameRoutes::openArchive(const std::optional<std::string>& configured) {
    const std::string location = configured.value_or(defaultArchiveLocation());
    // "NO" in any case turns the archive off: the feed is still made, with an empty location, and
    // archiveLocation() is empty.
    const bool off = QString::fromStdString(location).compare("NO", Qt::CaseInsensitive) == 0;
    m_archiveLocation = off ? QString() : QFile::decodeName(location.c_str());
    // The window never waits for a server or another writer's lock; the fault is said here,
    // on the window's thread.
    QLineEdit* statusLine = m_statusLine;
    m_archive = std::make_unique<ArchiveFeed>(
        off ? std::string() : location,
        [this, statusLine](const std::string& reason) {
            const QString text = "Archive: " + QFile::decodeName(reason.c_str());
            QMetaObject::invokeMethod(
                statusLine,
                [this, statusLine, text] {
                    statusLine->setText(text);
                    if (m_events) m_events->add(EventKind::archive, text);
                },
                Qt::QueuedConnection);
        },
        ArchiveUse::shared, FeedThread::worker);
}

QString FrameRoutes::configureUploads(const Configuration& config) {
    // When the archive is off or not yet opened, the outbox passed is an empty string.
    return m_upload->configure(config, QFile::encodeName(m_archiveLocation).toStdString());
}

QString FrameRoutes::configureMqtt(const Configuration& config) {
    // Dropping the old feed first means a configuration without MQTT, or any failure below, leaves
    // no feed running.
    m_mqtt.reset();
    if (!config.mqttUrl) return {};
    MqttFeedSettings settings;
    settings.target = *readMqttTarget(*config.mqttUrl).target; // checked when read
    std::string fault;
    if (!readMqttPassword(config.mqttPasswordFile.value_or(""), settings.password, fault))
        return "No MQTT feed: " + QFile::decodeName(fault.c_str());
    // The station falls back to the callsign, then to an empty name.
    settings.station = config.stationName.value_or(config.callsign.value_or(""));
    settings.discovery = config.mqttDiscovery.value_or(false);
    QLineEdit* statusLine = m_statusLine;
    m_mqtt =
        std::make_unique<MqttFeed>(std::move(settings), [statusLine](const std::string& notice) {
            const QString text = "MQTT " + QFile::decodeName(notice.c_str());
            QMetaObject::invokeMethod(
                statusLine, [statusLine, text] { statusLine->setText(text); },
                Qt::QueuedConnection);
        });
    // A feed that cannot start is discarded, so the live handler's null check skips publishing.
    if (const std::string reason = m_mqtt->start(); !reason.empty()) {
        m_mqtt.reset();
        return "No MQTT feed: " + QFile::decodeName(reason.c_str());
    }
    return {};
}

} // namespace tq3
