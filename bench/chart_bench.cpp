// Redrawing the history chart over 1000 records and rendering it offscreen.
#include "bench/qt_bench_main.h"
#include <QImage>
#include <benchmark/benchmark.h>

#include "output/chart_view.h"
#include "output/history_chart.h"
#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"

namespace {
// The state read from a synthetic capture of 2500 frames is built on first use only, so later
// benchmarks and iterations share it and its reading is never timed; the plain SourceSink passes
// nothing further.
const tq3::TelemetryState& thousandRecords() {
    static const tq3::TelemetryState state = [] {
        tq3::TelemetryState s;
        tq3::SourceSink sink;
        tq3::readKissCapture(tq3::synth::kissCapture(2500, 1644064496045), s, sink);
        return s;
    }();
    return state;
}

// Each iteration draws channel 9 as bars or a line, optionally adds the group chart of channels 8
// to 11, and renders into the 705 by 305 view; touching the image's bits keeps that render from
// being skipped.
void redraw(benchmark::State& loop, bool bars, bool group) {
    const tq3::TelemetryState& state = thousandRecords();
    const auto names = tq3::tableChannelNames();
    tq3::ChartView view;
    view.resize(705, 305);
    tq3::HistoryChart chart;
    const std::vector<int> channels{8, 9, 10, 11};
    for (auto _ : loop) {
        tq3::drawChannelChart(chart, state, 9, bars, names);
        if (group) tq3::drawGroupChart(chart, state, channels, names);
        view.render(chart);
        benchmark::DoNotOptimize(view.toImage().constBits());
    }
    // Taken after the loop, these counters describe the last redraw only.
    loop.counters["rows"] = chart.rowCount;
    loop.counters["width"] = view.toImage().width();
    loop.counters["height"] = view.toImage().height();
}
// The three cases differ only in the two flags: a line chart, a bar chart, and bars with the group
// chart.
void lineChart1000(benchmark::State& loop) {
    redraw(loop, false, false);
}
void barChart1000(benchmark::State& loop) {
    redraw(loop, true, false);
}
void groupBarChart1000(benchmark::State& loop) {
    redraw(loop, true, true);
}
BENCHMARK(lineChart1000)->Unit(benchmark::kMillisecond);
BENCHMARK(barChart1000)->Unit(benchmark::kMillisecond);
BENCHMARK(groupBarChart1000)->Unit(benchmark::kMillisecond);
} // namespace

TQ3_QT_BENCHMARK_MAIN()
