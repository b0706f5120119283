/*
 * Turns the station configuration into a forecast place, then keeps a label showing the next pass
 * predicted from that place's element set file. setPlace drops the cached orbit and read stamp and
 * calls refresh. refresh reads the element set again only when its write time or size changed,
 * predicts passes over the next 24 h, writes the text and tooltip, and arms a single-shot timer
 * for the turn of the next minute, whose timeout calls refresh again. The clock's count is used as
 * milliseconds throughout.
 */
#include "window/next_pass.h"

#include <QLabel>
#include <QTimer>
#include <charconv>
#include <cmath>

#include "decoding/date_time.h"
#include "orbit/two_line_elements.h"
#include "places/user_places.h"
#include "sources/utc_clock.h"
#include "station/configuration.h"

namespace tq3 {

namespace {
constexpr std::int64_t kMinuteMs = 60 * 1000;

QString clockText(std::int64_t ms) {
    // Takes five characters from index 11 of the full time text and adds " UTC".
    return QString::fromStdString(millisecondTimeText(ms).substr(11, 5)) + " UTC";
}

QString degrees(double value) {
    // lround rounds halves away from zero, so 44.5 shows as 45°.
    return QString::number(std::lround(value)) + QChar(0x00B0);
}

// "23 min", "3 h 05 min": the whole minutes left.
QString waitText(std::int64_t ms) {
    // Integer division drops the part minute: 59 999 ms gives 0 and "<1 min"; 185 minutes give "3
    // h 05 min", with the minutes padded to two digits by '0'.
    const std::int64_t minutes = ms / kMinuteMs;
    if (minutes < 1) return "<1 min";
    if (minutes < 60) return QString("%1 min").arg(minutes);
    return QString("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QChar('0'));
}
} // namespace

std::optional<ForecastPlace> forecastPlaceOf(const Configuration& config,
                                             const UserEnvironment& env) {
    // Altitude alone may be missing; it becomes 0 below.
    if (!config.noradId || !config.latitude || !config.longitude) return std::nullopt;
    int id = 0;
    const std::string& digits = *config.noradId;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The whole text must be digits of a positive int: "12a", "0" and an out-of-range number all
    // give no place.
    if (error != std::errc() || end != digits.data() + digits.size() || id <= 0)
        return std::nullopt;
    ForecastPlace place;
    place.noradId = id;
    // The window is no service: the user's own copy of the set.
    place.elementSetFile = elementSetPath(env, {}, id);
    place.station = {*config.latitude, *config.longitude, config.altitude.value_or(0.0)};
    return place;
}

QString nextPassText(const std::vector<PredictedPass>& passes, std::int64_t nowMs) {
    // The first pass not yet over wins, so the list must be in time order; one whose AOS is at or
    // before now is under way. Example: now 12:18, AOS 12:41 gives "in 23 min".
    for (const PredictedPass& pass : passes) {
        if (pass.losMs <= nowMs) continue;
        if (pass.aosMs <= nowMs)
            return "pass now, LOS " + clockText(pass.losMs) + ", max " +
                   degrees(pass.maxElevationDeg);
        return "next pass " + clockText(pass.aosMs) + ", in " + waitText(pass.aosMs - nowMs) +
               ", max " + degrees(pass.maxElevationDeg);
    }
    // Also the text for an empty list.
    return "no pass in the next 24 h";
}

NextPassLine::NextPassLine(QLabel* label, std::shared_ptr<UtcClock> clock)
    : m_label(label), m_clock(std::move(clock)), m_timer(new QTimer(label)) {
    m_timer->setSingleShot(true);
    // Single-shot: each refresh arms it again through scheduleNextMinute.
    QObject::connect(m_timer, &QTimer::timeout, label, [this] { refresh(); });
}

NextPassLine::~NextPassLine() {
    // The timer belongs to the label, which can outlive this object; stopping it keeps the timeout
    // from calling refresh on a destroyed line.
    m_timer->stop();
}

void NextPassLine::setPlace(std::optional<ForecastPlace> place) {
    m_place = std::move(place);
    m_orbit = {};
    // An empty stamp makes the next refresh read the new place's file.
    m_readStamp.reset();
    refresh();
}

void NextPassLine::refresh() {
    // With no place the label is hidden and the timer stopped, so nothing refreshes until setPlace
    // gives one.
    if (!m_place) {
        m_label->clear();
        m_label->setToolTip({});
        m_label->setVisible(false);
        m_timer->stop();
        return;
    }
    const std::int64_t now = m_clock->now().time_since_epoch().count();
    // The set is read again after an update wrote it: a changed time or size.
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(m_place->elementSetFile, error);
    // Any error leaves the stamp empty and the size 0.
    const auto size = error ? 0 : std::filesystem::file_size(m_place->elementSetFile, error);
    const std::optional<std::filesystem::file_time_type> seen =
        error ? std::nullopt : std::optional(stamp);
    // A missing file leaves the stamp empty, so each refresh tries to read it again until it
    // appears.
    if (!m_readStamp || seen != m_readStamp || size != m_readSize || (!seen && m_orbit.orbit)) {
        m_orbit = readForecastOrbit(m_place->elementSetFile, m_place->noradId);
        m_readStamp = seen;
        m_readSize = size;
    }
    QString text;
    QString tip;
    if (!m_orbit.orbit) {
        text = QString::fromStdString(m_orbit.problem);
    } else {
        std::vector<PredictedPass> passes;
        std::string failure;
        // On failure the reason goes only into the tooltip.
        if (predictPasses(*m_orbit.orbit, m_place->station, now, now + kNextPassHorizonMs, 0.0,
                          passes, failure)) {
            text = nextPassText(passes, now);
        } else {
            text = "no pass prediction";
            tip = QString::fromStdString(failure);
        }
        const std::string age = elementSetAgeWarning(m_orbit.orbit->elements(), now);
        if (!age.empty()) {
            // A stale set still gives a time, roughly: the line says how far to trust it.
            const double days =
                std::abs(static_cast<double>(now - m_orbit.orbit->elements().epochMs)) /
                (24.0 * 3600 * 1000);
            // The age is floored: a set 3.7 days from now shows "3 days old"; abs also covers an
            // epoch after now.
            text += QString(" (set %1 days old)").arg(std::lround(std::floor(days)));
            tip = tip.isEmpty() ? QString::fromStdString(age)
                                : tip + "\n" + QString::fromStdString(age);
        }
    }
    m_label->setText(text);
    // Without a failure or age note the tooltip repeats the text.
    m_label->setToolTip(tip.isEmpty() ? text : tip);
    m_label->setVisible(true);
    scheduleNextMinute();
}

void NextPassLine::scheduleNextMinute() {
    // At the turn of each minute, as the line counts in minutes.
    const std::int64_t now = m_clock->now().time_since_epoch().count();
    // The double modulo keeps the remainder positive before the epoch too: at 12:00:45.300 the
    // wait is 14 700 ms.
    const std::int64_t untilNext = kMinuteMs - ((now % kMinuteMs) + kMinuteMs) % kMinuteMs;
    // The extra 20 ms puts the timeout just after the turn of the minute rather than just before
    // it.
    m_timer->start(static_cast<int>(untilNext) + 20);
}

} // namespace tq3
