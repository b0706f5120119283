#include <QApplication>

#include "window/main_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    tq3::MainWindow window;
    window.show();
    return application.exec();
}
