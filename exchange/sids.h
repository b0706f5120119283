#pragma once
// Sharing received frames over the Simple Downlink Share Convention (SiDS): the form a server
// takes for one reception, and what its answer means for the outbox.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "network/http_client.h"

namespace tq3 {

// Who heard the frame and where: the fields every submission of this station carries.
struct SidsStation {
    std::string callsign;             // the station's callsign, sent as "source"
    double latitudeDeg = 0;           // north positive, -90 .. 90
    double longitudeDeg = 0;          // east positive, -180 .. 180
    std::string noradId;              // the satellite's catalogue number, digits
    std::optional<double> azimuthDeg; // of the antenna, when known
    std::optional<double> elevationDeg;
    // The outbox's name of the station, under which its own receptions are recorded and from
    // which it posts; empty: its callsign.
    std::string name;
};

// A SiDS server and this station's fields for it.
struct UploadTarget {
    std::string url; // where receptions are POSTed; also the outbox's name for the server
    SidsStation station;
};

// The name station's own receptions are recorded under: its name, else its callsign.
inline const std::string& stationKey(const SidsStation& station) {
    return station.name.empty() ? station.callsign : station.name;
}

// "2022-02-05T12:40:36.090Z" of UTC ms since the epoch; none for kNoInstant or a time
// outside years 1 .. 9999.
std::optional<std::string> sidsTimestamp(std::int64_t instantMs);
// "13.4050E" / "52.5200S": four decimals and the hemisphere letter.
std::string sidsLongitude(double degrees);
std::string sidsLatitude(double degrees);
// The form fields of one reception, in the order public servers document them.
FormFields sidsFields(const SidsStation& station, std::span<const std::uint8_t> ax25,
                      const std::string& timestamp);

// What a server's answer means for the reception posted.
enum class UploadVerdict {
    accepted, // 2xx: recorded as accepted, never sent to that server again
    // A definite refusal of the reception itself (isDefiniteRefusal): recorded with the
    // server's words, said, not retried until requeued.
    refused,
    // Anything else: no answer, 401, 408, 429, 5xx, a redirect not followed, any other status.
    // The reception waits and is sent again later.
    retryLater,
};
// True for the statuses that refuse the reception for good: 400 (a field the server will not
// take), 403, 404, 405, 410, 411, 413, 414, 415, 422. A 401 is not among them: a server's
// authorization may be set right a moment later.
bool isDefiniteRefusal(long status);
struct UploadOutcome {
    UploadVerdict verdict = UploadVerdict::retryLater;
    long status = 0;             // the HTTP status, 0 when no answer came
    long retryAfterSeconds = -1; // what a 429/503 asked to wait, -1 none
    // A 401: the server does not take this station's posts now; an unattended pass stops on it
    // rather than wear the backlog down with retries.
    bool unauthorized = false;
    std::string reason;          // one line: the server's status and words, or why none came
};
// Bytes of a server's answer read at most: it is read only for the words of a refusal. A
// longer answer is no answer (retried later).
inline constexpr std::size_t kSidsAnswerBytesAtMost = std::size_t{1} << 20;
// Reads a server's answer to one post.
UploadOutcome judgeUploadAnswer(const HttpResponse& response);
// Posts one reception to target and judges the answer.
UploadOutcome postReception(const UploadTarget& target, std::span<const std::uint8_t> ax25,
                            const std::string& timestamp);

} // namespace tq3
