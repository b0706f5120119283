// Any bytes as a capture file: the reader never reads outside them and never crashes, reading
// them in two pieces gives what one piece gives, and unescaping agrees with its definition.
#include <cstdlib>

#include "sources/kiss_capture.h"

namespace {
// DB DC -> C0 over the whole frame first, then DB DD -> DB: the rule written out plainly.
std::vector<std::uint8_t> unescapedInTwoPasses(std::span<const std::uint8_t> in) {
    const auto pass = [](const std::vector<std::uint8_t>& bytes, std::uint8_t second,
                         std::uint8_t result) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == tq3::kFesc && i + 1 < bytes.size() && bytes[i + 1] == second) {
                out.push_back(result);
                ++i;
            } else {
                out.push_back(bytes[i]);
            }
        }
        return out;
    };
    return pass(pass({in.begin(), in.end()}, tq3::kTfend, tq3::kFend), tq3::kTfesc, tq3::kFesc);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::vector<std::uint8_t> frame;
    tq3::unescapeKiss(bytes, frame);
    if (frame != unescapedInTwoPasses(bytes)) std::abort();

    tq3::TelemetryState whole(4), pieces(4);
    tq3::SourceSink sink;
    const auto expected = tq3::readKissCapture(bytes, whole, sink);
    tq3::KissCaptureReader reader(pieces, sink);
    const std::size_t split = size == 0 ? 0 : data[0] % size;
    reader.push(bytes.first(split));
    reader.push(bytes.subspan(split));
    if (reader.summary().framesRead != expected.framesRead ||
        pieces.type1Store.count() != whole.type1Store.count() ||
        pieces.type2Store.count() != whole.type2Store.count() ||
        pieces.currentRxTime != whole.currentRxTime)
        std::abort();
    return 0;
}
