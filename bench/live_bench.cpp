// The live client in the window: one frame with full stores, and a burst over loopback.
#include "bench/qt_bench_main.h"
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <benchmark/benchmark.h>

#include "output/chart_view.h"
#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"
#include "tests/http_server.h"
#include "tests/kiss_server.h"
#include "tests/qt_wait.h"
#include "tests/temp_dir.h"
#include "window/live_link_panel.h"
#include "window/main_window.h"

namespace {
// A window whose type-1 store is full (1000 records) and which shows a line chart; its KISS
// server is the one on port (0: none); with an upload URL, each live frame is shared there.
std::unique_ptr<tq3::MainWindow> fullWindow(const tq3::test::TempDir& dir, int port = 0,
                                            const std::string& uploadUrl = {}) {
    // The day's capture and the archive go to the benchmark's own folder, not the user's.
    std::string conf = "CAPTURE_PATH=" + dir.path().string() +
                       "\r\nARCHIVE=" + (dir.path() / "archive.sqlite").string() + "\r\n";
    if (port != 0) conf += "TCP_SERVER=127.0.0.1\r\nTCP_PORT=" + std::to_string(port) + "\r\n";
    if (!uploadUrl.empty())
        conf += "UPLOAD_URL=" + uploadUrl +
                "\r\nCALLSIGN=DL0TQ3\r\nLATITUDE=52.52\r\nLONGITUDE=13.405\r\nNORAD_ID=99999\r\n";
    dir.write("conf.ini", conf);
    tq3::WindowOptions options;
    options.applicationDirectory = QString::fromStdString(dir.path().string());
    auto window = std::make_unique<tq3::MainWindow>(options);
    tq3::readKissCapture(tq3::synth::kissCapture(2500, 1644064496045), window->state(),
                         window->sourceSink());
    window->barsBox()->setChecked(false);
    window->channelButton(9)->setChecked(true);
    window->selectChannel(9);
    return window;
}

// A local SiDS server that accepts every post, for the runs with uploads on.
tq3::test::HttpServer& sidsServer() {
    static tq3::test::HttpServer server([](const tq3::test::HttpRequest&) {
        return tq3::test::HttpReply{201, "{}"};
    });
    return server;
}

// range(0): 1 with uploads to a local SiDS server, 0 without.
void oneFrameWithFullStores(benchmark::State& loop) {
    tq3::test::TempDir dir;
    auto window = fullWindow(dir, 0, loop.range(0) ? sidsServer().url("/api/telemetry/") : "");
    tq3::SystemUtcClock clock;
    tq3::synth::Bytes kiss;
    tq3::synth::appendKissFrame(kiss, 0x00, tq3::synth::type1Frame(1644064400, 7));
    const std::vector<tq3::RawFrame> frames{tq3::RawFrame(kiss.begin() + 1, kiss.end() - 1)};
    for (auto _ : loop) {
        tq3::handleLiveArrival(frames, window->state(), window->sourceSink(), clock,
                               dir.path().string());
        benchmark::DoNotOptimize(window->chartView()->toImage().constBits());
    }
    loop.counters["records"] = window->state().type1Store.count();
}
BENCHMARK(oneFrameWithFullStores)
    ->ArgName("upload")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

void burstOf10000Frames(benchmark::State& loop) {
    tq3::test::TempDir dir;
    tq3::test::KissServer server;
    auto window =
        fullWindow(dir, server.port(), loop.range(0) ? sidsServer().url("/api/telemetry/") : "");
    window->linkBox()->click();
    server.accept();
    tq3::test::waitUntil([&] { return window->liveLink()->state() == tq3::LinkState::Connected; });
    tq3::synth::Bytes burst;
    for (int i = 0; i < 10'000; ++i)
        tq3::synth::appendKissFrame(burst, 0x00,
                                    i % 2 ? tq3::synth::type2Frame(1644064400, i)
                                          : tq3::synth::type1Frame(1644064400, i));
    bool complete = true;
    for (auto _ : loop) {
        auto& state = window->state();
        const auto before = state.type1Store.droppedCount() + state.type1Store.count() +
                            state.type2Store.droppedCount() + state.type2Store.count();
        server.send(burst);
        complete = tq3::test::waitUntil(
            [&] {
                return state.type1Store.droppedCount() + state.type1Store.count() +
                           state.type2Store.droppedCount() + state.type2Store.count() ==
                       before + 10'000;
            },
            10'000);
    }
    loop.counters["complete"] = complete;
    loop.counters["logLines"] = window->asciiLog()->blockCount();
}
BENCHMARK(burstOf10000Frames)
    ->ArgName("upload")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
} // namespace

TQ3_QT_BENCHMARK_MAIN()
