// The history view over an archive of 1,000,000 frames: one channel over the whole mission
// loaded and shown, zoom and pan steps redrawn, the memory one channel takes; the passes read
// aside and the window opening until its pass list is filled.
//
// The archive (SQLite, 1000 days of 8 passes of 125 frames) is built once and kept in
// $TQ3_BENCH_DIR (default: /tmp/tq3_history_bench) for later runs.
#include "bench/qt_bench_main.h"

#include <QListWidget>
#include <QPixmap>
#include <QTest>
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>

#include "mission_history/mission_history_plot.h"
#include "mission_history/mission_history_window.h"
#include "mission_history/pass_reader.h"
#include "tests/mission_history/mission.h"

namespace {

constexpr int kRawSp1 = 8;          // type 1: 600,000 records
constexpr int kBatteryVoltage = 45; // type 2: 400,000 records

tq3::test::MissionPlan millionFramePlan() {
    tq3::test::MissionPlan plan;
    plan.days = 1000;
    plan.passesPerDay = 8;
    plan.framesPerPass = 125;
    plan.frameSpacingMs = 5000;
    return plan;
}

// The archive's location, built on first use.
const std::string& millionFrameArchive() {
    static const std::string location = [] {
        const char* dir = std::getenv("TQ3_BENCH_DIR");
        const std::filesystem::path folder = dir && *dir ? dir : "/tmp/tq3_history_bench";
        std::filesystem::create_directories(folder);
        const std::string path = (folder / "archive_1m.sqlite").string();
        const std::filesystem::path complete = folder / "archive_1m.complete";
        if (std::filesystem::exists(complete)) return path;
        std::filesystem::remove(path);
        std::string error;
        auto archive = tq3::openArchive(path, error);
        if (!archive) {
            std::cerr << "mission_history_bench: " << error << "\n";
            std::exit(1);
        }
        const auto start = std::chrono::steady_clock::now();
        tq3::test::MissionPlan plan = millionFramePlan();
        const int perDay = plan.passesPerDay * plan.framesPerPass;
        tq3::test::Mission batch;
        for (int day = 0; day < plan.days; ++day) {
            plan.firstIndex = day * perDay - static_cast<int>(batch.frames.size());
            tq3::test::appendMissionDay(plan, day, batch);
            if (batch.frames.size() < 20000 && day + 1 < plan.days) continue;
            const tq3::AddResult added = archive->add(batch.frames);
            if (!added.error.empty()) {
                std::cerr << "mission_history_bench: " << added.error << "\n";
                std::exit(1);
            }
            batch = {};
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cerr << "mission_history_bench: built " << path << " (" << plan.days * perDay
                  << " frames) in " << seconds << " s\n";
        std::ofstream(complete) << "done\n";
        return path;
    }();
    return location;
}

std::unique_ptr<tq3::Archive> openMillion() {
    std::string error;
    auto archive = tq3::openArchive(millionFrameArchive(), error);
    if (!archive) {
        std::cerr << "mission_history_bench: " << error << "\n";
        std::exit(1);
    }
    return archive;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// A plot as the history window shows it, drawn for real into its buffer.
struct ShownPlot {
    ShownPlot() {
        plot.resize(1000, 480);
        plot.show();
    }
    void draw() { plot.plot()->replot(QCustomPlot::rpImmediateRefresh); }
    // A long history holds what the chart shows of it, as the window has it do.
    void follow(tq3::ArchiveReader& archive, std::vector<tq3::ChannelHistory>& histories) {
        plot.prepare = [&archive, &histories](tq3::TimeRange range, int columns) {
            std::string error;
            for (tq3::ChannelHistory& history : histories)
                tq3::fetchRange(archive, history, range, columns, error);
        };
    }
    tq3::MissionHistoryPlot plot;
};

// Load the whole mission of one channel from the archive and show it all.
void wholeMission(benchmark::State& loop, int channel) {
    const auto archive = openMillion();
    ShownPlot shown;
    std::vector<tq3::ChannelHistory> histories(1);
    shown.follow(*archive, histories);
    const long before = residentKilobytes();
    for (auto _ : loop) {
        histories[0] = {}; // a fresh load, as picking the channel does
        std::string error;
        if (!tq3::loadChannelHistory(*archive, channel, histories[0], error))
            loop.SkipWithError(error.c_str());
        shown.plot.setHistories(&histories);
        shown.plot.setRange(*tq3::presetRange(tq3::RangePreset::All, histories));
        shown.draw();
    }
    loop.counters["records"] = static_cast<double>(tq3::recordTotal(histories[0]));
    loop.counters["samples_MB"] =
        static_cast<double>(histories[0].samples.capacity() * sizeof(tq3::ChannelSample)) / 1e6;
    loop.counters["rss_growth_MB"] = static_cast<double>(residentKilobytes() - before) / 1e3;
}
void wholeMissionRawSp1(benchmark::State& loop) {
    wholeMission(loop, kRawSp1);
}
void wholeMissionBatteryVoltage(benchmark::State& loop) {
    wholeMission(loop, kBatteryVoltage);
}

// One wheel step (zoom by 0.85 in, then out again) or one pan step of a tenth of the range,
// from a view of the given span ending at the newest record, redrawn.
void step(benchmark::State& loop, std::int64_t spanMs, bool zoom) {
    const auto archive = openMillion();
    ShownPlot shown;
    std::vector<tq3::ChannelHistory> histories(1);
    std::string error;
    shown.follow(*archive, histories);
    tq3::loadChannelHistory(*archive, kRawSp1, histories[0], error);
    shown.plot.setHistories(&histories);
    const tq3::TimeRange all = *tq3::presetRange(tq3::RangePreset::All, histories);
    const std::int64_t span = std::min(spanMs, all.span());
    const std::int64_t newest = tq3::recordSpan(histories[0])->toMs;
    const tq3::TimeRange range{newest - span, newest + span / 20};
    shown.plot.setRange(range);
    shown.draw();
    bool inward = true;
    for (auto _ : loop) {
        QCPAxis* x = shown.plot.plot()->xAxis;
        if (zoom)
            x->scaleRange(inward ? 0.85 : 1 / 0.85, x->range().center()); // as the wheel does
        else
            x->moveRange((inward ? -0.1 : 0.1) * x->range().size()); // as a drag does
        inward = !inward;
        shown.draw();
    }
    loop.counters["visible_records"] = shown.plot.visible()[0].recordCount;
}
constexpr std::int64_t kDay = 24 * 3600 * 1000;
void zoomStepWholeMission(benchmark::State& loop) {
    step(loop, 2000 * kDay, true);
}
void panStepWholeMission(benchmark::State& loop) {
    step(loop, 2000 * kDay, false);
}
void zoomStepMonth(benchmark::State& loop) {
    step(loop, 30 * kDay, true);
}
void panStepMonth(benchmark::State& loop) {
    step(loop, 30 * kDay, false);
}
void zoomStepPass(benchmark::State& loop) {
    step(loop, 15 * 60 * 1000, true);
}

// The passes and battery thresholds of the whole mission, as the history window's reader
// thread reads them: what the window's own thread no longer waits for.
void passesReadAside(benchmark::State& loop) {
    openMillion(); // built, and its indexes made, before the read-only reader opens it
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<tq3::PassReading> answer;
    tq3::PassReader reader(millionFrameArchive(), tq3::kDefaultPassGapMs,
                           [&](tq3::PassReading reading) {
                               const std::lock_guard lock(mutex);
                               answer = std::move(reading);
                               arrived.notify_one();
                           });
    for (auto _ : loop) {
        std::unique_lock lock(mutex);
        answer.reset();
        lock.unlock();
        reader.request();
        lock.lock();
        arrived.wait(lock, [&] { return answer.has_value(); });
        if (!answer->error.empty()) loop.SkipWithError(answer->error.c_str());
    }
    loop.counters["passes"] = static_cast<double>(answer ? answer->passes.size() : 0);
}

// Its two parts on this thread: the passes alone, and the battery thresholds alone.
void passesOfTheMission(benchmark::State& loop) {
    const auto archive = openMillion();
    std::vector<tq3::Pass> passes;
    std::string error;
    for (auto _ : loop)
        if (!tq3::findPasses(*archive, tq3::kNoInstant, INT64_MAX, tq3::kDefaultPassGapMs, {},
                             passes, error))
            loop.SkipWithError(error.c_str());
    loop.counters["passes"] = static_cast<double>(passes.size());
}
void thresholdsOfTheMission(benchmark::State& loop) {
    const auto archive = openMillion();
    tq3::ThresholdSteps steps;
    std::string error;
    for (auto _ : loop)
        if (!tq3::loadThresholdSteps(*archive, steps, error)) loop.SkipWithError(error.c_str());
    loop.counters["steps"] = static_cast<double>(steps.instants.size());
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The history window opened on the archive until its pass list shows every pass, no channel
// charted; gui_cpu_ms is what the window's thread spent meanwhile (building the window,
// listing the passes, waiting for events).
void windowListsPasses(benchmark::State& loop) {
    openMillion();
    double guiMs = 0;
    int listed = 0;
    for (auto _ : loop) {
        const double before = threadCpuMs();
        tq3::MissionHistoryWindow window(openMillion(), millionFrameArchive());
        window.resize(1100, 650);
        window.show();
        if (!QTest::qWaitFor([&] { return !window.readingPasses(); }, 60000))
            loop.SkipWithError("the passes did not come");
        guiMs += threadCpuMs() - before;
        listed = window.passList()->count();
    }
    loop.counters["gui_cpu_ms"] = guiMs / static_cast<double>(loop.iterations());
    loop.counters["passes"] = listed;
}

BENCHMARK(passesReadAside)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(passesOfTheMission)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(thresholdsOfTheMission)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(windowListsPasses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wholeMissionRawSp1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(wholeMissionBatteryVoltage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(zoomStepWholeMission)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(panStepWholeMission)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(zoomStepMonth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(panStepMonth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(zoomStepPass)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

TQ3_QT_BENCHMARK_MAIN()
