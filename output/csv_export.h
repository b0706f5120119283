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
// RxTime (contained) and the 89 values, each ended by ";", then CR LF. A record of frameType
// (1 or 2) holds only that type's channels: the other type's cells stay empty, so no reader
// takes a value the frame never carried, and the columns keep their places. Numbers are
// channelNumberText: a float as the satellite sent it.
void appendCsvLine(std::string& out, const TelemetryRecord& record, int frameType,
                   char decimalSeparator = '.');

// Header "time;NAME0;...;NAME88;" and one line per record 1..recordCount of store (at most
// its count), the records of frameType, as appendCsvLine writes them.
std::string csvExportText(const RecordStore& store, int frameType, int recordCount,
                          const ChannelNames& names, char decimalSeparator = '.');

} // namespace tq3
