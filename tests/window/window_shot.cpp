// Renders the main window with files loaded to a PNG, for the README:
//   tq3-window-shot OUTPUT.png [--satnogs] [--lines] [--channel N [--group]] [--tab N] FILE...
#include <QApplication>
#include <QCheckBox>
#include <QPixmap>
#include <QRadioButton>
#include <QTabBar>

#include "window/main_window.h"

namespace {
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
    if (args.size() < 2) return 2;
    const QString output = args.takeFirst();
    bool satnogs = false;
    int channel = -1;
    int tab = 0;
    bool group = false;
    bool lines = false;
    QStringList files;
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
        else
            files << arg;
    }
    tq3::WindowOptions options;
    options.chooser = std::make_shared<FixedChooser>(files);
    tq3::MainWindow window(options);
    window.show();
    if (satnogs)
        window.openSatnogsFiles();
    else
        window.openKissFiles();
    if (lines) window.check1()->setChecked(false);
    if (channel >= 0) {
        window.option1(channel)->setChecked(true);
        window.option1Click(channel);
        if (group) window.drawGroupChart(*tq3::channelGroup(channel));
    }
    window.tabBar()->setCurrentIndex(tab);
    QApplication::processEvents();
    return window.grab().save(output) ? 0 : 1;
}
