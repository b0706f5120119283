#include <QApplication>
#include <QScreen>

#include "window/main_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    tq3::MainWindow window;
    window.show();
    if (const QScreen* screen = window.screen()) // centred when first shown
        window.move(screen->availableGeometry().center() - window.frameGeometry().center() + window.pos());
    return application.exec();
}
