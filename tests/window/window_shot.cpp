// Renders the main window with files loaded to a PNG, for the README:
//   tq3-window-shot OUTPUT.png [--satnogs] [--lines] [--channel N [--group]] [--tab N]
//                   [--record N] [--hover N] [--server-closes] FILE...
// --record shows record N, --hover puts the pointer over row N of the chart, --server-closes
// connects the live client to a local server that then closes the connection.
#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>
#include <qcustomplot.h>

#include "output/chart_view.h"
#include "tests/kiss_server.h"
#include "window/live_link_panel.h"

#include "window/main_window.h"

namespace {
// Returns the same files for every dialog, so openKissFiles or openSatnogsFiles reads the
// command-line FILEs without asking.
class FixedChooser : public tq3::FileChooser {
public:
    explicit FixedChooser(QStringList paths) : m_paths(std::move(paths)) {}
    tq3::FileChoice chooseFiles(QWidget*, const QString&) override {
        return {tq3::FileChoice::Outcome::Chosen, m_paths};
    }

private:
    QStringList m_paths;
};
} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    // Needs the output path and at least one more argument. Without them the program exits with 2,
    // before any window exists.
    if (args.size() < 2) return 2;
    const QString output = args.takeFirst();
    bool satnogs = false;
    int channel = -1;
    int tab = 0;
    bool group = false;
    bool lines = false;
    int record = 0, hover = 0;
    bool serverCloses = false;
    QStringList files;
    // Options that take a value consume the next argument. Any argument that is not a known option
    // is treated as an input file.
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if (arg == "--satnogs")
            satnogs = true;
        else if (arg == "--channel")
            channel = args.takeFirst().toInt();
        else if (arg == "--tab")
            tab = args.takeFirst().toInt();
        else if (arg == "--group")
            group = true;
        else if (arg == "--lines")
            lines = true;
        else if (arg == "--record")
            record = args.takeFirst().toInt();
        else if (arg == "--hover")
            hover = args.takeFirst().toInt();
        else if (arg == "--server-closes")
            serverCloses = true;
        else
            files << arg;
    }
    tq3::WindowOptions options;
    options.chooser = std::make_shared<FixedChooser>(files);
    tq3::test::KissServer server;
    // The temporary station directory is used only with --server-closes. There it provides the
    // conf.ini that points the live client at the local server.
    QTemporaryDir station;
    if (serverCloses) {
        options.applicationDirectory = station.path();
        std::ofstream(station.filePath("conf.ini").toStdString())
            << "TCP_SERVER=127.0.0.1\r\nTCP_PORT=" << server.port() << "\r\n";
    }
    tq3::MainWindow window(options);
    window.show();
    if (satnogs)
        window.openSatnogsFiles();
    else
        window.openKissFiles();
    if (lines) window.barsBox()->setChecked(false);
    // The button is checked and the channel selected, so the UI and the chart agree before a group
    // chart is drawn over it.
    if (channel >= 0) {
        window.channelButton(channel)->setChecked(true);
        window.selectChannel(channel);
        if (group) window.drawGroupChart(*tq3::channelGroup(channel));
    }
    // The record position is set before the tab changes, so the tab shown starts from that
    // position.
    if (record > 0) window.recordScrollBar()->setValue(record);
    window.tabBar()->setCurrentIndex(tab);
    QApplication::processEvents();
    if (serverCloses) {
        window.linkBox()->click();
        server.accept();
        // Polls for up to 200 rounds of 10 ms, so about 2 s. It returns even if the state never
        // comes, and the shot is taken anyway.
        const auto waitFor = [&](tq3::LinkState state) {
            for (int i = 0; i < 200 && window.liveLink()->state() != state; ++i) {
                QApplication::processEvents();
                QThread::msleep(10);
            }
        };
        waitFor(tq3::LinkState::Connected);
        // The server closes only after the client has connected, so the window shows the peer
        // closing the link.
        server.closeClient();
        waitFor(tq3::LinkState::PeerClosing);
    }
    if (hover > 0) {
        QCustomPlot* plot = window.chartView()->plot();
        plot->replot(QCustomPlot::rpImmediateRefresh);
        // Points at the x coordinate of row hover, at the vertical middle of the axis rect. The
        // immediate replot before it updates the axis mapping.
        const QPointF at(plot->xAxis->coordToPixel(hover), plot->axisRect()->rect().center().y());
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // A synthetic mouse move makes the chart draw its hover state before the grab.
        QApplication::sendEvent(plot, &move);
    }
    QApplication::processEvents();
    // Exit code 0 means the PNG was saved, 1 that saving failed.
    return window.grab().save(output) ? 0 : 1;
}
