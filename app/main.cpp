// tq3-decoder [FILE...]: the window, with the named files read at start.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "window/main_window.h"

namespace {
const char* const kUsage =
    "usage: tq3-decoder [FILE...]\n"
    "  Opens the TQ-3 Telemetry Decoder window and reads the named files as the open commands\n"
    "  do, in alphabetical order ignoring case: a name ending in .csv (any case) is a SatNOGS\n"
    "  export, anything else a KISS capture. The files are never modified.\n"
    "  --help     this text\n"
    "  --version  the program's version\n";
} // namespace

int main(int argc, char** argv) {
    // Options first: --help and --version need no display.
    QStringList files;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!onlyFiles && std::strcmp(arg, "--") == 0) {
            onlyFiles = true;
        } else if (!onlyFiles && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!onlyFiles && std::strcmp(arg, "--version") == 0) {
            std::printf("tq3-decoder %s\n", TQ3_VERSION);
            return 0;
        } else if (!onlyFiles && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "tq3-decoder: unknown option %s (try --help)\n", arg);
            return 2;
        } else {
            files << QString::fromLocal8Bit(arg);
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationVersion(TQ3_VERSION);
    tq3::MainWindow window;
    window.show();
    if (const QScreen* screen = window.screen()) // centred when first shown
        window.move(screen->availableGeometry().center() - window.frameGeometry().center() +
                    window.pos());
    // The files are read once the window stands, as if opened from the menu.
    if (!files.isEmpty())
        QTimer::singleShot(0, &window, [&window, files] { window.openFiles(files); });
    // For the start-up benchmark: end as soon as the window has been drawn with its files.
    if (qEnvironmentVariableIsSet("TQ3_QUIT_WHEN_SHOWN"))
        QTimer::singleShot(0, &window, [&window] {
            window.repaint();
            QApplication::quit();
        });
    return application.exec();
}
