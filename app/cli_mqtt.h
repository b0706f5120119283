#pragma once
// A live session's MQTT feed: each record as it is decoded, the alarms, the link state and the
// station's status every few seconds, through the feed's own thread.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "app/cli_options.h"
#include "decoding/frame_decoder.h"
#include "mqtt/mqtt_feed.h"
#include "mqtt/telemetry_json.h"
#include "pipeline/reception_pipeline.h"

namespace tq3 {

class LiveMqtt {
public:
    // The feed options asks for, started; null when it cannot be (said on err). status gives
    // the station's status when it is published.
    static std::unique_ptr<LiveMqtt> start(const CliOptions& options, asio::io_context& io,
                                           std::ostream& err, std::function<FeedStatus()> status);
    LiveMqtt(MqttFeedSettings settings, asio::io_context& io, std::ostream& err,
             std::string endpoint, std::function<FeedStatus()> status);
    ~LiveMqtt() { stop(); }

    // Publishes the record of each reception the pipeline takes from now on.
    void consume(ReceptionPipeline& receptions, const TelemetryState& state);
    void linkChanged(FeedLinkState state, std::string_view reason = {});
    // An alarm's JSON text, at QoS 1.
    void alarm(const std::string& json);
    // The last status, offline, and the end of the feed.
    void stop();

private:
    void tickStatus();
    void publishStatus();

    asio::io_context& m_io;
    std::ostream& m_err;
    std::string m_endpoint;
    std::function<FeedStatus()> m_status;
    MqttFeed m_feed;
    asio::steady_timer m_statusTimer;
    std::string m_lastStatus; // without its time: published again only when it changed
    bool m_stopped = false;
};

} // namespace tq3
