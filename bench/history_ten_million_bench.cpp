// The history view over 10,000,000 archived frames on SQLite and PostgreSQL: one channel's
// whole mission and zoom steps (mean and slowest), drawn from the rows (every record read and held) and from the
// archive's buckets (rows only where a range holds few), with each way's peak memory.
//
//   history_ten_million_bench SQLITE_PATH [POSTGRES_URL]
//
// An archive is built once (2500 days of 8 passes of 500 frames, or TQ3_BENCH_DAYS days; bulk
// imported on SQLite, added in large batches on PostgreSQL) and marked complete beside it
// (SQLITE_PATH.complete, or a table-less marker file named by TQ3_BENCH_POSTGRES_MARK) for later
// runs. Each figure is measured in a child process of its own, so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "mission_history/mission_history_model.h"
#include "tests/mission_history/mission.h"

namespace {

constexpr int kRawSp1 = 8;          // type 1: 6,000,000 records
constexpr int kBatteryVoltage = 45; // type 2: 4,000,000 records
constexpr int kColumns = 1000;      // the chart's width in pixel columns
constexpr int kZoomSteps = 20;

tq3::test::MissionPlan tenMillionPlan() {
    tq3::test::MissionPlan plan;
    const char* days = std::getenv("TQ3_BENCH_DAYS"); // fewer, for a quicker look
    plan.days = days && *days ? std::atoi(days) : 2500;
    plan.passesPerDay = 8;
    plan.framesPerPass = 500;
    plan.frameSpacingMs = 1200; // a pass lasts ten minutes
    return plan;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds the archive at location unless marker says it is complete.
void build(const std::string& location, const std::filesystem::path& marker) {
    if (std::filesystem::exists(marker)) {
        // Opened once as a station would: an archive of an earlier layout gets its buckets.
        std::string error;
        if (!tq3::openArchive(location, error, tq3::ArchiveUse::shared)) {
            std::cerr << "history_ten_million_bench: " << error << "\n";
            std::exit(1);
        }
        return;
    }
    const bool sqlite = location.rfind("postgresql://", 0) != 0;
    if (sqlite)
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(location + suffix);
    std::string error;
    auto archive = tq3::openArchive(location, error,
                                    sqlite ? tq3::ArchiveUse::bulkImport : tq3::ArchiveUse::shared);
    if (!archive) {
        std::cerr << "history_ten_million_bench: " << error << "\n";
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    tq3::test::MissionPlan plan = tenMillionPlan();
    const int perDay = plan.passesPerDay * plan.framesPerPass;
    tq3::AddResult totals;
    long long reported = 0; // frames when progress was last said
    tq3::test::Mission batch;
    for (int day = 0; day < plan.days; ++day) {
        plan.firstIndex = day * perDay - static_cast<int>(batch.frames.size());
        tq3::test::appendMissionDay(plan, day, batch);
        if (batch.frames.size() < 50'000 && day + 1 < plan.days) continue;
        const tq3::AddResult added = archive->add(batch.frames);
        if (!added.error.empty()) {
            std::cerr << "history_ten_million_bench: " << added.error << "\n";
            std::exit(1);
        }
        totals.added += added.added;
        batch = {};
        if (totals.added >= reported + 1'000'000 && (reported = totals.added))
            std::cerr << "  " << location << ": day " << day + 1 << " of " << plan.days << ", "
                      << secondsSince(start) << " s\n";
    }
    const tq3::AddResult finished = archive->finishWrites(totals);
    if (!finished.error.empty()) {
        std::cerr << "history_ten_million_bench: " << finished.error << "\n";
        std::exit(1);
    }
    archive.reset();
    std::cerr << "history_ten_million_bench: built " << location << " ("
              << static_cast<long long>(plan.days) * perDay << " frames) in " << secondsSince(start)
              << " s\n";
    std::ofstream(marker) << "done\n";
}

struct Figures {
    double wholeMs = 0;     // whole mission of the channel, loaded and its series made
    double zoomMs = 0;      // a zoom step from the whole mission, in or out by 0.85: mean
    double monthZoomMs = 0; // a zoom step from a month: mean
    double slowestZoomMs = 0; // the slowest step of either
    double peakMb = 0;      // the process' peak resident memory
    long long records = 0;
};

// Loads channel and makes its series over range as the chart does, `rows` reading every record.
tq3::VisibleSeries show(tq3::ArchiveReader& archive, tq3::ChannelHistory& history,
                        tq3::TimeRange range, std::int64_t rowsHeld) {
    std::string error;
    if (!tq3::fetchRange(archive, history, range, kColumns, error, rowsHeld)) {
        std::cerr << "history_ten_million_bench: " << error << "\n";
        std::exit(1);
    }
    return tq3::visibleSeries(history, range, kColumns);
}

double zoomSteps(tq3::ArchiveReader& archive, tq3::ChannelHistory& history, tq3::TimeRange from,
                 std::int64_t rowsHeld, double& slowestMs) {
    double total = 0;
    tq3::TimeRange range = from;
    for (int step = 0; step < kZoomSteps; ++step) {
        const double factor = step % 2 == 0 ? 0.85 : 1 / 0.85; // as the wheel does
        const double centre = 0.5 * static_cast<double>(range.fromMs + range.toMs);
        const double half = 0.5 * static_cast<double>(range.span()) * factor;
        range = {static_cast<std::int64_t>(centre - half),
                 static_cast<std::int64_t>(centre + half)};
        const auto start = std::chrono::steady_clock::now();
        const tq3::VisibleSeries series = show(archive, history, range, rowsHeld);
        const double ms = secondsSince(start) * 1e3;
        total += ms;
        slowestMs = std::max(slowestMs, ms);
        if (series.recordCount == 0) {
            std::cerr << "history_ten_million_bench: zoom step " << step << " to [" << range.fromMs
                      << ", " << range.toMs << "] shows no record\n";
            std::_Exit(2);
        }
    }
    return total / kZoomSteps;
}

Figures measure(const std::string& location, int channel, bool buckets) {
    const std::int64_t rowsHeld =
        buckets ? tq3::kHistoryRowsHeld : std::numeric_limits<std::int64_t>::max();
    std::string error;
    const auto archive = tq3::openArchive(location, error, tq3::ArchiveUse::read);
    if (!archive) {
        std::cerr << "history_ten_million_bench: " << error << "\n";
        std::exit(1);
    }
    Figures f;
    // The first load warms the caches; then the median of three.
    std::vector<double> times;
    tq3::ChannelHistory history;
    tq3::TimeRange all{};
    for (int run = 0; run < 4; ++run) {
        const auto start = std::chrono::steady_clock::now();
        history = {};
        if (!tq3::loadChannelHistory(*archive, channel, history, error, rowsHeld)) {
            std::cerr << "history_ten_million_bench: " << error << "\n";
            std::exit(1);
        }
        all = *tq3::presetRange(tq3::RangePreset::All, std::span(&history, 1));
        show(*archive, history, all, rowsHeld);
        if (run > 0) times.push_back(secondsSince(start) * 1e3);
    }
    std::ranges::sort(times);
    f.wholeMs = times[1];
    f.records = tq3::recordTotal(history);
    f.zoomMs = zoomSteps(*archive, history, all, rowsHeld, f.slowestZoomMs);
    const std::int64_t month = 30LL * 24 * 3600 * 1000;
    const std::int64_t newest = tq3::recordSpan(history)->toMs; // the whole range has margins
    f.monthZoomMs =
        zoomSteps(*archive, history, {newest - month, newest}, rowsHeld, f.slowestZoomMs);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    f.peakMb = static_cast<double>(usage.ru_maxrss) / 1024;
    return f;
}

// measure() in a child process: its peak memory is its own.
Figures measureAside(const std::string& location, int channel, bool buckets) {
    int pipe[2];
    if (::pipe(pipe) != 0) std::exit(1);
    std::fflush(stdout); // the child's exit must not print what waits in the buffer again
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const Figures f = measure(location, channel, buckets);
        (void)!::write(pipe[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(pipe[1]);
    Figures f;
    const bool read = ::read(pipe[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read) {
        std::cerr << "history_ten_million_bench: a measurement failed\n";
        std::exit(1);
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: history_ten_million_bench SQLITE_PATH [POSTGRES_URL]\n";
        return 2;
    }
    struct Engine {
        std::string name, location;
        std::filesystem::path marker;
    };
    std::vector<Engine> engines{{"SQLite", argv[1], std::string(argv[1]) + ".complete"}};
    if (argc > 2) {
        const char* mark = std::getenv("TQ3_BENCH_POSTGRES_MARK");
        engines.push_back({"PostgreSQL", argv[2],
                           mark && *mark ? mark : std::string(argv[1]) + ".postgres.complete"});
    }
    for (const Engine& e : engines)
        build(e.location, e.marker);

    std::printf("%-11s %-16s %-8s %10s %12s %12s %12s %14s %10s\n", "engine", "channel", "from",
                "records", "whole [ms]", "zoom [ms]", "month [ms]", "slowest [ms]", "peak [MB]");
    for (const int channel : {kRawSp1, kBatteryVoltage})
        for (const Engine& e : engines)
            for (const bool buckets : {false, true}) {
                const Figures f = measureAside(e.location, channel, buckets);
                std::printf("%-11s %-16s %-8s %10lld %12.1f %12.1f %12.1f %14.1f %10.0f\n",
                            e.name.c_str(), channel == kRawSp1 ? "Raw SP1" : "Battery voltage",
                            buckets ? "buckets" : "rows", f.records, f.wholeMs, f.zoomMs,
                            f.monthZoomMs, f.slowestZoomMs, f.peakMb);
                std::fflush(stdout);
            }
    return 0;
}
