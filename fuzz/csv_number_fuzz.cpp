// Any frame bytes through both decoders and into CSV lines: every line has its 90 fields and
// one line end, and each number text reads back as the value the frame carried.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output/csv_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tq3::TelemetryState state(2);
    state.currentRxTime.assign(reinterpret_cast<const char*>(data),
                               std::min<std::size_t>(size, 27));
    // The bytes as a frame of each type: zeros past their end, the type byte in its place.
    for (const int frameType : {1, 2}) {
        std::vector<std::uint8_t> frame(frameType == 1 ? tq3::kType1FrameLength
                                                       : tq3::kType2FrameLength);
        std::copy_n(data, std::min(size, frame.size()), frame.begin());
        frame[tq3::kTypeBytePosition - 1] = static_cast<std::uint8_t>(frameType);
        if (tq3::decodeIntoStore(tq3::FrameBuffer(frame), state).frameType != frameType)
            std::abort();
    }
    for (const int frameType : {1, 2}) {
        const tq3::RecordStore* store = frameType == 1 ? &state.type1Store : &state.type2Store;
        const tq3::TelemetryRecord& record = store->record(store->count());
        std::string line;
        tq3::appendCsvLine(line, record, frameType);
        if (std::count(line.begin(), line.end(), ';') != 90 ||
            std::count(line.begin(), line.end(), '\n') != 1 || !line.ends_with("\r\n"))
            std::abort();
        for (int channel = 0; channel < tq3::kChannelCount; ++channel) {
            if (tq3::channelFrameType(channel) != frameType) continue;
            const double value = record.values[channel];
            char text[tq3::kMaxNumberTextLength + 1] = {};
            *tq3::writeChannelNumberText(text, channel, value) = '\0';
            if (std::isnan(value)) continue;
            const double back = std::strtod(text, nullptr);
            const tq3::ChannelInfo& info = tq3::channelInfo(channel);
            if (info.reader == tq3::FieldReader::F32LE) {
                // A float reads back as the very float the frame carried.
                if (static_cast<float>(back / info.scale) != static_cast<float>(value / info.scale))
                    std::abort();
            } else if (back != value) {
                std::abort();
            }
        }
    }
    return 0;
}
