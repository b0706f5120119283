#include <gtest/gtest.h>

#include "station/configuration.h"

using namespace tq3;

TEST(Configuration, keysValuesCommentsAndRepeats) {
    const Configuration config = parseConfiguration(
        "# comment\r\n\r\nimage_path = /Home/Op/Shots/ \r\n tcp_server = ground.example \r\n"
        "TCP_PORT=8001\r\nSCREENSHOT=yes\r\nOTHER=1\r\n #x=1\r\nTCP_PORT=8002\r\n");
    EXPECT_EQ(config.imageDirectory, "/Home/Op/Shots/");
    EXPECT_EQ(config.tcpServer, "GROUND.EXAMPLE");
    EXPECT_EQ(config.tcpPort, 8002);
    EXPECT_EQ(config.screenshotButton, true);
    EXPECT_EQ(config.endpointText, "[GROUND.EXAMPLE:8002]");
    EXPECT_TRUE(config.problems.empty());
}

TEST(Configuration, endpointTextFollowsTheLinesReadSoFar) {
    struct Case {
        const char* text;
        std::optional<std::string> endpoint;
    };
    for (const Case& c :
         {Case{"TCP_SERVER=a", "[A:]"}, Case{"TCP_PORT=1", "[:1]"},
          Case{"TCP_PORT=1\rTCP_SERVER=b\r", "[B:1]"}, Case{"# nothing\r", std::nullopt}})
        EXPECT_EQ(parseConfiguration(c.text).endpointText, c.endpoint) << c.text;
}

TEST(Configuration, valuesScreenshotAndLineEnds) {
    EXPECT_EQ(parseConfiguration("IMAGE_PATH=a=b").imageDirectory, "a=b");
    EXPECT_EQ(parseConfiguration("SCREENSHOT=no").screenshotButton, false);
    EXPECT_EQ(parseConfiguration("SCREENSHOT=").screenshotButton, false);
    EXPECT_EQ(parseConfiguration("OTHER=1").screenshotButton, std::nullopt);
    // Lines may end in CR, CR LF or LF alone.
    const Configuration lf =
        parseConfiguration("# c\nTCP_PORT=1\nTCP_SERVER=x\r\nSCREENSHOT=NO\rIMAGE_PATH=/a/");
    EXPECT_EQ(lf.tcpPort, 1);
    EXPECT_EQ(lf.tcpServer, "X");
    EXPECT_EQ(lf.screenshotButton, false);
    EXPECT_EQ(lf.imageDirectory, "/a/");
    EXPECT_TRUE(lf.problems.empty());
    EXPECT_EQ(parseConfiguration("TCP_SERVER=\tx").tcpServer, "\tX"); // only blanks are trimmed
}

TEST(Configuration, brokenLinesAreIgnoredAndNamed) {
    const Configuration config =
        parseConfiguration("TCP_PORT=8001\r\nno equals here\r\nTCP_PORT=99999\r\nTCP_PORT=x1\r\n");
    EXPECT_EQ(config.tcpPort, 8001);
    ASSERT_EQ(config.problems.size(), 3u);
    EXPECT_EQ(config.problems[0], "conf.ini line 2 ignored, no \"=\": no equals here");
    EXPECT_EQ(config.problems[1], "conf.ini line 3 ignored, not a port number: TCP_PORT=99999");
    EXPECT_EQ(config.endpointText, "[:8001]");
}

TEST(Configuration, liveClientKeysAreOffUnlessYes) {
    struct Case {
        const char* text;
        std::optional<bool> autoconnect, reconnect;
    };
    for (const Case& c : {Case{"", std::nullopt, std::nullopt},
                          Case{"TCP_AUTOCONNECT=yes\nTCP_RECONNECT=YES", true, true},
                          Case{"tcp_autoconnect = YES \r\nTCP_RECONNECT=no", true, false},
                          Case{"TCP_AUTOCONNECT=1\rTCP_RECONNECT=", false, false}}) {
        const Configuration config = parseConfiguration(c.text);
        EXPECT_EQ(config.tcpAutoconnect, c.autoconnect) << c.text;
        EXPECT_EQ(config.tcpReconnect, c.reconnect) << c.text;
    }
}

TEST(Configuration, serialPortKeepsItsCaseAndNamesTheDevice) {
    const Configuration config =
        parseConfiguration("TCP_SERVER=host\nTCP_PORT=8001\nSERIAL_PORT = "
                           "/dev/serial/by-id/usb-TNC \nserial_baud=19200\n");
    EXPECT_EQ(config.serialPort, "/dev/serial/by-id/usb-TNC");
    EXPECT_EQ(config.serialBaud, 19200);
    EXPECT_EQ(config.endpointText, "[/dev/serial/by-id/usb-TNC, 19200 baud]");
    EXPECT_EQ(parseConfiguration("SERIAL_PORT=/dev/ttyUSB0").endpointText,
              "[/dev/ttyUSB0, 9600 baud]");
    EXPECT_EQ(parseConfiguration("SERIAL_PORT=/dev/ttyUSB0\nSERIAL_PORT=").serialPort,
              std::nullopt);
    const Configuration broken = parseConfiguration("SERIAL_BAUD=fast\nSERIAL_BAUD=12345\n");
    EXPECT_EQ(broken.serialBaud, std::nullopt);
    EXPECT_EQ(broken.problems,
              (std::vector<std::string>{
                  "conf.ini line 1 ignored, not a serial speed: SERIAL_BAUD=fast",
                  "conf.ini line 2 ignored, not a serial speed: SERIAL_BAUD=12345"}));
}

TEST(Configuration, uploadKeysAreReadAndCheckedEachOnItsOwn) {
    const Configuration config = parseConfiguration(
        "UPLOAD_URL = https://db.example.org/api/Telemetry/ \nCALLSIGN=dl0tq3\nLATITUDE=52.52\n"
        "LONGITUDE=-13.405\nNORAD_ID=99999\n");
    EXPECT_EQ(config.uploadUrl, "https://db.example.org/api/Telemetry/"); // its case kept
    EXPECT_EQ(config.callsign, "DL0TQ3");
    EXPECT_EQ(config.latitude, 52.52);
    EXPECT_EQ(config.longitude, -13.405);
    EXPECT_EQ(config.noradId, "99999");
    EXPECT_TRUE(config.problems.empty());
    EXPECT_EQ(parseConfiguration("").noradId, std::nullopt); // no default number

    const Configuration broken = parseConfiguration(
        "UPLOAD_URL=ftp://x\nCALLSIGN=DL0 TQ3\nLATITUDE=91\nLONGITUDE=east\nNORAD_ID=TQ3\n");
    EXPECT_FALSE(broken.uploadUrl || broken.callsign || broken.latitude || broken.longitude ||
                 broken.noradId);
    EXPECT_EQ(
        broken.problems,
        (std::vector<std::string>{
            "conf.ini line 1 ignored, not an http:// or https:// address: UPLOAD_URL=ftp://x",
            "conf.ini line 2 ignored, not a callsign (letters, digits, - and /): CALLSIGN=DL0 TQ3",
            "conf.ini line 3 ignored, not decimal degrees from -90 to 90: LATITUDE=91",
            "conf.ini line 4 ignored, not decimal degrees from -180 to 180: LONGITUDE=east",
            "conf.ini line 5 ignored, not the satellite's NORAD catalogue number: NORAD_ID=TQ3"}));
    // A refused address is said without its password.
    EXPECT_EQ(parseConfiguration("UPLOAD_URL=ftp://tq3:secret@host/x\n").problems,
              std::vector<std::string>{"conf.ini line 1 ignored, not an http:// or https:// "
                                       "address: UPLOAD_URL=ftp://tq3@host/x"});
}

// ARCHIVE: a path or a PostgreSQL URL (its scheme in any case) as written; a misspelt URL is
// never a file path (its password would name a folder): archiving is off, and it is said
// without the password.
TEST(Configuration, anArchiveUrlWithAMisspeltSchemeTurnsArchivingOff) {
    struct Case {
        const char* line;
        std::optional<std::string> archive;
        bool problem;
    };
    for (const Case& c : {Case{"ARCHIVE=/srv/tq3/a.sqlite", "/srv/tq3/a.sqlite", false},
                          Case{"ARCHIVE=POSTGRESQL://u:pw@h/db", "POSTGRESQL://u:pw@h/db", false},
                          Case{"ARCHIVE=postgresq://u:pw@h/db", "NO", true},
                          Case{"ARCHIVE=postgresql:/u:pw@h/db", "NO", true}}) {
        const Configuration config = parseConfiguration(c.line);
        EXPECT_EQ(config.archive, c.archive) << c.line;
        ASSERT_EQ(config.problems.size(), c.problem ? 1u : 0u) << c.line;
        if (c.problem) {
            EXPECT_NE(config.problems[0].find("archiving is off"), std::string::npos);
            EXPECT_EQ(config.problems[0].find("pw"), std::string::npos) << config.problems[0];
        }
    }
}
