#pragma once
// The shared engine: a PostgreSQL server that several stations write at once. It lives in a
// module of its own, loaded on first use, so programs that never reach a server never load
// the client library and its two dozen dependencies.

#include <memory>
#include <string>

#include "archive/archive.h"

namespace tq3 {

// Connects to the archive at url, creating its tables when missing unless use is
// ArchiveUse::read (a reader creates nothing); null and error on failure (also when the
// engine's module cannot be loaded). A writer brings an archive of an earlier layout to this one.
std::unique_ptr<Archive> openPostgresArchive(const std::string& url, std::string& error,
                                             ArchiveUse use);

} // namespace tq3

// The module's entry: the archive at url, or null with *error set. Ownership passes to the caller.
extern "C" tq3::Archive* tq3OpenPostgresArchive(const std::string& url, std::string* error,
                                                tq3::ArchiveUse use);
