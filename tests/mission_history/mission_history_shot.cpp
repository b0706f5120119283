// Renders the history window over a synthesized mission to a PNG, for the README:
//   tq3-mission-history-shot OUTPUT.png [--pass] [--days N] [--spike] [--width PX]
//                            [--point] [--seasons] [--limits] [--temperature-limits]
//                            [--choose-pass ROW] [--predicted] [--rows-held N]
//                            [--last-days N] CHANNEL...
// The mission has 3 passes a day (30 days unless --days). --pass shows the last pass;
// --spike adds one frame of 6100 mV battery voltage in the middle of the mission and points
// at it; --seasons gives Temperature 1-4 a yearly swing and a swing over each pass, as a
// satellite's would be, instead of the generator's values; --point moves the pointer onto a record
// a little right of the middle (with --limits: the lowest record in view). --limits gives the
// type-1 frames battery thresholds near the battery voltage (lowered halfway through the
// mission); --temperature-limits gives Temperature 1 limits of 20 (yellow) and 30 C (red) high
// and Temperature 2 a red low limit of 4 C, as a limits file would; --choose-pass clicks that
// row of the pass list. --predicted: instead of the month, the day after the epoch of the sample
// element set (samples/tq3.tle) over a station at 48.2 N 16.37 E, a frame each quarter minute
// of every predicted pass but the second last (missed), the passes predicted shaded, the last
// six hours shown. --rows-held draws a channel of more records from the archive's buckets;
// --last-days N shows the newest N days.
// No channel: the empty window.
#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

#include "mission_history/mission_history_plot.h"
#include "mission_history/mission_history_window.h"
#include "orbit/two_line_elements.h"
#include "tests/mission_history/mission.h"
#include "tests/temp_dir.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (args.isEmpty()) return 2;
    const QString output = args.takeFirst();
    bool pass = false, spike = false, point = false, seasons = false, limits = false;
    bool temperatureLimits = false, predicted = false;
    int choosePass = -1;
    int lastDays = 0;
    int width = 1100;
    std::int64_t rowsHeld = tq3::kHistoryRowsHeld;
    tq3::test::MissionPlan plan;
    std::vector<int> channels;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == "--pass")
            pass = true;
        else if (arg == "--spike")
            spike = true;
        else if (arg == "--point")
            point = true;
        else if (arg == "--seasons")
            seasons = true;
        else if (arg == "--limits")
            limits = true;
        else if (arg == "--temperature-limits")
            temperatureLimits = true;
        else if (arg == "--predicted")
            predicted = true;
        else if (arg == "--choose-pass" && !args.isEmpty())
            choosePass = args.takeFirst().toInt();
        else if (arg == "--days" && !args.isEmpty())
            plan.days = args.takeFirst().toInt();
        else if (arg == "--width" && !args.isEmpty())
            width = args.takeFirst().toInt();
        else if (arg == "--rows-held" && !args.isEmpty())
            rowsHeld = args.takeFirst().toLongLong();
        else if (arg == "--last-days" && !args.isEmpty())
            lastDays = args.takeFirst().toInt();
        else
            channels.push_back(arg.toInt());
    }
    tq3::test::TempDir dir;
    std::string error;
    auto archive = tq3::openArchive(dir.file("archive.sqlite"), error);
    tq3::test::Mission mission = tq3::test::makeMission(plan);
    const std::int64_t spikeMs =
        tq3::test::frameInstant(plan, plan.days / 2, 1, plan.framesPerPass / 2) + 7000;
    if (seasons)
        for (std::size_t i = 0; i < mission.frames.size(); ++i) {
            auto& ax25 = mission.frames[i].ax25;
            if (ax25.size() != 164) continue; // temperatures come in type-2 frames
            const double day =
                static_cast<double>(mission.instants[i] - plan.startMs) / tq3::test::kDayMs;
            const double orbit = static_cast<double>(i % plan.framesPerPass) / plan.framesPerPass;
            for (int k = 0; k < 4; ++k) {
                const double celsius = 5 + 6 * k + (10 - 2 * k) * std::sin(6.2832 * day / 365) +
                                       (3 + k) * std::sin(6.2832 * orbit + k) +
                                       static_cast<double>((i * 7 + k * 3) % 5) - 2;
                const auto value = static_cast<std::int16_t>(std::lround(celsius));
                ax25[91 + 2 * k] = static_cast<std::uint8_t>(value & 0xFF); // little-endian
                ax25[92 + 2 * k] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
            }
        }
    if (limits)
        for (std::size_t i = 0; i < mission.frames.size(); ++i) {
            auto& ax25 = mission.frames[i].ax25;
            if (ax25.size() != 152) continue; // thresholds come in type-1 frames
            const bool lowered =
                mission.instants[i] >= plan.startMs + plan.days / 2 * tq3::test::kDayMs;
            const int critical = lowered ? 7350 : 7420, safe = lowered ? 7480 : 7560;
            ax25[148] = static_cast<std::uint8_t>(critical & 0xFF); // Battery Crit Volt, mV
            ax25[149] = static_cast<std::uint8_t>(critical >> 8);
            ax25[146] = static_cast<std::uint8_t>(safe & 0xFF); // Battery Safe Volt, mV
            ax25[147] = static_cast<std::uint8_t>(safe >> 8);
        }
    if (spike) {
        tq3::ArchiveFrame& frame = mission.frames.emplace_back();
        frame.ax25 = tq3::synth::type2Frame(999999, 999999);
        frame.ax25[27] = 6100 & 0xFF; // battery voltage, little-endian mV
        frame.ax25[28] = 6100 >> 8;
        frame.rxText = tq3::numericTimestampText(static_cast<std::uint64_t>(spikeMs));
        frame.instantMs = spikeMs;
        frame.source = "mission.kss";
    }
    tq3::MissionHistoryOptions options;
    std::optional<tq3::TimeRange> shownRange;
    if (lastDays > 0) {
        const std::int64_t newest =
            *std::max_element(mission.instants.begin(), mission.instants.end());
        shownRange = tq3::TimeRange{newest - lastDays * tq3::test::kDayMs, newest};
    }
    if (predicted) {
        const std::string set = dir.write(
            "tq3.tle", std::string("TQ-3\n"
                                   "1 99999U 22010A   26347.51234567  .00001234  00000-0  "
                                   "61234-4 0  9995\n"
                                   "2 99999  97.4890 123.4567 0012345  87.6543 272.6123 "
                                   "15.13712345265019\n"));
        options.forecast = tq3::ForecastPlace{set, 99999, {48.2, 16.37, 200}};
        const tq3::ForecastOrbit orbit = tq3::readForecastOrbit(set, 99999);
        if (!orbit.orbit) return 1;
        const std::int64_t epoch = orbit.orbit->elements().epochMs;
        std::vector<tq3::PredictedPass> passes;
        if (!tq3::predictPasses(*orbit.orbit, options.forecast->station, epoch,
                                epoch + tq3::test::kDayMs, 0.0, passes, error) ||
            passes.size() < 3)
            return 1;
        mission = {};
        for (std::size_t p = 0; p < passes.size(); ++p) {
            if (p + 2 == passes.size()) continue; // missed
            for (std::int64_t ms = passes[p].aosMs + 20'000; ms < passes[p].losMs - 20'000;
                 ms += 15'000) {
                const int index = static_cast<int>(mission.frames.size());
                tq3::ArchiveFrame& frame = mission.frames.emplace_back();
                frame.ax25 = index % 2 ? tq3::synth::type2Frame(index, index)
                                       : tq3::synth::type1Frame(index, index);
                frame.rxText = tq3::numericTimestampText(static_cast<std::uint64_t>(ms));
                frame.instantMs = ms;
                frame.source = "live";
                mission.instants.push_back(ms);
            }
        }
        const std::int64_t now = passes.back().losMs + 60'000;
        options.nowMs = [now] { return now; };
        shownRange = tq3::TimeRange{now - 6 * 3600 * 1000, now};
    }
    if (!archive || !archive->add(mission.frames).error.empty()) return 1;

    options.rowsHeld = rowsHeld;
    if (temperatureLimits) {
        std::vector<tq3::LimitsWarning> warnings;
        options.limits = tq3::ChannelLimits::parse("[Temperature 1]\nyellow_high = 20\n"
                                                   "red_high = 30\n"
                                                   "[Temperature 2]\nred_low = 4\n",
                                                   warnings);
    }
    tq3::MissionHistoryWindow window(std::move(archive), dir.file("archive.sqlite"), options);
    window.resize(width, 620);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    // The passes are read aside: the picture shows them listed and shaded.
    if (!QTest::qWaitFor([&] { return !window.readingPasses() && !window.predictingPasses(); },
                         60000))
        return 1;
    if (!channels.empty()) window.setChannels(channels);
    if (shownRange) window.plot()->setRange(*shownRange);
    if (pass) window.showPreset(tq3::RangePreset::LastPass);
    if (choosePass >= 0 && choosePass < window.passList()->count()) {
        QListWidget* list = window.passList();
        list->scrollToItem(list->item(choosePass));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(choosePass)).center());
    }
    QApplication::processEvents();
    QCustomPlot* plot = window.plot()->plot();
    if (spike && !channels.empty()) {
        const QPoint at(static_cast<int>(plot->xAxis->coordToPixel(static_cast<double>(spikeMs))),
                        static_cast<int>(plot->graph(0)->valueAxis()->coordToPixel(6100)));
        QTest::mouseMove(plot, at);
    } else if (point && !channels.empty()) {
        const auto& samples = window.histories().front().samples;
        const auto [first, last] =
            tq3::recordsInRange(window.histories().front(), window.plot()->range());
        if (first < last) {
            std::size_t chosen = first + (last - first) * 3 / 5;
            if (limits)
                for (std::size_t i = first; i < last; ++i)
                    if (samples[i].value < samples[chosen].value) chosen = i;
            const auto& s = samples[chosen];
            const QPoint at(
                static_cast<int>(plot->xAxis->coordToPixel(static_cast<double>(s.instantMs))),
                static_cast<int>(plot->graph(0)->valueAxis()->coordToPixel(s.value)));
            QTest::mouseMove(plot, at);
        }
    }
    QTest::qWait(300); // the pointer's move arrives from the display server

    return window.grab().save(output) ? 0 : 1;
}
