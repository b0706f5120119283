#include "output/screenshot.h"

#include <QBuffer>
#include <QImageWriter>
#include <QProcess>
#include <QWidget>

#include "output/atomic_file_qt.h"

namespace tq3 {

QImage grabClientArea(QWidget* widget) {
    return widget->grab().toImage();
}

QString saveBitmap(const QImage& image, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "BMP");
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return writer.errorString();
    return writeFileAtomically(path, bytes);
}

QStringList converterArguments(const QString& bitmapPath) {
    return {"-out", "png", "-colors", "256", "-quiet", "-D", bitmapPath};
}

bool startConverter(const QString& bitmapPath) {
    // An argument list, never a shell: the path goes to the converter as it is.
    return QProcess::startDetached(kConverterProgram, converterArguments(bitmapPath));
}

} // namespace tq3
