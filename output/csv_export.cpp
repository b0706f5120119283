/*
 * Builds semicolon-separated text from stored telemetry records: a header of channel names, then
 * one line per record with its reception time and each channel's value for the requested frame
 * type. Record text passes through appendContainedField, so it can neither split fields and lines
 * nor start with a character that spreadsheets read as a formula.
 */
#include "output/csv_export.h"

#include <algorithm>

namespace tq3 {

ChannelNames tableChannelNames() {
    ChannelNames names;
    for (int i = 0; i < kChannelCount; ++i)
        names[i] = std::string(channelInfo(i).name);
    return names;
}

namespace {
// The semicolon is the separator, and control characters, CR and LF among them, would end the
// line.
bool breaksOutOfAField(unsigned char c) {
    return c == ';' || c < 0x20 || c == 0x7F;
}
} // namespace

void appendContainedField(std::string& out, std::string_view text) {
    // A leading '"' would make CSV readers take the field as quoted and join lines.
    if (!text.empty() &&
        (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '"'))
        out += '\'';
    // Only the newly appended text is scanned, so earlier output is left as it is.
    const std::size_t start = out.size();
    out += text;
    for (std::size_t i = start; i < out.size(); ++i)
        if (breaksOutOfAField(static_cast<unsigned char>(out[i]))) out[i] = ' ';
}

void appendCsvHeader(std::string& out, std::span<const std::string> names) {
    // Each name ends in ';', like each value, so header and lines have the same columns.
    out += "time;";
    for (const auto& name : names) {
        out += name;
        out += ';';
    }
    out += "\r\n";
}

void appendCsvLine(std::string& out, const TelemetryRecord& record, int frameType,
                   char decimalSeparator) {
    appendContainedField(out, record.rxTime);
    out += ';';
    // Sized for every channel at its longest number text plus a separator, then CR and LF.
    char line[kChannelCount * (kMaxNumberTextLength + 1) + 2];
    char* p = line;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // Channels of another frame type leave an empty field, keeping the columns aligned.
        if (channelFrameType(channel) == frameType)
            p = writeChannelNumberText(p, channel, record.values[channel], decimalSeparator);
        *p++ = ';';
    }
    *p++ = '\r';
    *p++ = '\n';
    out.append(line, p);
}

std::string csvExportText(const RecordStore& store, int frameType, int recordCount,
                          const ChannelNames& names, char decimalSeparator) {
    // Records are 1-based: asking for 50 with 30 stored writes records 1 to 30; a negative count
    // writes only the header.
    const int lines = std::clamp(recordCount, 0, store.count());
    std::string text;
    text.reserve(static_cast<std::size_t>(lines + 1) * 400);
    appendCsvHeader(text, names);
    for (int n = 1; n <= lines; ++n)
        appendCsvLine(text, store.record(n), frameType, decimalSeparator);
    return text;
}

} // namespace tq3
