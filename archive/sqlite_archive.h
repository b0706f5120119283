#pragma once
// The embedded engine: one SQLite file, WAL, a second writer waits for the first.

#include <memory>
#include <string>

#include "archive/archive.h"

namespace tq3 {

// Opens or creates the SQLite archive at path (its directory too); null and error on failure.
// A bulk import of an archive that does not exist yet builds it in a scratch file beside path,
// without a journal, and moves it to path whole at finishWrites.
std::unique_ptr<Archive> openSqliteArchive(const std::string& path, std::string& error,
                                           ArchiveUse use = ArchiveUse::shared);

} // namespace tq3
