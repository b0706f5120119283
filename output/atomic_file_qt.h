#pragma once
// Atomic writes for the window's parts, which name files as QString.

#include <QByteArray>
#include <QFile>
#include <QString>

#include "output/atomic_file.h"

namespace tq3 {

// Writes bytes whole to path; returns an empty text or the reason (the old file stays).
inline QString writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const std::string reason = writeFileAtomically(
        QFile::encodeName(path).toStdString(),
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromLocal8Bit(reason.c_str());
}

} // namespace tq3
