// Any bytes as a SatNOGS export: read in small chunks it gives what it gives in one piece.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sources/satnogs_csv.h"

namespace {
// The bytes offered only through readAt, so the reader takes its chunked path.
class ChunkedBytes : public tq3::TextSource {
public:
    explicit ChunkedBytes(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const std::size_t n = std::min<std::size_t>(out.size(), m_bytes.size() - offset);
        if (n > 0) std::memcpy(out.data(), m_bytes.data() + offset, n);
        return n;
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

// Keeps the log, so the two readings can be compared.
class LogSink : public tq3::SourceSink {
public:
    void appendLog(std::string_view text) override { log += text; }
    std::string log;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tq3::TelemetryState whole(4), chunked(4);
    LogSink wholeSink, chunkedSink;
    const auto expected = tq3::readSatnogsCsv({data, size}, whole, wholeSink);
    ChunkedBytes text({data, size});
    const std::size_t chunk = size == 0 ? 1 : 1 + data[0];
    const auto got = tq3::readSatnogsText(text, chunked, chunkedSink, {}, chunk);
    if (got.framesRead != expected.framesRead || got.skipped != expected.skipped ||
        chunkedSink.log != wholeSink.log ||
        chunked.type1Store.count() != whole.type1Store.count() ||
        chunked.type2Store.count() != whole.type2Store.count())
        std::abort();
    return 0;
}
