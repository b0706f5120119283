// Any frame bytes through both decoders and into CSV lines: every line has its 90 fields and
// one line end, and each number text reads back as the value within its 15 digits.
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
    for (const tq3::RecordStore* store : {&state.type1Store, &state.type2Store}) {
        const tq3::TelemetryRecord& record = store->record(store->count());
        std::string line;
        tq3::appendCsvLine(line, record);
        if (std::count(line.begin(), line.end(), ';') != 90 ||
            std::count(line.begin(), line.end(), '\n') != 1 || !line.ends_with("\r\n"))
            std::abort();
        for (const double value : record.values) {
            char text[tq3::kMaxNumberTextLength + 1] = {};
            *tq3::writeGeneralNumberText(text, value) = '\0';
            if (std::isnan(value)) continue;
            const double back = std::strtod(text, nullptr);
            if (std::abs(back - value) > std::abs(value) * 1e-14 &&
                !(std::isinf(value) && back == value))
                std::abort();
        }
    }
    return 0;
}
