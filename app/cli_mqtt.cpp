/*
 * Publishes a live session's telemetry to an MQTT broker through an MqttFeed. start turns the
 * options into feed settings and refuses a password given without a user. The constructor starts
 * the feed and a 5 s status timer on the caller's io_context. consume adds record publishing to
 * the reception pipeline, and link, alarm and status messages go out at QoS 1. stop sends a last
 * status and ends the feed, and the destructor calls it.
 */
#include "app/cli_mqtt.h"

#include <asio/post.hpp>
#include <cstdlib>

#include "service/journal_lines.h"

namespace tq3 {

namespace {
constexpr auto kStatusEvery = std::chrono::seconds(5);

UtcInstant now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now());
}

// The status text without its time, to tell a change.
std::string statusKey(const FeedStatus& status) {
    // Rendered with a default UtcInstant in place of the time, so two statuses that differ only in
    // their time give equal keys.
    return statusJson(status, UtcInstant{});
}
} // namespace

std::unique_ptr<LiveMqtt> LiveMqtt::start(const CliOptions& options, asio::io_context& io,
                                          std::ostream& err, std::function<FeedStatus()> status) {
    MqttFeedSettings settings;
    settings.target = *readMqttTarget(options.mqttUrl).target; // checked with the options
    if (std::string fault; !readMqttPassword(options.mqttPasswordFile, settings.password, fault)) {
        errorLine(err) << "tq3-cli: " << fault << '\n';
        return nullptr;
    }
    // A broker password with no user in the address is refused here rather than sent.
    if (!settings.password.empty() && settings.target.user.empty()) {
        errorLine(err) << "tq3-cli: --mqtt: a password needs a user in the address "
                          "(mqtt://USER@HOST)\n";
        return nullptr;
    }
    // Without a station name, the callsign names the station.
    settings.station = !options.stationName.empty() ? options.stationName : options.callsign;
    settings.recordsQos = options.mqttRecordsQos;
    settings.discovery = options.mqttDiscovery;
    // An unset variable leaves caFile empty.
    settings.caFile = std::getenv("TQ3_MQTT_CA_FILE") ? std::getenv("TQ3_MQTT_CA_FILE") : "";
    auto feed = std::make_unique<LiveMqtt>(std::move(settings), io, err, options.liveEndpoint,
                                           std::move(status));
    return feed;
}

LiveMqtt::LiveMqtt(MqttFeedSettings settings, asio::io_context& io, std::ostream& err,
                   std::string endpoint, std::function<FeedStatus()> status)
    : m_io(io), m_err(err), m_endpoint(std::move(endpoint)), m_status(std::move(status)),
      m_feed(std::move(settings),
             [&io, &err](const std::string& notice) {
                 // The notice is copied into a handler posted to io, so err is written by a thread
                 // running io, not by whoever raised the notice.
                 asio::post(io, [&err, notice] { err << "tq3-cli: MQTT " << notice << '\n'; });
             }),
      m_statusTimer(io) {
    // A failed start only warns: the object is still built and returned, and its status timer
    // still runs.
    if (const std::string reason = m_feed.start(); !reason.empty())
        warningLine(err) << "tq3-cli: MQTT " << m_feed.brokerText() << ": " << reason << '\n';
    tickStatus();
}

void LiveMqtt::consume(ReceptionPipeline& receptions, const TelemetryState& state) {
    // The handler keeps this and state by reference, so both must outlive the pipeline's use of
    // it.
    receptions.add(
        [this, &state](const Reception& reception) { m_feed.publishRecord(reception, state); });
}

void LiveMqtt::linkChanged(FeedLinkState state, std::string_view reason) {
    m_feed.publish("link", linkJson(state, m_endpoint, reason, now()), 1, true);
}

void LiveMqtt::alarm(const std::string& json) {
    m_feed.publish("alarm", json, 1, false);
}

void LiveMqtt::stop() {
    // A second call, such as the destructor's after an explicit stop, does nothing.
    if (m_stopped) return;
    m_stopped = true;
    // Cancelling ends the pending wait with an error, so tickStatus schedules no further tick.
    m_statusTimer.cancel();
    publishStatus();
    m_feed.stop();
}

void LiveMqtt::tickStatus() {
    m_statusTimer.expires_after(kStatusEvery);
    m_statusTimer.async_wait([this](const std::error_code& error) {
        if (error) return;
        publishStatus();
        tickStatus();
    });
}

void LiveMqtt::publishStatus() {
    // Without a status callback, a default FeedStatus is published, carrying only the feed's
    // dropped count.
    FeedStatus status = m_status ? m_status() : FeedStatus{};
    status.dropped = m_feed.dropped();
    std::string key = statusKey(status);
    // An unchanged status is not published again, so at most one status goes out per 5 s tick, and
    // only after a change.
    if (key == m_lastStatus) return;
    m_feed.publish("status", statusJson(status, now()), 1, true);
    m_lastStatus = std::move(key);
}

} // namespace tq3
