// The station's fields go by one rule wherever the user gives them: tq3-cli's options and
// conf.ini's keys accept and refuse the same texts, and read the accepted ones alike.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/cli_options.h"
#include "station/configuration.h"

using namespace tq3;

namespace {
// Pairs the command-line option with the conf.ini key for the same station field, so that one case
// list drives both parsers.
struct Field {
    const char* option; // tq3-cli's
    const char* key;    // conf.ini's
};
constexpr Field kCallsign{"--callsign", "CALLSIGN"};
constexpr Field kLatitude{"--latitude", "LATITUDE"};
constexpr Field kLongitude{"--longitude", "LONGITUDE"};
constexpr Field kNorad{"--norad", "NORAD_ID"};

// What tq3-cli reads of a live upload's command line with text for field; none when refused.
std::optional<CliOptions> cliReading(const Field& field, const std::string& text) {
    // A complete, valid live-upload command line, so that a refusal can only come from the one
    // field that is replaced.
    std::vector<std::string> args{"--live",      "127.0.0.1:8001", "--upload",   "http://h/sids",
                                  "--callsign",  "DL0TQ3",         "--latitude", "52.5",
                                  "--longitude", "13.4",           "--norad",    "99999"};
    // Replaces the value after the matching option; each option in the baseline is followed by its
    // value, so i + 1 is in range.
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == field.option) args[i + 1] = text;
    std::ostringstream out, err;
    auto parsed = parseCliArgs(args, out, err);
    // parseCliArgs returns an int (an exit code) when it refuses the arguments. The out and err
    // text is dropped here.
    if (std::holds_alternative<int>(parsed)) return std::nullopt;
    return std::get<CliOptions>(std::move(parsed));
}
} // namespace

TEST(StationFields, tq3CliAndConfIniAcceptAndRefuseTheSameTextsAndReadThemAlike) {
    struct Case {
        Field field;
        std::string text;
        bool accepted;
    };
    // Boundaries are probed from both sides. A callsign of 20 characters is accepted and 21
    // refused; latitude stops at ±90 and longitude at ±180; a NORAD number may have 9 digits but
    // not 10, and leading zeros are allowed unless every digit is zero.
    const Case cases[] = {
        {kCallsign, "DL0TQ3", true},
        {kCallsign, "dl0tq3", true},
        {kCallsign, "DL/G4ABC/P", true},
        {kCallsign, "DL0TQ3-11", true},
        {kCallsign, std::string(20, 'Q'), true},
        {kCallsign, std::string(21, 'Q'), false},
        {kCallsign, "DL0 TQ3", false},
        {kCallsign, "DL0_TQ3", false},
        {kCallsign, "-DL0TQ3", false},
        {kCallsign, "DL0TQ3/", false},
        {kCallsign,
         "D\xc3\x96"
         "1",
         false},
        {kLatitude, "52.52", true},
        {kLatitude, "-90", true},
        {kLatitude, "+90", true},
        {kLatitude, ".5", true},
        {kLatitude, "52.", true},
        {kLatitude, "90.0001", false},
        {kLatitude, "-91", false},
        {kLatitude, "52,52", false},
        {kLatitude, "5.2e1", false},
        {kLatitude, "nan", false},
        {kLatitude, "inf", false},
        {kLatitude, ".", false},
        {kLatitude, "+-1", false},
        {kLatitude, "north", false},
        {kLongitude, "-180", true},
        {kLongitude, "180.0", true},
        {kLongitude, "+13.405", true},
        {kLongitude, "180.5", false},
        {kLongitude, "0x10", false},
        {kLongitude, "13.4E", false},
        {kNorad, "99999", true},
        {kNorad, "1", true},
        {kNorad, "00042", true},
        {kNorad, "123456789", true},
        {kNorad, "1234567890", false},
        {kNorad, "0", false},
        {kNorad, "000", false},
        {kNorad, "12a", false},
        {kNorad, "-5", false},
        {kNorad, "+5", false},
        {kNorad, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field.key) + "=" + c.text);
        const std::optional<CliOptions> cli = cliReading(c.field, c.text);
        // conf.ini is parsed from a single key=text line; an empty problems list is its way of
        // saying the text was accepted.
        const Configuration conf = parseConfiguration(std::string(c.field.key) + "=" + c.text);
        EXPECT_EQ(cli.has_value(), c.accepted);
        EXPECT_EQ(conf.problems.empty(), c.accepted);
        // Refused texts have no read value to compare, so only accepted ones go on to the equality
        // checks.
        if (!cli) continue;
        const std::string_view key = c.field.key;
        if (key == kCallsign.key) {
            EXPECT_EQ(conf.callsign, cli->callsign);
        } else if (key == kLatitude.key) {
            EXPECT_EQ(conf.latitude, cli->latitudeDeg);
        } else if (key == kLongitude.key) {
            EXPECT_EQ(conf.longitude, cli->longitudeDeg);
        } else {
            EXPECT_EQ(conf.noradId, cli->noradId);
        }
    }
}

// Both parsers fold case and strip zeros the same way. For example, "00042" reads as "42" and
// "dl0tq3" as "DL0TQ3".
TEST(StationFields, callsignsReadInUpperCaseAndCatalogueNumbersWithoutLeadingZeros) {
    const std::optional<CliOptions> cli = cliReading(kCallsign, "dl0tq3");
    ASSERT_TRUE(cli);
    EXPECT_EQ(cli->callsign, "DL0TQ3");
    EXPECT_EQ(parseConfiguration("CALLSIGN=dl0tq3").callsign, "DL0TQ3");
    EXPECT_EQ(parseConfiguration("NORAD_ID=00042").noradId, "42");
    const std::optional<CliOptions> norad = cliReading(kNorad, "00042");
    ASSERT_TRUE(norad);
    EXPECT_EQ(norad->noradId, "42");
    // fetch --norad names the satellite by the same rule.
    std::ostringstream out, err;
    const auto fetch = parseCliArgs({"fetch", "--norad", "00042"}, out, err);
    ASSERT_TRUE(std::holds_alternative<CliOptions>(fetch)) << err.str();
    EXPECT_EQ(std::get<CliOptions>(fetch).noradId, "42");
    // An all-zero catalogue number makes the fetch command fail with exit code 2.
    EXPECT_EQ(std::get<int>(parseCliArgs({"fetch", "--norad", "0"}, out, err)), 2);
}
