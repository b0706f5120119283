#include "output/tlm_export.h"

namespace tq3 {

std::string tlmSnapshotText(const std::array<PanelLine, kChannelCount>& panel) {
    std::string text = "TQ-3 Telemetry Decoder   ";
    text += kTlmAttribution;
    text += "\r\n";
    text += std::string(50, '=');
    text += "\r\n\r\n";
    for (const PanelLine& line : panel)
        text += line.name + ": " + line.value + " " + line.unit + "\r\n";
    return text;
}

} // namespace tq3
