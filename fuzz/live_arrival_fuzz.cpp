// Any bytes from a KISS server, in two arrivals: framer, hex lines, decoding and the capture
// block. Reading the capture file back gives the records the arrivals gave.
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "sources/kiss_capture.h"
#include "sources/kiss_stream.h"
#include "sources/live_capture.h"

namespace {
class FixedClock : public tq3::UtcClock {
public:
    tq3::UtcInstant now() override { return tq3::utcInstantOfMs(1644064496045); }
};

// A directory of this process for the capture files, removed when the fuzzer exits. Kept on
// the heap for good: the exit handler runs after static objects are gone.
const std::string& captureDirectory() {
    static const std::string* const directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tq3_fuzz_XXXXXX").string();
        const auto* made = new std::string(::mkdtemp(pattern.data()));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(captureDirectory(), ignored);
        });
        return made;
    }();
    return *directory;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FixedClock clock;
    tq3::TelemetryState live(4);
    tq3::SourceSink sink;
    tq3::KissStreamFramer framer;
    const std::string& directory = captureDirectory();
    const std::string capture = tq3::dailyCapturePath(directory, clock.utcClockText());
    std::filesystem::remove(capture);
    const std::size_t split = data[0] % size;
    int decoded = 0;
    for (const auto piece : {std::span(data, split), std::span(data + split, size - split)}) {
        const auto result =
            tq3::handleLiveArrival(framer.push(piece), live, sink, clock, directory);
        if (!result.captureError.empty()) std::abort();
        decoded += result.framesDecoded;
    }
    tq3::TelemetryState reread(4);
    tq3::InputFile file(capture, tq3::StreamInputs::refused);
    if (file.ok()) tq3::readKissCaptureFrom(file, reread, sink);
    const auto recordsOf = [](const tq3::TelemetryState& s) {
        return s.type1Store.count() + s.type1Store.droppedCount() + s.type2Store.count() +
               s.type2Store.droppedCount();
    };
    // A live frame whose command byte is the timestamp command reads back as a timestamp.
    bool timestampCommand = false;
    for (std::size_t i = 0; i + 1 < size; ++i)
        timestampCommand = timestampCommand || (data[i] == tq3::kFend && data[i + 1] == 0x09);
    if (recordsOf(live) != decoded || (!timestampCommand && recordsOf(reread) != decoded))
        std::abort();
    return 0;
}
