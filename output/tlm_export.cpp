#include "output/tlm_export.h"

namespace tq3 {

namespace {
void appendOnOneLine(std::string& out, const std::string& text) {
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
}
} // namespace

std::string tlmSnapshotText(const std::array<PanelLine, kChannelCount>& panel) {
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
    return text;
}

} // namespace tq3
