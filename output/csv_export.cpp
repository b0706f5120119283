#include "output/csv_export.h"

#include <algorithm>

namespace tq3 {

ChannelNames tableChannelNames() {
    ChannelNames names;
    for (int i = 0; i < kChannelCount; ++i) names[i] = std::string(channelInfo(i).name);
    return names;
}

std::string csvExportText(const RecordStore& store, int recordCount, const ChannelNames& names,
                          char decimalSeparator) {
    const int lines = std::clamp(recordCount, 0, store.count());
    std::string text;
    text.reserve(static_cast<std::size_t>(lines + 1) * 400);
    text += "time;";
    for (const auto& name : names) {
        text += name;
        text += ';';
    }
    text += "\r\n";
    for (int n = 1; n <= lines; ++n) {
        const TelemetryRecord& record = store.record(n);
        text += record.rxTime;
        text += ';';
        for (const double value : record.values) {
            appendGeneralNumberText(text, value, decimalSeparator);
            text += ';';
        }
        text += "\r\n";
    }
    return text;
}

} // namespace tq3
