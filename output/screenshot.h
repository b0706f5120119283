#pragma once
// The "S" button's picture of the window and its conversion to PNG.

#include <QImage>
#include <QString>
#include <QStringList>

class QWidget;

namespace tq3 {

// What the window shows in widget's area now, at its size, without a text selection, a
// text cursor or a focus frame (each is put back afterwards).
QImage grabClientArea(QWidget* widget);

// Saves image as a BMP file, whole or not at all; returns an empty text or the reason.
QString saveBitmap(const QImage& image, const QString& path);

// The converter and its arguments that turn the bitmap into a PNG of at most 256 colours.
inline constexpr const char* kConverterProgram = "nconvert";
QStringList converterArguments(const QString& bitmapPath);

// True when the converter is installed (found on PATH).
bool converterInstalled();
// Starts the converter without waiting for it; false when it cannot be started.
bool startConverter(const QString& bitmapPath);

// Saves image as a PNG file with the program's own image writer, whole or not at all;
// returns an empty text or the reason.
QString savePng(const QImage& image, const QString& path);

} // namespace tq3
