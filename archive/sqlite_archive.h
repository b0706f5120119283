#pragma once
// The embedded engine: one SQLite file, WAL, a second writer waits for the first.

#include <memory>
#include <string>

#include "archive/archive.h"

namespace tq3 {

// Opens or (a writer) creates the SQLite archive at path (its directory too); null and error
// on failure. A new archive is built in a scratch file beside path and moved there whole: for
// a bulk import at finishWrites, without a journal; for other writers at once, empty. A writer
// first removes the scratch files that no running process holds. ArchiveUse::read opens an
// existing archive read-only and creates nothing.
std::unique_ptr<Archive> openSqliteArchive(const std::string& path, std::string& error,
                                           ArchiveUse use = ArchiveUse::shared);

// Removes the scratch files beside path (and their logs) that no running import holds.
void removeAbandonedScratchFiles(const std::string& path);

} // namespace tq3
