#pragma once
// The semicolon-separated record table of "Write CSV File".

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "decoding/frame_decoder.h"

namespace tq3 {

using ChannelNames = std::array<std::string, kChannelCount>;

// The names of the channel table.
ChannelNames tableChannelNames();

// Appends text from outside (a reception time) as one field: ';', CR, LF and other control
// bytes become blanks, so it adds no row or column, and a leading '=', '+', '-' or '@' gets a
// "'" before it, so no spreadsheet reads a formula; so does a leading '"', so no CSV reader
// takes the field for a quoted one.
void appendContainedField(std::string& out, std::string_view text);

// "time;NAME0;...;NAME88;" and CR LF.
void appendCsvHeader(std::string& out, std::span<const std::string> names);
// RxTime (contained) and the 89 values in general number text, each ended by ";", then CR LF.
void appendCsvLine(std::string& out, const TelemetryRecord& record, char decimalSeparator = '.');

// Header "time;NAME0;...;NAME88;" and one line per record 1..recordCount of store (at most
// its count): RxTime and the 89 values in general number text, every field ended by ";",
// every line by CR LF.
std::string csvExportText(const RecordStore& store, int recordCount, const ChannelNames& names,
                          char decimalSeparator = '.');

} // namespace tq3
