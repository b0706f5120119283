#include "window/upload_link.h"

#include <QFile>
#include <QLineEdit>
#include <QObject>

#include "exchange/sids_uploader.h"
#include "network/url_text.h"
#include "station/configuration.h"
#include "window/event_log.h"

namespace tq3 {

UploadLink::UploadLink(QLineEdit* statusLine)
    : m_statusLine(statusLine), m_context(std::make_unique<QObject>()) {}

// The uploader stops first (its last notices are then dropped with the context).
UploadLink::~UploadLink() {
    m_uploader.reset();
    m_context.reset();
}

QString UploadLink::configure(const Configuration& config, const std::string& archiveLocation) {
    m_uploader.reset();
    if (!config.uploadUrl) return {}; // off: the station keys alone share nothing
    QStringList missing;
    if (!config.callsign) missing << "CALLSIGN";
    if (!config.latitude) missing << "LATITUDE";
    if (!config.longitude) missing << "LONGITUDE";
    if (!config.noradId) missing << "NORAD_ID";
    if (!missing.isEmpty())
        return "No uploads: UPLOAD_URL needs " + missing.join(", ") + " in conf.ini";
    if (archiveLocation.empty())
        return "No uploads: they keep their outbox in the archive, and ARCHIVE=NO";
    UploadTarget target{*config.uploadUrl,
                        {*config.callsign, *config.latitude, *config.longitude, *config.noradId,
                         std::nullopt, std::nullopt, config.stationName.value_or("")}};
    QObject* context = m_context.get();
    m_uploader = std::make_unique<SidsUploader>(
        archiveLocation, std::move(target),
        [this, context, url = shownUrl(*config.uploadUrl)](const std::string& notice) {
            // The server is the one of conf.ini: the line keeps to what happened.
            std::string_view said = notice;
            for (const std::string& prefix : {"upload to " + url + ": ", std::string("upload: ")})
                if (said.starts_with(prefix)) said.remove_prefix(prefix.size());
            const QString text = "Upload: " + QFile::decodeName(std::string(said).c_str());
            // Shown on the window's thread, with the counts as they are then, from the start.
            QMetaObject::invokeMethod(
                context,
                [this, text] {
                    m_statusLine->setText(text + " (" + countsText(false) + ")");
                    m_statusLine->setCursorPosition(0);
                    if (m_events) m_events->add(EventKind::upload, text);
                },
                Qt::QueuedConnection);
        });
    return {};
}

void UploadLink::share(const Reception& reception) {
    if (!m_uploader) return;
    m_uploader->enqueue(reception);
    // Acceptances are counted, not listed one by one; the first shows the uploads work.
    if (m_events && !m_acceptanceNoted && m_uploader->counts().sent > 0) {
        m_acceptanceNoted = true;
        m_events->add(EventKind::upload,
                      "Upload: the server accepts receptions (" + countsText(false) + ")");
    }
}

QString UploadLink::countsText(bool withReason) const {
    if (!m_uploader) return {};
    return QFile::decodeName(SidsUploader::countsText(m_uploader->counts(), withReason).c_str());
}

} // namespace tq3
