#pragma once
// Shares the live link's telemetry frames over SiDS when conf.ini names a server: the uploads
// run on a thread of their own with the archive as the outbox; the status line says what they
// came to (sent, queued, refused and the server's reason).

#include <QString>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "decoding/reception.h"

class QLineEdit;
class QObject;

namespace tq3 {

struct Configuration;
class EventLog;
class SidsUploader;

class UploadLink {
public:
    explicit UploadLink(QLineEdit* statusLine);
    // Stops the uploads: what waits stays in the outbox for the next session.
    ~UploadLink();
    UploadLink(const UploadLink&) = delete;
    UploadLink& operator=(const UploadLink&) = delete;

    // Starts uploads as conf.ini's UPLOAD_URL, CALLSIGN, LATITUDE, LONGITUDE and NORAD_ID say,
    // with the archive at archiveLocation (empty: ARCHIVE=NO) as the outbox. Returns why no
    // uploads run although some of the keys are set; empty otherwise.
    QString configure(const Configuration& config, const std::string& archiveLocation);
    // Hands one telemetry frame of the live link over; never waits.
    void share(const Reception& reception);
    // "uploads: 3 sent, 0 queued, 1 refused (HTTP 400: ...)" (the words with withReason), or
    // empty without uploads.
    QString countsText(bool withReason = true) const;
    // What the server answered goes to events too: refusals, outages and the first reception
    // it accepted (null: nowhere).
    void noteEvents(EventLog* events) { m_events = events; }

private:
    QLineEdit* m_statusLine;
    std::unique_ptr<QObject> m_context; // notices are delivered while it lives
    std::unique_ptr<SidsUploader> m_uploader;
    EventLog* m_events = nullptr;
    bool m_acceptanceNoted = false; // the first accepted reception of this run is in the events
};

} // namespace tq3
