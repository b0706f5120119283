#pragma once
// Files written whole or not at all.

#include <QByteArray>
#include <QString>

namespace tq3 {

// Writes bytes to a temporary file beside path and renames it into place. Returns an empty
// text on success, else the reason; the old file then stays as it was.
QString writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace tq3
