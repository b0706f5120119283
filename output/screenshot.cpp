/*
 * Takes the window's picture for the screenshot and writes it as BMP or PNG, or hands the bitmap
 * to an external converter. grabClientArea removes text selections and focus from widgets inside
 * the target, grabs, then puts each back. Both savers encode into memory first and write the file
 * only through writeFileAtomically. The converter is started detached with an argument list.
 */
#include "output/screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCursor>
#include <QWidget>
#include <vector>

#include "output/atomic_file_qt.h"

namespace tq3 {

QImage grabClientArea(QWidget* widget) {
    // A picture of the data, not of the moment's editing: no selection, no focus.
    struct Selection {
        QPointer<QLineEdit> line;
        int start, length;
    };
    std::vector<Selection> selections;
    for (QLineEdit* line : widget->findChildren<QLineEdit*>()) {
        if (!line->hasSelectedText()) continue;
        selections.push_back({line, line->selectionStart(), line->selectionLength()});
        line->deselect();
    }
    struct TextSelection {
        QPointer<QPlainTextEdit> edit;
        QTextCursor cursor;
    };
    std::vector<TextSelection> textSelections;
    for (QPlainTextEdit* edit : widget->findChildren<QPlainTextEdit*>()) {
        if (!edit->textCursor().hasSelection()) continue;
        // The saved cursor keeps its selection, and setting it back restores the selection.
        textSelections.push_back({edit, edit->textCursor()});
        QTextCursor plain = edit->textCursor();
        plain.clearSelection();
        edit->setTextCursor(plain);
    }
    QPointer<QWidget> focus = QApplication::focusWidget();
    // Focus is cleared only when it lies inside widget. Otherwise it is forgotten, so it is not
    // restored elsewhere.
    if (focus && widget->isAncestorOf(focus))
        focus->clearFocus();
    else
        focus = nullptr;

    const QImage image = widget->grab().toImage();

    if (focus) focus->setFocus(Qt::OtherFocusReason);
    for (const Selection& s : selections)
        if (s.line) s.line->setSelection(s.start, s.length);
    for (const TextSelection& s : textSelections)
        if (s.edit) s.edit->setTextCursor(s.cursor);
    return image;
}

QString saveBitmap(const QImage& image, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "BMP");
    // The image is converted to RGB32 before encoding. An encoding failure returns the writer's
    // reason without touching the file, and otherwise the atomic write's result is returned.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return writer.errorString();
    return writeFileAtomically(path, bytes);
}

QStringList converterArguments(const QString& bitmapPath) {
    // The bitmap path is passed as the last argument.
    return {"-out", "png", "-colors", "256", "-quiet", "-D", bitmapPath};
}

bool converterInstalled() {
    // findExecutable searches the directories of PATH, so an empty result means the converter is
    // not installed.
    return !QStandardPaths::findExecutable(kConverterProgram).isEmpty();
}

QString savePng(const QImage& image, const QString& path) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return writer.errorString();
    return writeFileAtomically(path, bytes);
}

bool startConverter(const QString& bitmapPath) {
    // An argument list, never a shell: the path goes to the converter as it is.
    return QProcess::startDetached(kConverterProgram, converterArguments(bitmapPath));
}

} // namespace tq3
