// Renders the history window over a synthesized month (3 passes a day for 30 days) to a PNG,
// for the README:
//   tq3-mission-history-shot OUTPUT.png [--pass] [--point DAY] CHANNEL...
// --pass shows the last pass; --point moves the pointer onto the middle record of that day.
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <qcustomplot.h>

#include "mission_history/mission_history_plot.h"
#include "mission_history/mission_history_window.h"
#include "tests/mission_history/mission.h"
#include "tests/temp_dir.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (args.size() < 2) return 2;
    const QString output = args.takeFirst();
    bool pass = false;
    std::vector<int> channels;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == "--pass")
            pass = true;
        else
            channels.push_back(arg.toInt());
    }
    tq3::test::TempDir dir;
    std::string error;
    auto archive = tq3::openArchive(dir.file("archive.sqlite"), error);
    if (!archive || !archive->add(tq3::test::makeMission({}).frames).error.empty()) return 1;

    tq3::MissionHistoryWindow window(std::move(archive));
    window.resize(1100, 620);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.setChannels(channels);
    if (pass) window.showPreset(tq3::RangePreset::LastPass);
    QApplication::processEvents();
    // The readout of the record under the pointer, a little right of the middle.
    QCustomPlot* plot = window.plot()->plot();
    const auto& samples = window.histories().front().samples;
    const tq3::TimeRange range = window.plot()->range();
    const auto [first, last] = tq3::recordsInRange(window.histories().front(), range);
    if (first < last) {
        const auto& s = samples[first + (last - first) * 3 / 5];
        const QPoint at(
            static_cast<int>(plot->xAxis->coordToPixel(static_cast<double>(s.instantMs))),
            static_cast<int>(plot->graph(0)->valueAxis()->coordToPixel(s.value)));
        QTest::mouseMove(plot, at);
    }
    QTest::qWait(300); // the pointer's move arrives from the display server

    return window.grab().save(output) ? 0 : 1;
}
