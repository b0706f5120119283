#pragma once
// The shared engine: a PostgreSQL server that several stations write at once.

#include <memory>
#include <string>

#include "archive/archive.h"

namespace tq3 {

// True for a postgresql:// (or postgres://) URL.
bool isPostgresLocation(const std::string& location);
// The URL without its password, for messages.
std::string redactedLocation(const std::string& location);
// Connects to the archive at url, creating its tables when missing; null and error on failure.
std::unique_ptr<Archive> openPostgresArchive(const std::string& url, std::string& error);

} // namespace tq3
