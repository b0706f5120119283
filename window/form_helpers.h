#pragma once
// What the window's rooms share: the station core speaks bytes (Latin-1 texts, paths in the
// local encoding) where the window speaks QString, and the form places its controls in twips.

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace tq3 {

inline QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Twips to pixels at 96 dots per inch: the form's controls are placed in twips.
constexpr int px(int twips) {
    return twips / 15;
}

} // namespace tq3
