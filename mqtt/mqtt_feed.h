#pragma once
// The station's MQTT feed: records, alarms, the link state and the status go to a broker
// through libmosquitto's own thread. The session's thread only hands messages over: a broker
// that is away or never answers never holds it up. What waits for the broker is bounded; what
// does not fit is dropped, counted and said.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "decoding/frame_decoder.h"
#include "mqtt/mqtt_target.h"

struct mosquitto;

namespace tq3 {

struct MqttFeedSettings {
    MqttTarget target;
    std::string password;     // empty: none; never shown
    std::string station;      // the station's name: the default prefix, the discovery device
    int recordsQos = 0;       // alarms and the link state go at QoS 1
    bool discovery = false;   // Home Assistant discovery messages at each connection
    std::size_t bound = 2000; // messages of one QoS handed to the broker and not yet sent
    std::string caFile;       // mqtts: a CA file instead of the system's store
};

// The broker password: the first line of file when given, else $TQ3_MQTT_PASSWORD, else none.
// False, with fault set (never holding the password), when the file cannot be read.
bool readMqttPassword(const std::string& file, std::string& password, std::string& fault);

class MqttFeed {
public:
    // notice: what the feed has to say (connected, lost, refused, dropping); called on
    // libmosquitto's thread or the caller's, so the owner posts it on.
    MqttFeed(MqttFeedSettings settings, std::function<void(const std::string&)> notice);
    ~MqttFeed();
    MqttFeed(const MqttFeed&) = delete;
    MqttFeed& operator=(const MqttFeed&) = delete;

    // Starts connecting (and reconnecting with backoff) on libmosquitto's thread; empty, or
    // why the feed cannot start at all.
    std::string start();
    // Says offline (retained), waits a little for what is in flight at QoS 1, disconnects.
    void stop();

    const std::string& prefix() const { return m_prefix; }
    // "mqtt://user@host:port": the broker as messages name it.
    std::string brokerText() const;

    // topic under the prefix ("record/1", "alarm", "link", "status").
    void publish(std::string_view topic, const std::string& payload, int qos, bool retain);

    // True, with the message counted as dropped, when a message of qos would find no room or
    // no broker: a caller spares itself making it.
    bool drops(int qos);

    // The record of a reception just decoded into state's stores, on record/1 or record/2.
    void publishRecord(const Reception& reception, const TelemetryState& state);

    std::uint64_t dropped() const { return m_dropped; }
    bool connected() const { return m_connected; }

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    void publishFull(const std::string& topic, const std::string& payload, int qos, bool retain);
    void completed(int mid);

    MqttFeedSettings m_settings;
    std::function<void(const std::string&)> m_notice;
    std::string m_prefix;
    mosquitto* m_mosq = nullptr;
    bool m_started = false;
    std::atomic<bool> m_connected = false;
    std::atomic<std::uint64_t> m_dropped = 0;
    std::atomic<bool> m_dropping = false;            // said once per run of drops
    std::atomic<std::size_t> m_inFlight[2] = {0, 0}; // QoS 0, QoS 1
    std::mutex m_midsLock;
    std::unordered_map<int, int> m_mids; // in flight: message id -> QoS
    std::unordered_set<int> m_early;     // completed before publish returned its id
};

} // namespace tq3
