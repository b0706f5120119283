// Throughput of the file readers with the real decoders, on synthesized inputs.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>

#include "output/csv_export.h"
#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"

namespace {
constexpr std::uint64_t kStart = 1644064496045;

// About 12 MB: 75,000 telemetry frames, a timestamp before every tenth.
const tq3::synth::Bytes& capture12Mb() {
    static const tq3::synth::Bytes bytes = tq3::synth::kissCapture(75'000, kStart, 10);
    return bytes;
}

const std::string& export50kLines() {
    static const std::string text = tq3::synth::satnogsExport(50'000, kStart);
    return text;
}

// Argument: the store capacity: 1 as in tq3-cli (records leave as CSV lines at once), 1000 as
// in the window, 0 to keep every record (fresh memory for 58 MB of records: page faults).
void kissCaptureRead(benchmark::State& loop) {
    const auto& bytes = capture12Mb();
    for (auto _ : loop) {
        tq3::TelemetryState state(static_cast<int>(loop.range(0)));
        tq3::SourceSink sink;
        tq3::readKissCapture(bytes, state, sink);
        benchmark::DoNotOptimize(state.type1Store.count());
    }
    loop.SetBytesProcessed(static_cast<std::int64_t>(loop.iterations() * bytes.size()));
    loop.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(kissCaptureRead)
    ->Arg(1)
    ->Arg(tq3::RecordStore::kWindowCapacity)
    ->Arg(tq3::RecordStore::kUnbounded)
    ->Unit(benchmark::kMillisecond);

void satnogsExportRead(benchmark::State& loop) {
    const auto& text = export50kLines();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    for (auto _ : loop) {
        tq3::TelemetryState state;
        tq3::SourceSink sink;
        tq3::readSatnogsCsv(bytes, state, sink);
        benchmark::DoNotOptimize(state.type1Store.count());
    }
    loop.SetBytesProcessed(static_cast<std::int64_t>(loop.iterations() * text.size()));
    loop.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(satnogsExportRead)->Unit(benchmark::kMillisecond);

// The same inputs read from files as tq3-cli reads them: a capture in 1 MB pieces, an export
// last line first in 1 MB chunks (the page cache holds them after the first run).
std::string fileHolding(const std::string& name, std::span<const std::uint8_t> bytes) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

void kissCaptureFileRead(benchmark::State& loop) {
    const std::string path = fileHolding("tq3_bench_capture.kss", capture12Mb());
    for (auto _ : loop) {
        tq3::TelemetryState state(1);
        tq3::SourceSink sink;
        tq3::InputFile file(path, tq3::StreamInputs::refused);
        tq3::readKissCaptureFrom(file, state, sink);
        benchmark::DoNotOptimize(state.type1Store.count());
    }
    std::filesystem::remove(path);
    loop.SetBytesProcessed(static_cast<std::int64_t>(loop.iterations() * capture12Mb().size()));
}
BENCHMARK(kissCaptureFileRead)->Unit(benchmark::kMillisecond);

void satnogsExportFileRead(benchmark::State& loop) {
    const auto& text = export50kLines();
    const std::string path = fileHolding(
        "tq3_bench_export.csv", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    for (auto _ : loop) {
        tq3::TelemetryState state;
        tq3::SourceSink sink;
        tq3::InputFile file(path, tq3::StreamInputs::refused);
        tq3::readSatnogsCsvFrom(file, state, sink);
        benchmark::DoNotOptimize(state.type1Store.count());
    }
    std::filesystem::remove(path);
    loop.SetBytesProcessed(static_cast<std::int64_t>(loop.iterations() * text.size()));
}
BENCHMARK(satnogsExportFileRead)->Unit(benchmark::kMillisecond);

void csvExportOfCapture(benchmark::State& loop) {
    tq3::TelemetryState state(tq3::RecordStore::kUnbounded);
    tq3::SourceSink sink;
    tq3::readKissCapture(capture12Mb(), state, sink);
    const auto names = tq3::tableChannelNames();
    for (auto _ : loop) {
        const std::string csv =
            tq3::csvExportText(state.type1Store, 1, state.type1Store.count(), names);
        benchmark::DoNotOptimize(csv.data());
    }
}
BENCHMARK(csvExportOfCapture)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
