/*
 * Tests the names outputs are written under, and the TLM panel snapshot. An export path cuts the
 * input's file name at its first dot and adds the extension. Bitmap and PNG names put the input's
 * file name into an output directory. The export helpers never pick the input file, and the search
 * for a free export name adds a numbered suffix. The snapshot tests check the title, one line per
 * channel, and the closing lines about the record shown and the frame type left blank.
 */
#include <gtest/gtest.h>

#include <set>

#include "output/output_names.h"
#include "output/tlm_export.h"

using namespace tq3;

TEST(OutputNames, exportsCutTheFileNameAtItsFirstDot) {
    struct Case {
        const char* input;
        const char* csv;
    };
    // Only a dot in the file name counts, never one in a directory. "/.hidden" has its first dot
    // at the start, so the name before it is empty.
    for (const Case c : {Case{"/sat/2022-03-05_tq3.kss", "/sat/2022-03-05_tq3.csv"},
                         Case{"/my.data/tq3.kss", "/my.data/tq3.csv"}, Case{"/a/b.c.d", "/a/b.csv"},
                         Case{"/a/noext", "/a/noext.csv"}, Case{"ferrix.tlm", "ferrix.csv"},
                         Case{"/.hidden", "/.csv"}})
        EXPECT_EQ(exportPath(c.input, ".csv"), c.csv) << c.input;
    // An input that already has the asked extension keeps its name.
    EXPECT_EQ(exportPath("ferrix.tlm", ".tlm"), "ferrix.tlm");
}

TEST(OutputNames, bitmapNamesChangeTheFileNameOnly) {
    struct Case {
        const char* directory;
        const char* input;
        const char* bitmap;
        const char* png;
    };
    // The directory text is joined as given: "/TLM" without a slash runs straight into the file
    // name, and a dot in "/kss/csv.bmp/" is left alone.
    for (const Case c :
         {Case{"/tlm/", "/sat/2022-03-05_tq3.kss", "/tlm/2022-03-05_tq3.bmp",
               "/tlm/2022-03-05_tq3.png"},
          Case{"/tlm/", "/x/satnogs.csv", "/tlm/satnogs.bmp", "/tlm/satnogs.png"},
          Case{"/TLM", "tq3_screenshot.bmp", "/TLMtq3_screenshot.bmp", "/TLMtq3_screenshot.png"},
          Case{"/kss/csv.bmp/", "/in/a.kss", "/kss/csv.bmp/a.bmp", "/kss/csv.bmp/a.png"},
          Case{"/tlm/", "/in/DATA.KSS", "/tlm/DATA.KSS", "/tlm/DATA.KSS"}}) {
        EXPECT_EQ(bitmapPath(c.directory, c.input), c.bitmap) << c.input;
        EXPECT_EQ(pngName(c.bitmap), c.png) << c.input;
    }
}

TEST(OutputNames, neverTheInputFile) {
    struct Case {
        const char* path;
        const char* input;
        const char* written;
    };
    for (const Case c : {Case{"/a/satnogs.csv", "/a/satnogs.csv", "/a/satnogs_export.csv"},
                         Case{"/a/../a/x.csv", "/a/x.csv", "/a/../a/x_export.csv"},
                         Case{"/a/b.csv", "/a/b.kss", "/a/b.csv"}}) {
        // sameFile sees "/a/../a/x.csv" as the input even though the text differs. The chosen path
        // keeps the text as given and adds "_export".
        const auto isInput = [&c](const std::string& p) { return sameFile(p, c.input); };
        EXPECT_EQ(firstFreeExportPath(c.path, isInput), c.written) << c.path;
    }
    // When the bitmap name would be the input itself, ".bmp" is added to the whole name.
    EXPECT_EQ(bitmapPathBesideInput("/tlm/data.DAT", "/tlm/data.DAT"), "/tlm/data.DAT.bmp");
    // Two empty paths never count as the same file.
    EXPECT_FALSE(sameFile("", ""));
}

// "_export" is tried first, then "_export2". The suffix goes before the last extension, so
// "x.tar.bmp" becomes "x.tar_export.bmp", unlike exportPath, which cuts at the first dot. A name
// without an extension gets the suffix at its end.
TEST(OutputNames, firstFreeExportNameSkipsTakenNames) {
    struct Case {
        const char* path;
        std::set<std::string> taken;
        const char* free;
    };
    for (const Case& c :
         {Case{"/a/tq3.csv", {}, "/a/tq3.csv"},
          Case{"/a/tq3.csv", {"/a/tq3.csv"}, "/a/tq3_export.csv"},
          Case{"/a/tq3.csv", {"/a/tq3.csv", "/a/tq3_export.csv"}, "/a/tq3_export2.csv"},
          Case{"/a.b/noext", {"/a.b/noext"}, "/a.b/noext_export"},
          Case{"/i/x.tar.bmp", {"/i/x.tar.bmp"}, "/i/x.tar_export.bmp"}})
        EXPECT_EQ(
            firstFreeExportPath(c.path, [&](const std::string& p) { return c.taken.count(p) > 0; }),
            c.free)
            << c.path;
}

TEST(TlmSnapshot, titleRuleAndOneLinePerChannel) {
    std::array<PanelLine, kChannelCount> panel;
    for (int i = 0; i < kChannelCount; ++i)
        panel[i] = {std::string(channelInfo(i).name), "", std::string(channelInfo(i).unit)};
    panel[26].value = "3.300";
    panel[0].value = "typed";
    const std::string text = tlmSnapshotText(panel);
    // The header is the title line, a line of 50 '=' and an empty line.
    EXPECT_EQ(text.rfind("TQ-3 Telemetry Decoder   snapshot of the channel panel\r\n" +
                             std::string(50, '=') + "\r\n\r\n",
                         0),
              0u);
    // Each line is "name: value unit". An empty unit still leaves the space before it, and an
    // empty value leaves two spaces.
    EXPECT_NE(text.find("\r\nSwitch Status: typed \r\nCurrent State:  \r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nRef Voltage: 3.300 V\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nConf Batt Heat High:  C\r\n\r\n"), std::string::npos);
    // 92 newlines: 3 for the header plus one per channel. The 2 more are the empty line and the
    // note that the other frame type's boxes are all blank.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 92 + 2);
}

// After the channel lines: the record the panel shows, its times, and which frame type's
// boxes are all blank (live, a number the other type's store has not reached).
TEST(TlmSnapshot, saysWhichRecordAndWhichTypesValuesAreBlank) {
    struct Case {
        std::vector<int> filled; // channels whose box shows a value
        PanelRecord shown;
        std::string tail; // after the 89 channel lines
    };
    const PanelRecord record{"Type-1 record 30 of 36", "RX Timestamp: 2022-02-05 12:00:30 UTC",
                             "OBC Timestamp: 2022-02-05 11:59:58"};
    // From the cases: with values of both frame types, only the record lines follow. With only one
    // type's values, a note names the type that is blank. An empty third record text adds no line.
    // With an empty PanelRecord and both types filled, nothing follows the channels.
    const Case cases[] = {
        {{0, 41, 42, 88},
         record,
         "\r\nType-1 record 30 of 36\r\nRX Timestamp: 2022-02-05 12:00:30 UTC\r\n"
         "OBC Timestamp: 2022-02-05 11:59:58\r\n"},
        {{0, 41},
         record,
         "\r\nType-1 record 30 of 36\r\nRX Timestamp: 2022-02-05 12:00:30 UTC\r\n"
         "OBC Timestamp: 2022-02-05 11:59:58\r\nType-2 values are blank: the panel shows no "
         "type-2 record\r\n"},
        {{45},
         {"Type-1 records: 3", "no type-1 record 5", ""},
         "\r\nType-1 records: 3\r\nno type-1 record 5\r\nType-1 values are blank: the panel "
         "shows no type-1 record\r\n"},
        {{0, 42}, {}, ""}, // nothing to say: the snapshot ends with the channels
    };
    for (const Case& c : cases) {
        std::array<PanelLine, kChannelCount> panel;
        for (int i = 0; i < kChannelCount; ++i)
            panel[i] = {std::string(channelInfo(i).name), "", std::string(channelInfo(i).unit)};
        for (const int channel : c.filled)
            panel[channel].value = "1";
        const std::string text = tlmSnapshotText(panel, c.shown);
        // The last channel line is rebuilt from the panel, because in the first case channel 88
        // holds "1".
        const std::string last = "Conf Batt Heat High: " + panel[88].value + " C\r\n";
        const std::size_t end = text.find(last);
        ASSERT_NE(end, std::string::npos);
        // Everything after the last channel line must be exactly the expected tail.
        EXPECT_EQ(text.substr(end + last.size()), c.tail);
    }
}
