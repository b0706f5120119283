/*
 * Feeds a broker through libmosquitto. start configures the client, sets its last will and
 * reconnect backoff, and connects asynchronously on the library's thread. Publishing from the
 * caller's thread goes through publishFull, which counts messages in flight per QoS class (0, or 1
 * and above) and drops them beyond the bound. The library's callbacks run on its thread: onConnect
 * and onDisconnect set m_connected, and onPublish settles counts through completed. The in-flight
 * counts are shared, and m_mids and m_early are guarded by m_midsLock. stop says offline, waits
 * briefly for QoS 1 messages and disconnects; the destructor calls it before destroying the
 * client.
 */
#include "mqtt/mqtt_feed.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <mosquitto.h>

#include "mqtt/telemetry_json.h"
#include "pacing/backoff.h"

namespace tq3 {

namespace {
struct LibraryUse {
    // As a function-local static in the constructor, this runs mosquitto_lib_init once, on the
    // first MqttFeed constructed.
    LibraryUse() { mosquitto_lib_init(); }
};

std::string errorText(int rc) {
    return rc == MOSQ_ERR_ERRNO ? mosquitto_strerror(MOSQ_ERR_ERRNO) : mosquitto_strerror(rc);
}
} // namespace

bool readMqttPassword(const std::string& file, std::string& password, std::string& fault) {
    // Without a file, the password is the environment variable or empty, and the result is still
    // true. The fault names the file and errno only, never the content.
    password.clear();
    if (file.empty()) {
        if (const char* value = std::getenv("TQ3_MQTT_PASSWORD")) password = value;
        return true;
    }
    std::ifstream in(file);
    if (!in) {
        fault = file + ": " + std::strerror(errno) + "; the MQTT password cannot be read";
        return false;
    }
    std::getline(in, password);
    // The CR is stripped so that a file with CR LF line ends gives the same password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

MqttFeed::MqttFeed(MqttFeedSettings settings, std::function<void(const std::string&)> notice)
    : m_settings(std::move(settings)), m_notice(std::move(notice)),
      m_prefix(topicPrefix(m_settings.target, m_settings.station)) {
    static LibraryUse library;
}

MqttFeed::~MqttFeed() {
    stop();
    if (m_mosq) mosquitto_destroy(m_mosq);
}

std::string MqttFeed::brokerText() const {
    const MqttTarget& t = m_settings.target;
    return std::string(t.tls ? "mqtts://" : "mqtt://") + (t.user.empty() ? "" : t.user + "@") +
           t.host + ":" + std::to_string(t.port);
}

std::string MqttFeed::start() {
    // The process id keeps two processes for the same station from sharing a client id.
    const std::string id =
        "tq3-" + topicLevel(m_settings.station) + "-" + std::to_string(::getpid());
    // This is a clean session, with this feed as userdata so the static callbacks can find it.
    m_mosq = mosquitto_new(id.c_str(), true, this);
    if (!m_mosq) return "cannot make an MQTT client";
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MqttFeed::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttFeed::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttFeed::onPublish);
    const MqttTarget& target = m_settings.target;
    if (!target.user.empty() &&
        mosquitto_username_pw_set(m_mosq, target.user.c_str(),
                                  m_settings.password.empty()
                                      ? nullptr
                                      : m_settings.password.c_str()) != MOSQ_ERR_SUCCESS)
        return "cannot set the MQTT user";
    if (target.tls) {
        // With no CA file, the operating system's certificate store is used.
        const int rc = m_settings.caFile.empty()
                           ? mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                           : mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr,
                                               nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return "cannot set up TLS: " + errorText(rc);
    }
    const std::string will = m_prefix + "/link";
    const std::string offline = offlineJson();
    // The broker publishes this retained offline message at QoS 1 on <prefix>/link if the
    // connection ends without a disconnect.
    mosquitto_will_set(m_mosq, will.c_str(), static_cast<int>(offline.size()), offline.data(), 1,
                       true);
    // The station's one backoff: 1 s doubling to 30 s.
    const BackoffPolicy backoff;
    // The policy's durations are divided by 1000 to whole seconds, and the delay grows
    // exponentially.
    mosquitto_reconnect_delay_set(m_mosq, static_cast<unsigned>(backoff.first.count() / 1000),
                                  static_cast<unsigned>(backoff.longest.count() / 1000), true);
    // A broker away at the start is tried again by the loop as after a loss.
    const int rc = mosquitto_connect_async(m_mosq, target.host.c_str(), target.port, 30);
    // A failed first connect is only reported; the loop started below keeps trying.
    if (rc != MOSQ_ERR_SUCCESS) m_notice(brokerText() + ": " + errorText(rc) + "; trying again");
    if (const int loop = mosquitto_loop_start(m_mosq); loop != MOSQ_ERR_SUCCESS)
        return "cannot start the MQTT thread: " + errorText(loop);
    m_started = true;
    return {};
}

void MqttFeed::stop() {
    // The guard makes a second call, such as the destructor's after an explicit stop, do nothing.
    if (!m_started) return;
    m_started = false;
    // A clean disconnect sends no will, so offline is published here explicitly.
    publishFull(m_prefix + "/link", offlineJson(), 1, true);
    // What waits at QoS 1 (alarms, the link) gets a moment to reach a broker that is there.
    for (int i = 0; i < 40 && m_connected && m_inFlight[1] > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mosquitto_disconnect(m_mosq);
    // The loop is forced to stop when not connected, so its thread does not wait on a reconnect.
    mosquitto_loop_stop(m_mosq, m_connected ? false : true);
    if (const std::uint64_t dropped = m_dropped; dropped > 0)
        m_notice(brokerText() + ": " + std::to_string(dropped) +
                 (dropped == 1 ? " message" : " messages") +
                 " dropped while the broker was "
                 "away or slow");
}

void MqttFeed::publish(std::string_view topic, const std::string& payload, int qos, bool retain) {
    publishFull(m_prefix + "/" + std::string(topic), payload, qos, retain);
}

void MqttFeed::publishRecord(const Reception& reception, const TelemetryState& state) {
    // The reception's record is the newest of its type's store: it was decoded just now.
    const int frameType = recognizeFrame(FrameBuffer(reception.ax25)).frameType;
    if (frameType != 1 && frameType != 2) return;
    const RecordStore& store = frameType == 1 ? state.type1Store : state.type2Store;
    // drops is asked before the JSON is built, so a dropped record costs no formatting.
    if (store.count() == 0 || drops(m_settings.recordsQos)) return;
    publish(frameType == 1 ? "record/1" : "record/2",
            recordJson(frameType, store.record(store.count()), reception.source),
            m_settings.recordsQos, false);
}

void MqttFeed::publishFull(const std::string& topic, const std::string& payload, int qos,
                           bool retain) {
    // Before start, or after its client could not be made, nothing is sent or counted.
    if (!m_mosq) return;
    if (drops(qos)) return;
    const int kind = qos > 0 ? 1 : 0;
    // The count rises before mosquitto_publish, because the library's thread may complete the
    // message before the call returns.
    ++m_inFlight[kind];
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    // A QoS 1 message handed over while the link is down waits in the client for the next
    // connection.
    const bool queued = rc == MOSQ_ERR_SUCCESS || (kind == 1 && rc == MOSQ_ERR_NO_CONN);
    if (!queued) {
        --m_inFlight[kind];
        ++m_dropped;
        return;
    }
    const std::lock_guard lock(m_midsLock);
    // The message completed before its id was stored, so completed parked the id in m_early. That
    // count is settled here instead.
    if (m_early.erase(mid) > 0) {
        --m_inFlight[kind];
        return;
    }
    m_mids[mid] = kind;
}

bool MqttFeed::drops(int qos) {
    const int kind = qos > 0 ? 1 : 0;
    // Unacknowledged QoS 0 messages are useless once the broker is away: not handed over.
    if (m_inFlight[kind] < m_settings.bound && (kind == 1 || m_connected)) return false;
    ++m_dropped;
    // Only the first drop of a run is reported; completed clears the flag.
    if (!m_dropping.exchange(true))
        m_notice(brokerText() +
                 ": the broker is away or slow; messages are dropped until it takes them again");
    return true;
}

void MqttFeed::completed(int mid) {
    {
        const std::lock_guard lock(m_midsLock);
        const auto found = m_mids.find(mid);
        // This id is not stored yet: publishFull is still between mosquitto_publish and its lock.
        if (found == m_mids.end()) {
            m_early.insert(mid);
            return;
        }
        --m_inFlight[found->second];
        m_mids.erase(found);
    }
    // The notice is sent outside the lock. Recovery is reported once QoS 0 messages are no longer
    // waiting.
    if (m_inFlight[0] == 0 && m_dropping.exchange(false))
        m_notice(brokerText() + ": the broker takes messages again; " +
                 std::to_string(m_dropped.load()) + " dropped so far");
}

void MqttFeed::onConnect(mosquitto*, void* self, int rc) {
    auto* feed = static_cast<MqttFeed*>(self);
    // A non-zero rc is the broker's refusal in its connection answer.
    if (rc != 0) {
        feed->m_notice(feed->brokerText() + ": refused: " + mosquitto_connack_string(rc));
        return;
    }
    feed->m_connected = true;
    feed->m_notice(feed->brokerText() + ": connected; topics under " + feed->m_prefix);
    // Discovery is retained at QoS 1 and sent again on every connection.
    if (feed->m_settings.discovery)
        for (const DiscoveryMessage& message :
             discoveryMessages(feed->m_prefix, feed->m_settings.station))
            feed->publishFull(message.topic, message.payload, 1, true);
}

void MqttFeed::onDisconnect(mosquitto*, void* self, int rc) {
    auto* feed = static_cast<MqttFeed*>(self);
    const bool was = feed->m_connected.exchange(false);
    // A QoS 0 message never written is not coming: its count goes.
    {
        const std::lock_guard lock(feed->m_midsLock);
        // QoS 1 entries stay, since the client keeps them for the next connection.
        for (auto it = feed->m_mids.begin(); it != feed->m_mids.end();)
            if (it->second == 0) {
                --feed->m_inFlight[0];
                it = feed->m_mids.erase(it);
            } else {
                ++it;
            }
    }
    // `was` keeps failed reconnect attempts from repeating the loss notice.
    if (rc != 0 && was)
        feed->m_notice(feed->brokerText() + ": connection lost (" + errorText(rc) +
                       "); reconnecting");
}

void MqttFeed::onPublish(mosquitto*, void* self, int mid) {
    // libmosquitto calls this when a message is done: sent at QoS 0, or acknowledged at QoS 1.
    static_cast<MqttFeed*>(self)->completed(mid);
}

} // namespace tq3
