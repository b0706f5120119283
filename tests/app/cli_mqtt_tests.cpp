/*
 * Runs the tq3-cli program as a child process that reads KISS frames from a local test server and
 * publishes to a test MQTT broker, then checks what subscribers receive. The tests cover record
 * messages, the retained link state and status, Home Assistant discovery configs, the broker's
 * last will, alarms that outlive a broker restart, password handling, and a broker that never
 * answers. Each test sets up a broker, a temporary capture directory, a KISS server and a
 * QProcess, then starts the session with startLive. It waits for the server to accept and for the
 * link topic to say connected before it sends frames. The session ends when the test closes the
 * KISS client and waits with ended. Every check on arriving messages goes through waitUntil,
 * because they arrive asynchronously.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "decoding/channel_table.h"
#include "samples/generator/frame_synth.h"
#include "tests/kiss_server.h"
#include "tests/limit_frames.h"
#include "tests/mqtt_broker.h"
#include "tests/qt_wait.h"
#include "tests/temp_dir.h"

using namespace tq3;
using test::KissServer;
using test::MosquittoBroker;
using test::MqttSubscriber;
using test::TempDir;
using test::waitUntil;

namespace {
using Bytes = std::vector<std::uint8_t>;
using synth::kissFrame;

// Text that is not valid JSON, or not a JSON object, gives an empty QJsonObject. A bad payload
// then shows up as failed field comparisons rather than a crash.
QJsonObject json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// A live session from server publishing to url; more: further options.
void startLive(QProcess& cli, const KissServer& server, const TempDir& dir, const std::string& url,
               const QStringList& more = {},
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    // The environment parameter lets the password test control TQ3_MQTT_PASSWORD. By default the
    // session inherits the test's own environment.
    cli.setProcessEnvironment(env);
    // Separate channels keep standard error apart, so tests can read the session's diagnostics
    // with readAllStandardError.
    cli.setProcessChannelMode(QProcess::SeparateChannels);
    // The fixed options come first and the extra ones in more are appended after the --mqtt
    // address.
    cli.start(TQ3_CLI_PATH,
              QStringList{"--live", QString("127.0.0.1:%1").arg(server.port()), "--capture-dir",
                          QString::fromStdString(dir.path().string()), "--mqtt",
                          QString::fromStdString(url)} +
                  more);
    // An ASSERT inside a void helper only returns from the helper. The calling test goes on unless
    // gtest reports the failure there.
    ASSERT_TRUE(cli.waitForStarted());
}

bool ended(const QProcess& cli) {
    // Gives the process up to 20 seconds to exit. It returns false if the process is still
    // running, so the caller's ASSERT fails instead of hanging.
    return waitUntil([&] { return cli.state() == QProcess::NotRunning; }, 20000);
}

// The state of the newest message of a link topic.
std::string lastState(MqttSubscriber& subscriber, const std::string& topic) {
    const auto messages = subscriber.on(topic);
    // Returns an empty string while nothing has arrived, so a wait for "connected" or "offline"
    // simply keeps polling.
    return messages.empty() ? "" : json(messages.back().payload)["state"].toString().toStdString();
}
} // namespace

// Each record is one message on record/1 or record/2 with every channel of its type, its value
// and unit; the link state is retained and says offline once the session ended.
TEST(CliMqtt, eachRecordIsOneMessageWithEveryChannelAndItsUnit) {
    MosquittoBroker broker;
    MqttSubscriber subscriber(broker.port());
    // The subscription must be in place before the session starts. Otherwise non-retained record
    // messages published early would be missed.
    ASSERT_TRUE(waitUntil([&] { return subscriber.subscribed(); }));
    TempDir dir;
    KissServer server;
    QProcess cli;
    // A '/' in the station's name makes no topic level of its own.
    startLive(cli, server, dir, broker.url(), {"--station", "Ground/1"});
    ASSERT_TRUE(server.accept());
    // The expected prefix shows the '/' in "Ground/1" replaced by '_'.
    const std::string prefix = "tq3/Ground_1";
    // Frames are sent only after the link reports connected, so the session is ready to publish
    // them.
    ASSERT_TRUE(waitUntil([&] { return lastState(subscriber, prefix + "/link") == "connected"; }));
    // The type-1 record from this frame is expected to report 3300 as Battery Crit Volt, as the
    // case table below checks.
    server.send(kissFrame(test::thresholdsFrame(3300, 3500)));
    server.send(kissFrame(test::batteryFrame(3712, -7)));
    server.send(kissFrame(test::batteryFrame(3711, -8, 1)));
    // Waiting for both record/2 messages before closing the client makes sure all three records
    // were published while the session was still running.
    ASSERT_TRUE(waitUntil([&] { return subscriber.on(prefix + "/record/2").size() == 2; }));
    server.closeClient();
    ASSERT_TRUE(ended(cli));
    // On a non-zero exit code, the session's standard error is printed to help diagnose the
    // failure.
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    ASSERT_EQ(subscriber.on(prefix + "/record/1").size(), 1u);
    // Accepts only UTC times with exactly three fractional digits and a trailing Z.
    const QRegularExpression isoMillis(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    struct Case {
        std::string topic;
        std::size_t index;
        int frameType;
        double battery; // Battery Voltage, or Battery Crit Volt of a type-1 record
        double temperature;
    };
    // Each case picks one message by topic and by its index within that topic. The temperature
    // field is not checked for the type-1 case.
    for (const Case& c :
         {Case{prefix + "/record/1", 0, 1, 3300, 0}, Case{prefix + "/record/2", 0, 2, 3712, -7},
          Case{prefix + "/record/2", 1, 2, 3711, -8}}) {
        SCOPED_TRACE(c.topic + " #" + std::to_string(c.index));
        const auto message = subscriber.on(c.topic).at(c.index);
        // Record messages are published without the retain flag, unlike link and status.
        EXPECT_FALSE(message.retained);
        const QJsonObject record = json(message.payload);
        EXPECT_TRUE(isoMillis.match(record["time"].toString()).hasMatch())
            << record["time"].toString().toStdString();
        EXPECT_EQ(record["source"].toString(), QString("127.0.0.1:%1").arg(server.port()));
        EXPECT_EQ(record["frame_type"].toInt(), c.frameType);
        const QJsonObject channels = record["channels"].toObject();
        int count = 0;
        // Walks the channel table and, for each channel of this frame type, requires a numeric
        // value and the table's unit. Together with the size check after the loop, the channels
        // object holds exactly those channels and no extra keys.
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const ChannelInfo& info = channelInfo(channel);
            if (info.frameType != c.frameType) continue;
            ++count;
            const QJsonObject entry = channels[QString::fromUtf8(info.name)].toObject();
            EXPECT_TRUE(entry["value"].isDouble()) << info.name;
            EXPECT_EQ(entry["unit"].toString().toStdString(), info.unit) << info.name;
        }
        EXPECT_EQ(channels.size(), count);
        if (c.frameType == 1) {
            EXPECT_EQ(channels["Battery Crit Volt"].toObject()["value"].toDouble(), c.battery);
        } else {
            EXPECT_EQ(channels["Battery Voltage"].toObject()["value"].toDouble(), c.battery);
            EXPECT_EQ(channels["Temperature 1"].toObject()["value"].toDouble(), c.temperature);
        }
    }

    // Retained for whoever comes later: the session's end, and its status.
    MqttSubscriber later(broker.port());
    ASSERT_TRUE(waitUntil([&] { return !later.on(prefix + "/status").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !later.on(prefix + "/link").empty(); }));
    EXPECT_TRUE(later.on(prefix + "/link").back().retained);
    EXPECT_EQ(lastState(later, prefix + "/link"), "offline");
    const QJsonObject status = json(later.on(prefix + "/status").back().payload);
    EXPECT_TRUE(isoMillis.match(status["last_frame"].toString()).hasMatch());
    // With a broker that answers, no message is expected to be dropped.
    EXPECT_EQ(status["dropped_messages"].toInt(), 0);
}

// With discovery on, a Home Assistant finds the battery voltage, the temperatures and the link
// by itself: retained configurations whose templates read the record and link messages.
TEST(CliMqtt, discoveryDescribesTheBatteryTheTemperaturesAndTheLink) {
    MosquittoBroker broker;
    TempDir dir;
    KissServer server;
    QProcess cli;
    MqttSubscriber subscriber(broker.port());
    // The subscriber is ready before the session starts, so it sees the link go to connected.
    ASSERT_TRUE(waitUntil([&] { return subscriber.subscribed(); }));
    startLive(cli, server, dir, broker.url(), {"--mqtt-discovery", "--station", "Roof-2"});
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return lastState(subscriber, "tq3/Roof-2/link") == "connected"; }));
    server.closeClient();
    ASSERT_TRUE(ended(cli));
    MqttSubscriber later(broker.port());
    // Discovery identifiers turn the station name "Roof-2" into "roof_2", while the state topics
    // keep "Roof-2" unchanged.
    const std::string base = "homeassistant/sensor/tq3_roof_2_";
    ASSERT_TRUE(waitUntil([&] { return !later.on(base + "link/config").empty(); }));
    struct Case {
        std::string sensor, stateTopic, deviceClass, unit, valueTemplate;
    };
    // The link sensor has no device class or unit. Reading a missing key with toString also gives
    // an empty string, so that case passes whether the key is absent or empty.
    const Case cases[] = {
        {"battery_voltage", "tq3/Roof-2/record/2", "voltage", "mV",
         "{{ value_json.channels['Battery Voltage'].value }}"},
        {"temperature_1", "tq3/Roof-2/record/2", "temperature", "\u00b0C",
         "{{ value_json.channels['Temperature 1'].value }}"},
        {"temperature_6", "tq3/Roof-2/record/2", "temperature", "\u00b0C",
         "{{ value_json.channels['Temperature 6'].value }}"},
        {"link", "tq3/Roof-2/link", "", "", "{{ value_json.state }}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensor);
        const auto messages = later.on(base + c.sensor + "/config");
        // Each config topic holds exactly one message.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].retained);
        const QJsonObject config = json(messages[0].payload);
        EXPECT_EQ(config["unique_id"].toString().toStdString(), "tq3_roof_2_" + c.sensor);
        EXPECT_EQ(config["state_topic"].toString().toStdString(), c.stateTopic);
        EXPECT_EQ(config["value_template"].toString().toStdString(), c.valueTemplate);
        EXPECT_EQ(config["device_class"].toString().toStdString(), c.deviceClass);
        EXPECT_EQ(config["unit_of_measurement"].toString(), QString::fromUtf8(c.unit.c_str()));
        // Every sensor uses the link topic for its availability, so Home Assistant marks all of
        // them unavailable when the link goes offline.
        EXPECT_EQ(config["availability_topic"].toString(), "tq3/Roof-2/link");
        EXPECT_EQ(config["device"].toObject()["identifiers"].toArray().first().toString(),
                  "tq3_roof_2");
    }
}

// A session killed outright leaves the broker's last will: the link says offline, retained.
TEST(CliMqtt, theLastWillSaysOfflineWhenTheSessionIsKilled) {
    MosquittoBroker broker;
    TempDir dir;
    KissServer server;
    QProcess cli;
    // The path in the broker address, "/ground/tq3", becomes the topic prefix in place of
    // "tq3/<station>".
    startLive(cli, server, dir, broker.url() + "/ground/tq3", {"--reconnect"});
    ASSERT_TRUE(server.accept());
    {
        MqttSubscriber subscriber(broker.port());
        ASSERT_TRUE(
            waitUntil([&] { return lastState(subscriber, "ground/tq3/link") == "connected"; }));
    }
    cli.kill(); // SIGKILL: no goodbye from the session
    ASSERT_TRUE(ended(cli));
    MqttSubscriber later(broker.port());
    // The killed process publishes nothing, so an offline state here can only be the last will
    // that the broker publishes.
    ASSERT_TRUE(waitUntil([&] { return lastState(later, "ground/tq3/link") == "offline"; }));
    EXPECT_TRUE(later.on("ground/tq3/link").back().retained);
}

// A battery voltage under the satellite's own critical threshold is one alarm, its recovery
// another; alarms raised while the broker is away reach it once it is back.
TEST(CliMqtt, batteryAlarmsComeAndGoAndOutliveABrokerRestart) {
    MosquittoBroker broker;
    // The alarm messages from before and after the broker restart are collected on this one
    // subscriber.
    MqttSubscriber subscriber(broker.port(), "dashboard");
    ASSERT_TRUE(waitUntil([&] { return subscriber.subscribed(); }));
    TempDir dir;
    KissServer server;
    QProcess cli;
    // The limits file is empty. Every alarm checked below has origin "satellite" and a limit of
    // 3300, taken from the thresholds frame.
    startLive(cli, server, dir, broker.url() + "/sat", {"--limits", "/dev/null"});
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(waitUntil([&] { return lastState(subscriber, "sat/link") == "connected"; }));
    server.send(kissFrame(test::thresholdsFrame(3300, 3500)));
    server.send(kissFrame(test::batteryFrame(3700)));
    // The value 3200 is under the 3300 threshold, so this frame raises the first alarm. The
    // earlier 3700 frame raised none, since the wait expects exactly one alarm.
    server.send(kissFrame(test::batteryFrame(3200, 20, 1)));
    ASSERT_TRUE(waitUntil([&] { return subscriber.on("sat/alarm").size() == 1; }));

    // While the broker is down, the session must still process frames and hold on to their alarms.
    broker.stop();
    // Sums the sizes of the capture files ending in "_tq3.kss". Growth in this total shows the
    // session handled a frame even though the broker is gone.
    const auto captured = [&dir] {
        std::uintmax_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().string().ends_with("_tq3.kss")) total += entry.file_size();
        return total;
    };
    const std::uintmax_t before = captured();
    const Bytes recovery = kissFrame(test::batteryFrame(3800, 20, 2));
    const Bytes fall = kissFrame(test::batteryFrame(3100, 20, 3));
    server.send(recovery);
    // Each frame must reach the capture file before the next one is sent, so the recovery and the
    // new fall are processed in that order while the broker is down.
    ASSERT_TRUE(waitUntil([&] { return captured() == before + 30u + recovery.size(); }));
    server.send(fall);
    ASSERT_TRUE(
        waitUntil([&] { return captured() == before + 60u + recovery.size() + fall.size(); }));
    ASSERT_TRUE(broker.start());
    // QoS 1 is at least once: an alarm caught by the restart may come twice, none is lost.
    const auto distinctAlarms = [&subscriber] {
        std::vector<test::MqttMessage> distinct;
        for (const auto& alarm : subscriber.on("sat/alarm"))
            if (std::none_of(distinct.begin(), distinct.end(),
                             [&](const auto& seen) { return seen.payload == alarm.payload; }))
                distinct.push_back(alarm);
        return distinct;
    };
    // On a timeout, the count and the session's standard error are printed for diagnosis.
    ASSERT_TRUE(waitUntil([&] { return distinctAlarms().size() >= 3; }))
        << distinctAlarms().size() << " alarms\n"
        << cli.readAllStandardError().toStdString();
    server.closeClient();
    ASSERT_TRUE(ended(cli));
    EXPECT_EQ(cli.exitCode(), 0);

    struct Expected {
        const char* level;
        double value;
    };
    // The expected order is a red alarm at 3200, an ok alarm when the voltage recovers to 3800,
    // then red again at 3100. Red alarms carry the 3300 limit and the ok alarm has a null limit.
    const Expected expected[] = {{"red", 3200}, {"ok", 3800}, {"red", 3100}};
    const auto alarms = distinctAlarms();
    ASSERT_EQ(alarms.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(alarms[i].payload);
        const QJsonObject alarm = json(alarms[i].payload);
        EXPECT_EQ(alarm["channel"].toString(), "Battery Voltage");
        EXPECT_EQ(alarm["level"].toString(), expected[i].level);
        EXPECT_EQ(alarm["value"].toDouble(), expected[i].value);
        EXPECT_EQ(alarm["unit"].toString(), "mV");
        EXPECT_EQ(alarm["origin"].toString(), "satellite");
        if (std::string(expected[i].level) == "red")
            EXPECT_EQ(alarm["limit"].toDouble(), 3300);
        else
            EXPECT_TRUE(alarm["limit"].isNull());
    }
}

// The broker's password comes from a file or the environment; it is never on the command
// line and never in what the session says, also when the broker refuses it.
TEST(CliMqtt, thePasswordComesFromAFileOrTheEnvironmentAndIsNeverShown) {
    const std::string password = "Vry$ecret-42";
    // This broker only accepts the user "station" with this password. The anonymous subscribers
    // below are refused.
    MosquittoBroker broker("station", password);
    TempDir dir;
    // Both password files end in a newline. The file case still connects, which shows the trailing
    // newline is not taken as part of the password.
    const std::string goodFile = dir.write("good.pw", password + "\n");
    const std::string badFile = dir.write("bad.pw", "not-" + password + "\n");
    struct Case {
        const char* name;
        QStringList options;
        const char* environment; // TQ3_MQTT_PASSWORD, or null
        bool accepted;
    };
    const Case cases[] = {
        {"file", {"--mqtt-password-file", QString::fromStdString(goodFile)}, nullptr, true},
        {"environment", {}, password.c_str(), true},
        {"wrong file", {"--mqtt-password-file", QString::fromStdString(badFile)}, nullptr, false},
        {"wrong environment", {}, "nope", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MqttSubscriber subscriber(broker.port()); // anonymous: refused, so it sees nothing
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is removed first, so a password set in the test's own environment cannot
        // reach the file cases.
        env.remove("TQ3_MQTT_PASSWORD");
        if (c.environment) env.insert("TQ3_MQTT_PASSWORD", c.environment);
        KissServer server;
        QProcess cli;
        startLive(cli, server, dir, broker.url("station"), c.options, env);
        // The password must not appear in the process's argument list, for either source.
        EXPECT_FALSE(cli.arguments().join(' ').contains(QString::fromStdString(password)));
        ASSERT_TRUE(server.accept());
        QString err;
        // Standard error is drained on each poll, so the text is accumulated across calls. An
        // accepted connection prints user, host and port without the password, and a refusal must
        // mention "refused".
        ASSERT_TRUE(waitUntil([&] {
            err += QString::fromLocal8Bit(cli.readAllStandardError());
            return err.contains(
                c.accepted ? "MQTT mqtt://station@127.0.0.1:" + QString::number(broker.port()) +
                                 ": connected; topics under tq3/"
                           : "refused");
        })) << err.toStdString();
        server.closeClient();
        ASSERT_TRUE(ended(cli));
        // Collects whatever the session wrote after the last poll and before it exited.
        err += QString::fromLocal8Bit(cli.readAllStandardError());
        EXPECT_FALSE(err.contains(QString::fromStdString(password))) << err.toStdString();
        EXPECT_FALSE(err.contains("nope")) << err.toStdString();
    }
    // A password in the address is refused without being shown.
    QProcess cli;
    // The address at port 1 is never used. The session must reject the --mqtt address carrying a
    // password first, exit with status 2, and name the option without echoing the password.
    cli.start(TQ3_CLI_PATH, {"--live", "127.0.0.1:1", "--mqtt",
                             QString::fromStdString("mqtt://station:" + password + "@127.0.0.1")});
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
    EXPECT_TRUE(err.contains("--mqtt")) << err.toStdString();
    EXPECT_FALSE(err.contains(QString::fromStdString(password))) << err.toStdString();
}

// A broker that takes the connection and never answers holds up neither the link nor the
// archive: every frame of a flood is archived, and the messages that could not go are counted.
TEST(CliMqtt, aBrokerThatNeverAnswersHoldsUpNothing) {
    std::uint16_t port = 0;
    // A socket that accepts connections but that the test never reads from or writes to, so the
    // session's MQTT connection never gets an answer.
    const int silent = test::listenOnLoopback(0, 8, port);
    ASSERT_GE(silent, 0);
    TempDir dir;
    KissServer server;
    QProcess cli;
    startLive(cli, server, dir, "mqtt://127.0.0.1:" + std::to_string(port),
              {"--db", QString::fromStdString(dir.file("archive.sqlite"))});
    ASSERT_TRUE(server.accept());
    // The flood alternates type-2 frames (odd i) and type-1 frames (even i), each built from its
    // own counter values.
    constexpr int kFrames = 3000;
    Bytes flood;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes frame = kissFrame(i % 2 ? synth::type2Frame(1644064400 + i, i)
                                            : synth::type1Frame(1644064400 + i, i));
        flood.insert(flood.end(), frame.begin(), frame.end());
    }
    // The whole flood is sent and the client closed at once. The session must archive every frame
    // before it ends, even with the broker stalled.
    server.send(flood);
    server.closeClient();
    ASSERT_TRUE(ended(cli));
    ::close(silent);
    const std::string err = cli.readAllStandardError().toStdString();
    EXPECT_EQ(cli.exitCode(), 0) << err;
    // The frame count in the summary shows that all 3000 frames were processed. The
    // dropped-messages line shows the rest of the MQTT output was counted rather than blocking.
    EXPECT_NE(err.find(std::to_string(kFrames) + " frames"), std::string::npos) << err;
    EXPECT_NE(err.find("messages dropped while the broker was away or slow"), std::string::npos)
        << err;
}
