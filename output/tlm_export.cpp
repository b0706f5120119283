/*
 * Writes the channel panel as text. A title and a rule of 50 '=' come first, then one "NAME: VALUE
 * UNIT" line per channel in panel order. An optional trailer follows, naming the shown record and
 * its times and noting any frame type whose value boxes are all empty. Every line ends in CR LF.
 */
#include "output/tlm_export.h"

#include <algorithm>

namespace tq3 {

namespace {
// Bytes below 0x20 and 0x7F become blanks. Bytes from 0x80 up are kept, so UTF-8 text passes
// through.
void appendOnOneLine(std::string& out, const std::string& text) {
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}

bool valuesBlank(const std::array<PanelLine, kChannelCount>& panel, int frameType) {
    // Type-1 channels are indices 0 to kFirstType2Channel - 1, and type-2 channels run from there
    // up to kChannelCount.
    const int first = frameType == 1 ? 0 : kFirstType2Channel;
    const int end = frameType == 1 ? kFirstType2Channel : kChannelCount;
    return std::all_of(panel.begin() + first, panel.begin() + end,
                       [](const PanelLine& line) { return line.value.empty(); });
}
} // namespace

std::string tlmSnapshotText(const std::array<PanelLine, kChannelCount>& panel,
                            const PanelRecord& shown) {
    std::string text = "TQ-3 Telemetry Decoder   ";
    text += kTlmAttribution;
    text += "\r\n";
    text += std::string(50, '=');
    text += "\r\n\r\n";
    for (const PanelLine& line : panel) {
        appendOnOneLine(text, line.name);
        text += ": ";
        appendOnOneLine(text, line.value);
        text += ' ';
        appendOnOneLine(text, line.unit);
        text += "\r\n";
    }
    std::string about;
    for (const std::string* line : {&shown.record, &shown.rxTime, &shown.obcTime}) {
        if (line->empty()) continue;
        appendOnOneLine(about, *line);
        about += "\r\n";
    }
    for (const int frameType : {1, 2})
        if (valuesBlank(panel, frameType))
            about += "Type-" + std::to_string(frameType) +
                     " values are blank: the panel shows no type-" + std::to_string(frameType) +
                     " record\r\n";
    // The trailer, preceded by an empty line, is written only when at least one of its lines
    // exists.
    if (!about.empty()) text += "\r\n" + about;
    return text;
}

} // namespace tq3
