// Any bytes as a capture imported into an archive: no crash, every reception time text is
// taken, and importing the same bytes again adds no transmission.
#include <cstdlib>

#include "archive/archive_feed.h"
#include "sources/kiss_capture.h"

namespace {
// Hands each telemetry frame to the archive, as tq3-cli archive import does.
class FeedingSink : public tq3::SourceSink {
public:
    explicit FeedingSink(tq3::ArchiveFeed& feed) {
        receptions().add([&feed](const tq3::Reception& reception) { feed.push(reception); });
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tq3::ArchiveFeed feed(":memory:");
    FeedingSink sink(feed);
    for (int pass = 0; pass < 2; ++pass) {
        tq3::TelemetryState state(1);
        tq3::readKissCapture({data, size}, state, sink);
        const int before = feed.totals().added;
        if (!feed.flush()) std::abort(); // a hostile time text must never fail a batch
        if (pass == 1 && feed.totals().added != before) std::abort();
    }
    return 0;
}
