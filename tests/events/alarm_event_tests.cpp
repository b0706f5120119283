/*
 * Checks alarmJson over events built by alarmEvent from a limit transition, an optional instant
 * and a source. Each case gives the exact JSON line, including how a missing limit or time, a
 * non-satellite origin and awkward bytes in the source come out.
 */
#include <string>

#include <gtest/gtest.h>

#include "events/alarm_event.h"

using namespace tq3;

namespace {

// previous is always green here, so each case is a move away from green.
LimitTransition transition(int channel, LimitLevel level, double value, double limit,
                           bool fromSatellite) {
    LimitTransition t;
    t.channel = channel;
    t.level = level;
    t.value = value;
    t.limit = limit;
    t.fromSatellite = fromSatellite;
    t.previous = LimitLevel::green;
    return t;
}

LimitTransition battery(LimitLevel level, double value, double limit) {
    return transition(kBatteryVoltageChannel, level, value, limit, true);
}

} // namespace

TEST(AlarmEvent, jsonCarriesTheTransitionWithItsTimeAndSource) {
    const auto at = utcInstantOfMs(1797278462345); // 2026-12-14 20:01:02.345
    // kNoLimit becomes "limit":null, green is written "ok", and a missing instant gives
    // "time":null. fromSatellite false gives origin "limits.ini". Channel numbers map to names and
    // units: 76 is "Temperature 1" in C, and 36 is "I2C Errors" with an empty unit.
    const struct {
        LimitTransition transition;
        std::optional<UtcInstant> instant;
        std::string source;
        std::string json;
    } cases[] = {
        {battery(LimitLevel::red, 3200, 3300), at, "127.0.0.1:8001",
         R"({"channel":"Battery Voltage","level":"red","value":3200,"unit":"mV","limit":3300,)"
         R"("origin":"satellite","time":"2026-12-14T20:01:02.345Z","source":"127.0.0.1:8001"})"},
        {battery(LimitLevel::green, 3600, kNoLimit), utcInstantOfMs(1797278462000), "/dev/ttyUSB0",
         R"({"channel":"Battery Voltage","level":"ok","value":3600,"unit":"mV","limit":null,)"
         R"("origin":"satellite","time":"2026-12-14T20:01:02.000Z","source":"/dev/ttyUSB0"})"},
        {transition(76, LimitLevel::yellow, 45.5, 45, false), std::nullopt, "a \"b\"\\\n\xff",
         R"({"channel":"Temperature 1","level":"yellow","value":45.5,"unit":"C","limit":45,)"
         R"("origin":"limits.ini","time":null,"source":"a \"b\"\\\u000a)"
         "\xEF\xBF\xBD\"}"},
        {transition(36, LimitLevel::red, 11, 10, false), at, "",
         R"({"channel":"I2C Errors","level":"red","value":11,"unit":"","limit":10,)"
         R"("origin":"limits.ini","time":"2026-12-14T20:01:02.345Z","source":""})"},
    };
    for (const auto& c : cases) {
        // The expected JSON is the trace, so a failing case names itself.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(alarmJson(alarmEvent(c.transition, c.instant, c.source)), c.json);
    }
}
