/*
 * Opens a PostgreSQL archive for a use: connect, upgrade the layout when it will write, cap its
 * known frame keys, then prepare statements, which a lost connection prepares again on reconnect.
 */
#include "archive/postgres_archive.h"

#include <memory>

#include "archive/postgres_engine.h"

namespace tq3 {

bool PostgresEngine::open(const std::string& url, std::string& error, ArchiveUse use) {
    if (!m_connection.open(url, error, use != ArchiveUse::read)) return false;
    if (use != ArchiveUse::read && !upgradeLayout(error)) return false;
    // Only a bulk import keeps up to kMaxKnownKeys; read and shared uses keep the smaller cap.
    m_maxKnownKeys = use == ArchiveUse::bulkImport ? kMaxKnownKeys : kMaxKnownKeysShared;
    return prepareStatements(error);
}

bool PostgresEngine::reconnect(std::string& error) {
    return m_connection.reconnect(error) && prepareStatements(error);
}

bool PostgresEngine::usable(std::string& error) {
    return m_connection.connected() || reconnect(error);
}

} // namespace tq3

// The loader looks this entry up by name; on failure, error holds the reason and the engine is
// freed.
extern "C" tq3::Archive* tq3OpenPostgresArchive(const std::string& url, std::string* error,
                                                tq3::ArchiveUse use) {
    auto archive = std::make_unique<tq3::PostgresEngine>();
    if (!archive->open(url, *error, use)) return nullptr;
    return archive.release();
}
