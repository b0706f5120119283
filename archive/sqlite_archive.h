#pragma once
// The embedded engine: one SQLite file, WAL, a second writer waits for the first.

#include <memory>
#include <string>

#include "archive/archive.h"

namespace tq3 {

// Opens or creates the SQLite archive at path (its directory too); null and error on failure.
std::unique_ptr<Archive> openSqliteArchive(const std::string& path, std::string& error);

} // namespace tq3
