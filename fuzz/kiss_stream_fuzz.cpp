// Any bytes cut at any point: the framer gives the same frames as in one piece. With the top
// four bits of the first byte set, the bytes are repeated past the longest frame, so the
// oversize path is fuzzed as well (in one run of sixteen: it is slow).
#include <cstdlib>

#include "sources/kiss_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::vector<std::uint8_t> stream(data + 1, data + size);
    if ((data[0] & 0xF0) == 0xF0)
        while (stream.size() <= tq3::KissStreamFramer::kMaxFrameBytes + 2)
            stream.insert(stream.end(), data + 1, data + size);
    const std::size_t split = (data[0] & 0x0F) * stream.size() / 16;
    tq3::KissStreamFramer whole, pieces;
    const auto expected = whole.push(stream);
    auto frames = pieces.push(std::span(stream).first(split));
    const auto rest = pieces.push(std::span(stream).subspan(split));
    frames.insert(frames.end(), rest.begin(), rest.end());
    if (frames != expected) std::abort();
    for (const auto& frame : frames)
        if (frame.size() > tq3::KissStreamFramer::kMaxFrameBytes) std::abort();
    return 0;
}
