/*
 * Tests CSV export of stored telemetry records, and the text snapshot of the channel panel.
 * Records are made by decoding test frames into a TelemetryState. Some stored values are then
 * overwritten through const_cast so that the export shows chosen numbers. The checks cover the
 * header, the field count per line, CRLF line ends, the decimal separator argument, and that the
 * line count is capped by the records in the store. They also cover empty cells for the other
 * frame type, and how received-time text and panel text are rewritten so they cannot add rows,
 * columns or formulas.
 */
#include <gtest/gtest.h>

#include "output/csv_export.h"
#include "output/tlm_export.h"
#include "tests/test_bytes.h"

using namespace tq3;

TEST(CsvExport, headerAndLinesWithGeneralNumbers) {
    TelemetryState state;
    state.currentRxTime = "2022-02-05 12:34:56.045 UTC";
    std::vector<std::uint8_t> frame = test::telemetryFrame(1);
    frame[21] = 7; // channel 0 at position 22
    decodeIntoStore(FrameBuffer(frame), state);
    // A second decode with another time text makes record 2, whose time field is "t2".
    state.currentRxTime = "t2";
    decodeIntoStore(FrameBuffer(frame), state);
    // record() gives a const reference. The const_cast edits the stored record so the export
    // prints the values set here, not the decoded ones.
    auto& record = const_cast<TelemetryRecord&>(state.type1Store.record(2));
    record.values[26] = 3.1;
    record.values[22] = 12;

    // The arguments are the frame type, the number of records and the names. ',' is the decimal
    // separator, so 3.1 is written "3,1" while fields stay separated by ';'.
    const std::string text = csvExportText(state.type1Store, 1, 2, tableChannelNames(), ',');
    const auto headerEnd = text.find("\r\n");
    const std::string header = text.substr(0, headerEnd);
    EXPECT_EQ(header.rfind("time;Switch Status;Current State;", 0), 0u);
    // 90 semicolons are the time field plus 89 channels, each field followed by ';'. That is why
    // the header ends in ';' in the next check.
    EXPECT_EQ(std::count(header.begin(), header.end(), ';'), 90);
    EXPECT_EQ(header.substr(header.size() - 21), ";Conf Batt Heat High;");
    // Searching back from size - 3 skips the final CRLF and finds the one before the last line;
    // adding 2 steps past it.
    const std::string line2 = text.substr(text.rfind("\r\n", text.size() - 3) + 2);
    EXPECT_EQ(line2.rfind("t2;7;0;", 0), 0u);
    EXPECT_NE(line2.find(";12;0;0;0;3,1;"), std::string::npos); // channels 22..26, no "0.000"
    // Channel 41, then no values for the 47 type-2 channels.
    EXPECT_EQ(line2.substr(line2.size() - 52), ";0;" + std::string(47, ';') + "\r\n");
    // One header line plus two record lines gives 3 newlines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    // No more lines than records, whatever is asked.
    EXPECT_EQ(csvExportText(state.type1Store, 1, 5, tableChannelNames()),
              csvExportText(state.type1Store, 1, 2, tableChannelNames()));
}

// A record holds only its frame type's channels: the other type's cells are empty, never a 0
// the frame did not carry, and every line keeps its 90 fields.
TEST(CsvExport, otherFrameTypesCellsAreEmpty) {
    TelemetryState state;
    state.currentRxTime = "t";
    for (const int frameType : {1, 2}) {
        std::vector<std::uint8_t> frame = test::telemetryFrame(frameType);
        for (std::size_t i = 21; i < frame.size(); ++i) // every field non-zero
            frame[i] = 0x41;
        decodeIntoStore(FrameBuffer(frame), state);
    }
    for (const int frameType : {1, 2}) {
        SCOPED_TRACE(frameType);
        const RecordStore& store = frameType == 1 ? state.type1Store : state.type2Store;
        const std::string text = csvExportText(store, frameType, 1, tableChannelNames());
        // Skips the header, then the erase on the next line drops the line's CRLF.
        std::string line = text.substr(text.find("\r\n") + 2);
        line.erase(line.size() - 2);
        std::vector<std::string> cells;
        // Each field ends with ';', so splitting at every ';' gives exactly one cell per field and
        // nothing after the last one.
        for (std::size_t start = 0, end; (end = line.find(';', start)) != std::string::npos;
             start = end + 1)
            cells.push_back(line.substr(start, end - start));
        ASSERT_EQ(cells.size(), 90u);
        EXPECT_EQ(cells[0], "t");
        for (int channel = 0; channel < kChannelCount; ++channel) {
            // Cell 0 is the time, so channel n sits in cell n + 1.
            const std::string& cell = cells[static_cast<std::size_t>(channel + 1)];
            if (channelFrameType(channel) == frameType)
                EXPECT_EQ(cell, channelNumberText(channel, store.record(1).values[channel]));
            else
                EXPECT_EQ(cell, "") << channelInfo(channel).name;
        }
    }
}

// The cases show the rules for the time field. ';', CR, LF, NUL, tab and DEL each become one
// space, so "\r\n" becomes two spaces. A leading '=', '+', '-', '@' or '"' gets an apostrophe in
// front. A quote after the first character is kept, and an empty time stays empty.
TEST(CsvExport, outsideTimeTextAddsNoRowColumnOrFormula) {
    struct Case {
        std::string rxTime;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"2022-02-05 12:34:56.045 UTC", "2022-02-05 12:34:56.045 UTC"},
        {"12:00;=1+1", "12:00 =1+1"},
        {"a\r\nb\rc\nd", "a  b c d"},
        {std::string("nul\0tab\tdel\x7F", 12), "nul tab del "},
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\"2022-02-05 12:34:56", "'\"2022-02-05 12:34:56"}, // no reader takes it as quoted
        {"a\"b", "a\"b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        TelemetryState state;
        state.currentRxTime = c.rxTime;
        decodeIntoStore(FrameBuffer(test::telemetryFrame(1)), state);
        const std::string text = csvExportText(state.type1Store, 1, 1, tableChannelNames());
        const std::string line = text.substr(text.find("\r\n") + 2);
        // Exactly two newlines and two carriage returns, from the header and the single record,
        // prove the time text added no line.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << c.field;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2) << c.field;
        // Still 90 separators in the record line: the time text added no column.
        EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 90) << c.field;
        EXPECT_EQ(line.substr(0, line.find(';')), c.field);
    }
}

TEST(TlmExport, panelTextsStayOnTheirLine) {
    std::array<PanelLine, kChannelCount> panel;
    panel[0] = {"Switch Status", "1\r\nInjected: 2", "V"};
    panel[1] = {"Current State", "3", "\n"};
    const std::string text = tlmSnapshotText(panel);
    // The channel lines, then an empty line and the note that the type-2 boxes are empty.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + kChannelCount + 2);
    // The CR and LF inside the value each became a space.
    EXPECT_NE(text.find("Switch Status: 1  Injected: 2 V\r\n"), std::string::npos);
    // The unit "\n" also became a space, so one space follows the value and then the rewritten
    // unit.
    EXPECT_NE(text.find("Current State: 3  \r\n"), std::string::npos);
}
