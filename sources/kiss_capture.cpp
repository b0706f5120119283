#include "sources/kiss_capture.h"

#include <cstring>
#include <string_view>

#include "decoding/date_time.h"
#include "sources/frame_dispatch.h"
#include "sources/input_files.h"

namespace tq3 {

namespace {
constexpr std::size_t kNumericTimestampLength = 9;

void replacePairs(std::vector<std::uint8_t>& bytes, std::uint8_t second, std::uint8_t result) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == kFesc && i + 1 < bytes.size() && bytes[i + 1] == second) {
            bytes[out++] = result;
            ++i;
        } else {
            bytes[out++] = bytes[i];
        }
    }
    bytes.resize(out);
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void handleTimestamp(std::span<const std::uint8_t> frame, TelemetryState& state) {
    if (frame.size() == kNumericTimestampLength) {
        std::uint64_t ms = 0;
        for (std::size_t i = 1; i < kNumericTimestampLength; ++i)
            ms = (ms << 8) | frame[i];
        state.currentRxTime = numericTimestampText(ms);
        return;
    }
    const std::size_t found = asText(frame).find("UTC");
    // The text is the 24 characters before "UTC" and "UTC" itself.
    if (found == std::string_view::npos || found < 24) return;
    state.currentRxTime.assign(asText(frame.subspan(found - 24, 27)));
}
} // namespace

std::string numericTimestampText(std::uint64_t milliseconds) {
    std::string text;
    if (const auto date = unixTimeToDate(static_cast<double>(milliseconds / 1000)))
        text = dateTimeTextWithTime(*date);
    const auto fraction = static_cast<int>(milliseconds % 1000);
    text += '.';
    text += static_cast<char>('0' + fraction / 100);
    text += static_cast<char>('0' + fraction / 10 % 10);
    text += static_cast<char>('0' + fraction % 10);
    text += " UTC";
    return text;
}

void unescapeKiss(std::span<const std::uint8_t> segment, std::vector<std::uint8_t>& frame) {
    frame.assign(segment.begin(), segment.end());
    if (std::memchr(segment.data(), kFesc, segment.size()) == nullptr) return;
    replacePairs(frame, kTfend, kFend);
    replacePairs(frame, kTfesc, kFesc);
}

void handleKissFrame(std::span<const std::uint8_t> frame, TelemetryState& state, SourceSink& sink) {
    if (frame.empty()) return;
    if (frame[0] == kTimestampCommand) {
        handleTimestamp(frame, state);
        return;
    }
    // The command byte stands at position 0, AX.25 byte k at position k; the beacon search
    // looks at the whole frame, command byte included.
    state.frameBuffer.store(0, frame);
    dispatchFileFrame(frame.subspan(1), frame, state, sink);
}

InputSummary readKissCapture(std::span<const std::uint8_t> bytes, TelemetryState& state,
                             SourceSink& sink) {
    InputSummary summary;
    if (bytes.empty()) return summary;
    const std::uint8_t* const end = bytes.data() + bytes.size();
    const auto* fend =
        static_cast<const std::uint8_t*>(std::memchr(bytes.data(), kFend, bytes.size()));
    std::vector<std::uint8_t> frame;
    frame.reserve(512);
    while (fend != nullptr) {
        const std::uint8_t* const start = fend + 1;
        fend = static_cast<const std::uint8_t*>(
            std::memchr(start, kFend, static_cast<std::size_t>(end - start)));
        if (fend == nullptr) break; // the tail after the last FEND is never a frame
        if (fend == start) continue;
        unescapeKiss({start, fend}, frame);
        if (frame[0] != kTimestampCommand) ++summary.framesRead;
        handleKissFrame(frame, state, sink);
    }
    return summary;
}

void readKissCaptureFile(const std::string& path, TelemetryState& state, SourceSink& sink) {
    readInputFile(path, readKissCapture, state, sink);
}

} // namespace tq3
