// Any bytes cut at any point: the framer gives the same frames as in one piece.
#include <cstdlib>

#include "sources/kiss_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = data[0] % size;
    tq3::KissStreamFramer whole, pieces;
    const auto expected = whole.push({data + 1, size - 1});
    auto frames = pieces.push({data + 1, split > 0 ? split - 1 : 0});
    const auto rest = pieces.push(
        {data + 1 + (split > 0 ? split - 1 : 0), size - 1 - (split > 0 ? split - 1 : 0)});
    frames.insert(frames.end(), rest.begin(), rest.end());
    if (frames != expected) std::abort();
    return 0;
}
