#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "mqtt/mqtt_target.h"
#include "mqtt/telemetry_json.h"

using namespace tq3;

TEST(MqttTarget, addressesReadAsBrokerUserPortAndPrefix) {
    struct Case {
        const char* url;
        bool tls;
        const char* user;
        const char* host;
        int port;
        const char* prefix;
    };
    const Case cases[] = {
        {"mqtt://broker", false, "", "broker", 1883, ""},
        {"mqtts://broker", true, "", "broker", 8883, ""},
        {"mqtt://ops@10.0.0.5:1884/ground/tq3/", false, "ops", "10.0.0.5", 1884, "ground/tq3"},
        {"mqtts://ops@[::1]:8884/x", true, "ops", "::1", 8884, "x"},
        {"mqtt://[fe80::1]", false, "", "fe80::1", 1883, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const MqttTargetReading reading = readMqttTarget(c.url);
        ASSERT_TRUE(reading.target) << reading.refusal;
        EXPECT_EQ(reading.target->tls, c.tls);
        EXPECT_EQ(reading.target->user, c.user);
        EXPECT_EQ(reading.target->host, c.host);
        EXPECT_EQ(reading.target->port, c.port);
        EXPECT_EQ(reading.target->prefix, c.prefix);
    }
}

TEST(MqttTarget, refusalsNeverRepeatAPassword) {
    for (const char* url :
         {"http://broker", "mqtt://", "mqtt://ops:hunter2@broker", "mqtt://broker:0",
          "mqtt://broker:99999", "mqtt://broker:x1", "mqtt://broker/a/+/b", "mqtt://broker/#"}) {
        SCOPED_TRACE(url);
        const MqttTargetReading reading = readMqttTarget(url);
        EXPECT_FALSE(reading.target);
        EXPECT_FALSE(reading.refusal.empty());
        EXPECT_EQ(reading.refusal.find("hunter2"), std::string::npos);
    }
}

TEST(MqttTarget, stationNamesMakeOneTopicLevel) {
    const std::pair<std::string, std::string> cases[] = {
        {"Roof-2", "tq3/Roof-2"}, {"a/b", "tq3/a_b"},
        {"x+y#z", "tq3/x_y_z"},   {std::string("n\0l", 3), "tq3/n_l"},
        {"", "tq3/station"},
    };
    for (const auto& [station, prefix] : cases)
        EXPECT_EQ(topicPrefix(MqttTarget{}, station), prefix);
    MqttTarget own;
    own.prefix = "site/one";
    EXPECT_EQ(topicPrefix(own, "Roof-2"), "site/one");
}

TEST(TelemetryJson, numbersAreExactAndShortestAndNoNumberIsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int channel;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {45, 3712, "3712"},                     // Battery Voltage, mV
        {76, -8, "-8"},                         // Temperature 1
        {26, static_cast<double>(3.3f), "3.3"}, // Ref Voltage: a float, its shortest text
        {1, 4294967295.0, "4294967295"},        // a 32-bit counter, every digit
        {45, nan, "null"},
        {26, inf, "null"},
        {26, -inf, "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonChannelNumber(c.channel, c.value), c.text) << c.channel << ' ' << c.value;
}

TEST(TelemetryJson, timesAreUtcWithMillisecondsAndTextsAreEscaped) {
    EXPECT_EQ(isoUtcMillis(UtcInstant(std::chrono::milliseconds(1797278462345))),
              "2026-12-14T20:01:02.345Z");
    EXPECT_EQ(isoUtcMillis(UtcInstant(std::chrono::milliseconds(0))), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}
