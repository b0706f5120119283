// The mission archive on SQLite: importing the 12 MB capture fresh and again, and reading one
// channel over a million archived frames as the history view does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/archive_feed.h"
#include "monitoring/limit_check.h"
#include "monitoring/passes.h"
#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"

namespace {
constexpr std::uint64_t kStart = 1644064496045;

const tq3::synth::Bytes& capture12Mb() {
    static const tq3::synth::Bytes bytes = tq3::synth::kissCapture(75'000, kStart, 10);
    return bytes;
}

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("tq3_archive_bench_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

void removeArchive(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}

// Hands each telemetry frame to the archive, as tq3-cli archive import does.
class FeedingSink : public tq3::SourceSink {
public:
    explicit FeedingSink(tq3::ArchiveFeed& feed) {
        receptions().add([&feed](const tq3::Reception& reception) { feed.push(reception); });
    }
};

// What tq3-cli archive import does with one capture.
tq3::AddResult importCapture(const std::string& db, const tq3::synth::Bytes& bytes) {
    tq3::ArchiveFeed feed(db, {}, tq3::ArchiveUse::bulkImport);
    FeedingSink sink(feed);
    tq3::TelemetryState state(1);
    state.currentSource = "/captures/2022-02-05_tq3.kss";
    tq3::readKissCapture(bytes, state, sink);
    feed.finish();
    return feed.totals();
}

void archiveImportFresh(benchmark::State& loop) {
    const std::string db = scratch("fresh.sqlite");
    std::uintmax_t size = 0;
    for (auto _ : loop) {
        loop.PauseTiming();
        removeArchive(db);
        loop.ResumeTiming();
        benchmark::DoNotOptimize(importCapture(db, capture12Mb()).added);
        loop.PauseTiming();
        size = std::filesystem::file_size(db); // closed: the log is checkpointed into it
        loop.ResumeTiming();
    }
    removeArchive(db);
    loop.counters["bytes_per_frame"] = static_cast<double>(size) / 75'000;
}
BENCHMARK(archiveImportFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The archive's own share of a fresh import: the capture's frames handed to a new archive as
// they are queued, nothing read or decoded.
void archiveAddOnlyFresh(benchmark::State& loop) {
    struct Collect : tq3::SourceSink {
        std::vector<tq3::ArchiveFrame> frames;
        Collect() {
            receptions().add([this](const tq3::Reception& reception) {
                frames.push_back(tq3::archiveFrameOf(reception));
            });
        }
    } collect;
    tq3::TelemetryState state(1);
    state.currentSource = "/captures/2022-02-05_tq3.kss";
    tq3::readKissCapture(capture12Mb(), state, collect);
    const std::string db = scratch("addonly.sqlite");
    for (auto _ : loop) {
        loop.PauseTiming();
        removeArchive(db);
        loop.ResumeTiming();
        std::string error;
        auto archive = tq3::openArchive(db, error, tq3::ArchiveUse::bulkImport);
        const std::span<const tq3::ArchiveFrame> all(collect.frames);
        tq3::AddResult totals;
        for (std::size_t at = 0; at < all.size(); at += tq3::ArchiveFeed::kBatchSize)
            totals.added +=
                archive
                    ->add(all.subspan(at, std::min(tq3::ArchiveFeed::kBatchSize, all.size() - at)))
                    .added;
        benchmark::DoNotOptimize(archive->finishWrites(totals).added);
    }
    removeArchive(db);
}
BENCHMARK(archiveAddOnlyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void archiveReimport(benchmark::State& loop) {
    const std::string db = scratch("again.sqlite");
    removeArchive(db);
    importCapture(db, capture12Mb());
    for (auto _ : loop)
        benchmark::DoNotOptimize(importCapture(db, capture12Mb()).repeats);
    removeArchive(db);
}
BENCHMARK(archiveReimport)->Unit(benchmark::kMillisecond)->UseRealTime();

// A million frames (600,000 type 1, 400,000 type 2), built once by a child process so the
// reader's peak memory is its own.
const std::string& millionFrameArchive() {
    static const std::string db = [] {
        const std::string path = scratch("million.sqlite");
        removeArchive(path);
        const pid_t child = ::fork();
        if (child == 0) {
            importCapture(path, tq3::synth::kissCapture(1'000'000, kStart, 1));
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::atexit([] { removeArchive(scratch("million.sqlite")); });
        return path;
    }();
    return db;
}

// Argument: the channel (22 magnetic field X of type 1, 45 battery voltage of type 2).
void readChannelOverAMillionFrames(benchmark::State& loop) {
    std::string error;
    const auto archive = tq3::openArchive(millionFrameArchive(), error);
    if (!archive) {
        loop.SkipWithError(error.c_str());
        return;
    }
    std::vector<tq3::ChannelSample> samples;
    for (auto _ : loop) {
        archive->readChannel(static_cast<int>(loop.range(0)), tq3::kNoInstant, INT64_MAX, samples,
                             error);
        benchmark::DoNotOptimize(samples.data());
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    loop.counters["samples"] = static_cast<double>(samples.size());
    loop.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    loop.counters["archive_MB"] =
        static_cast<double>(std::filesystem::file_size(millionFrameArchive())) / 1e6;
}
BENCHMARK(readChannelOverAMillionFrames)
    ->Arg(22)
    ->Arg(45)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// What tq3-cli archive passes does over the million frames: the passes with the battery
// voltage's lowest and highest value, as CSV text.
void passesOverAMillionFrames(benchmark::State& loop) {
    std::string error;
    const auto archive = tq3::openArchive(millionFrameArchive(), error, tq3::ArchiveUse::read);
    if (!archive) {
        loop.SkipWithError(error.c_str());
        return;
    }
    const std::vector<int> channels{tq3::kBatteryVoltageChannel};
    std::vector<tq3::Pass> passes;
    for (auto _ : loop) {
        if (!tq3::findPasses(*archive, tq3::kNoInstant, INT64_MAX, tq3::kDefaultPassGapMs, channels,
                             passes, error))
            loop.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(tq3::passesCsvText(passes, channels).size());
    }
    loop.counters["passes"] = static_cast<double>(passes.size());
}
BENCHMARK(passesOverAMillionFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// What tq3-cli archive check does without a range: the newest battery record against the
// newest thresholds at or before it; with the argument 1, every excursion of the whole mission.
void checkOnAMillionFrames(benchmark::State& loop) {
    std::string error;
    const auto archive = tq3::openArchive(millionFrameArchive(), error, tq3::ArchiveUse::read);
    if (!archive) {
        loop.SkipWithError(error.c_str());
        return;
    }
    const tq3::ChannelLimits limits;
    for (auto _ : loop) {
        tq3::CheckReport report;
        if (loop.range(0) == 0) {
            std::vector<tq3::JudgedRecord> judged;
            if (!tq3::judgeNewestRecords(*archive, limits, judged, error))
                loop.SkipWithError(error.c_str());
            report = tq3::newestRecordsReport(judged);
        } else {
            std::vector<tq3::Excursion> excursions;
            long long judged = 0;
            if (!tq3::findExcursions(*archive, limits, tq3::kNoInstant, INT64_MAX, excursions,
                                     judged, error))
                loop.SkipWithError(error.c_str());
            report = tq3::excursionsReport(excursions, judged, tq3::kNoInstant, INT64_MAX);
        }
        benchmark::DoNotOptimize(report.text.size());
    }
}
BENCHMARK(checkOnAMillionFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
