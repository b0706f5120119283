// Any bytes as a capture file: the reader never reads outside them and never crashes.
#include "sources/kiss_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tq3::TelemetryState state(4);
    tq3::SourceSink sink;
    tq3::readKissCapture({data, size}, state, sink);
    return 0;
}
