// Any bytes as a SatNOGS export, repaired first when they have LF line ends only.
#include "sources/satnogs_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tq3::TelemetryState state(4);
    tq3::SourceSink sink;
    const auto repaired = tq3::repairLineEnds({data, size});
    tq3::readSatnogsCsv(repaired ? std::span<const std::uint8_t>(*repaired)
                                 : std::span<const std::uint8_t>(data, size),
                        state, sink);
    return 0;
}
