#include "archive/postgres_engine.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tq3 {

bool PostgresEngine::addOwnReceptions(std::span<const ArchiveFrame> frames, std::string& error,
                                      std::int64_t* recorded) {
    if (recorded) *recorded = 0;
    if (frames.empty()) return true;
    std::int64_t added = 0;
    if (!usable(error) || !prepareOutbox(error)) return false;
    PostgresTransaction batch(db());
    if (!batch.began()) return fail(error, batch.begin().get());
    for (const ArchiveFrame& frame : frames) {
        if (frame.instantMs == kNoInstant) continue; // no time to post it under
        const std::string instant = std::to_string(frame.instantMs);
        const char* values[] = {instant.c_str(), frame.rxText.data(), frame.source.data(),
                                reinterpret_cast<const char*>(frame.ax25.data())};
        const int lengths[] = {0, static_cast<int>(frame.rxText.size()),
                               static_cast<int>(frame.source.size()),
                               static_cast<int>(frame.ax25.size())};
        const int formats[] = {0, 1, 1, 1};
        PostgresResult inserted(PQexecParams(
            db(),
            "INSERT INTO own_reception (instant_ms, rx_text, source, ax25)"
            " VALUES ($1::bigint, $2::bytea, $3::bytea, $4::bytea) ON CONFLICT DO NOTHING",
            4, nullptr, values, lengths, formats, 0));
        if (!inserted.ok()) return fail(error, inserted.get()); // rolled back as batch goes
        added += std::atoll(PQcmdTuples(inserted.get()));       // 0 for one recorded before
    }
    PostgresResult commit = batch.commit();
    if (!commit.ok()) return fail(error, commit.get());
    if (recorded) *recorded = added;
    return true;
}

bool PostgresEngine::unsentReceptions(const std::string& server, std::int64_t afterId,
                                      std::size_t limit, std::vector<OwnReception>& out,
                                      std::string& error) {
    out.clear();
    if (!usable(error)) return false;
    bool exists = false;
    if (!outboxExists(exists, error)) return false;
    if (!exists) return true; // nothing recorded: nothing to send
    const std::string after = std::to_string(afterId), most = std::to_string(limit);
    const char* values[] = {after.c_str(), server.data(), most.c_str()};
    const int lengths[] = {0, static_cast<int>(server.size()), 0};
    const int formats[] = {0, 1, 0};
    PostgresResult rows(PQexecParams(
        db(),
        "SELECT o.id, o.ax25, o.rx_text, o.instant_ms FROM own_reception o"
        " WHERE o.id > $1::bigint AND NOT EXISTS (SELECT 1 FROM upload_answer a"
        " WHERE a.server = $2::bytea AND a.reception_id = o.id) ORDER BY o.id LIMIT $3::bigint",
        3, nullptr, values, lengths, formats, 1));
    if (!rows.ok()) return fail(error, rows.get());
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        OwnReception reception;
        const auto id = rows.bytes(row, 0), bytes = rows.bytes(row, 1),
                   instant = rows.bytes(row, 3);
        reception.id = bigEndian(id.data(), static_cast<int>(id.size()));
        reception.ax25.assign(bytes.begin(), bytes.end());
        reception.rxText.assign(rows.bytes(row, 2));
        reception.instantMs = bigEndian(instant.data(), static_cast<int>(instant.size()));
        out.push_back(std::move(reception));
    }
    return true;
}

bool PostgresEngine::countUnsentReceptions(const std::string& server, std::int64_t afterId,
                                           std::int64_t& count, std::string& error) {
    count = 0;
    if (!usable(error)) return false;
    bool exists = false;
    if (!outboxExists(exists, error)) return false;
    if (!exists) return true; // nothing recorded: nothing to send
    const std::string after = std::to_string(afterId);
    const char* values[] = {after.c_str(), server.data()};
    const int lengths[] = {0, static_cast<int>(server.size())};
    const int formats[] = {0, 1};
    PostgresResult rows(PQexecParams(db(),
                                     "SELECT count(*) FROM own_reception o WHERE o.id > $1::bigint"
                                     " AND NOT EXISTS (SELECT 1 FROM upload_answer a WHERE"
                                     " a.server = $2::bytea AND a.reception_id = o.id)",
                                     2, nullptr, values, lengths, formats, 0));
    if (!rows.ok() || PQntuples(rows.get()) != 1) return fail(error, rows.get());
    count = std::atoll(rows.text(0, 0).c_str());
    return true;
}

bool PostgresEngine::recordAnswer(std::int64_t id, const std::string& server,
                                  std::int64_t answeredMs, int httpStatus, std::string& error) {
    if (!usable(error) || !prepareOutbox(error)) return false;
    const std::string number = std::to_string(id), at = std::to_string(answeredMs),
                      status = std::to_string(httpStatus);
    const char* values[] = {server.data(), number.c_str(), at.c_str(), status.c_str()};
    const int lengths[] = {static_cast<int>(server.size()), 0, 0, 0};
    const int formats[] = {1, 0, 0, 0};
    PostgresResult inserted(PQexecParams(
        db(),
        "INSERT INTO upload_answer (server, reception_id, answered_ms, status)"
        " VALUES ($1::bytea, $2::bigint, $3::bigint, $4::integer) ON CONFLICT DO NOTHING",
        4, nullptr, values, lengths, formats, 0));
    return inserted.ok() || fail(error, inserted.get());
}

bool PostgresEngine::uploadServers(std::vector<std::string>& out, std::string& error) {
    out.clear();
    if (!usable(error)) return false;
    bool exists = false;
    if (!outboxExists(exists, error)) return false;
    if (!exists) return true;
    PostgresResult rows(PQexecParams(db(), "SELECT DISTINCT server FROM upload_answer", 0, nullptr,
                                     nullptr, nullptr, nullptr, 1));
    if (!rows.ok()) return fail(error, rows.get());
    for (int row = 0; row < PQntuples(rows.get()); ++row)
        out.emplace_back(rows.bytes(row, 0));
    return true;
}

bool PostgresEngine::renameUploadServer(const std::string& from, const std::string& to,
                                        std::string& error) {
    if (!usable(error) || !prepareOutbox(error)) return false;
    const char* values[] = {from.data(), to.data()};
    const int lengths[] = {static_cast<int>(from.size()), static_cast<int>(to.size())};
    const int formats[] = {1, 1};
    PostgresTransaction renaming(db());
    if (!renaming.began()) return fail(error, renaming.begin().get());
    PostgresResult copied(
        PQexecParams(db(),
                     "INSERT INTO upload_answer (server, reception_id, answered_ms, status)"
                     " SELECT $2::bytea, reception_id, answered_ms, status FROM upload_answer"
                     " WHERE server = $1::bytea ON CONFLICT DO NOTHING",
                     2, nullptr, values, lengths, formats, 0));
    if (!copied.ok()) return fail(error, copied.get());
    PostgresResult removed(PQexecParams(db(), "DELETE FROM upload_answer WHERE server = $1::bytea",
                                        1, nullptr, values, lengths, formats, 0));
    if (!removed.ok()) return fail(error, removed.get());
    PostgresResult commit = renaming.commit();
    return commit.ok() || fail(error, commit.get());
}

// Whether the outbox's tables exist: a reader never makes them. False and error on failure.
bool PostgresEngine::outboxExists(bool& exists, std::string& error) {
    exists = m_outboxReady;
    if (exists) return true;
    const std::string found = m_connection.queryText(
        "SELECT count(*) FROM information_schema.tables WHERE table_schema = $1 AND"
        " table_name IN ('own_reception', 'upload_answer')",
        {m_connection.schema().c_str()});
    if (found.empty()) return fail(error);
    exists = found == "2";
    return true;
}

// Makes the outbox's tables when missing; stations that start together make them once.
bool PostgresEngine::prepareOutbox(std::string& error) {
    if (m_outboxReady) return true;
    PostgresTransaction making(db());
    if (!making.began()) return fail(error, making.begin().get());
    if (!m_connection.exec("SELECT pg_advisory_xact_lock(7311004)", error) ||
        !m_connection.exec(outboxTablesSql(kPostgresDialect).c_str(), error))
        return false;
    PostgresResult commit = making.commit();
    if (!commit.ok()) return fail(error, commit.get());
    m_outboxReady = true;
    return true;
}

} // namespace tq3
