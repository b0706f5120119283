// Any bytes as the SatNOGS DB's JSON: never more receptions handed on than it lists, and
// nothing at all from a document that is no list or page of receptions.
#include <cstdlib>

#include "sources/satnogs_json.h"

namespace {
class CountingSink : public tq3::SourceSink {
public:
    CountingSink() {
        receptions().add([this](const tq3::Reception& reception) {
            if (!reception.source.starts_with(tq3::kSatnogsDbSourcePrefix)) std::abort();
            ++frames;
        });
    }
    long frames = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tq3::TelemetryState state(4);
    CountingSink sink;
    const tq3::SatnogsJsonPage page = tq3::readSatnogsJson({data, size}, state, sink);
    if (sink.frames > page.summary.framesRead) std::abort();
    if (!page.ok() && (sink.frames != 0 || page.summary.framesRead != 0)) std::abort();
    return 0;
}
