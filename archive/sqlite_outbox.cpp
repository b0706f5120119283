/*
 * Keeps an outbox of the station's own receptions for upload to servers. It uses three tables:
 * own_reception for the frames, upload_answer for each server's answer per reception, and
 * upload_claim for time-limited leases that stop two uploaders sending the same reception. Each
 * writing method first calls prepareOutbox, which creates the tables and any missing columns once
 * per engine inside a transaction. Reading methods ask outboxLayout instead, which classifies the
 * archive by how many of the three tables exist, so older archives are read without being changed.
 * A usual round is: addOwnReceptions, then unsentReceptions, then claimReception for each row,
 * then recordAnswer, or releaseClaim if no answer came.
 */
#include "archive/sqlite_engine.h"
#include "decoding/date_time.h"

namespace tq3 {

// m_outboxReady caches success for this engine, so later calls cost nothing; a read-only engine
// fails here before anything is touched.
bool SqliteEngine::prepareOutbox(std::string& error) {
    if (m_outboxReady) return true;
    if (m_writers == Writers::none) {
        error = m_name + ": opened for reading only";
        return false;
    }
    // Under the write lock: two stations that start together add the columns once.
    SqliteTransaction making(m_connection);
    if (!making.began()) return fail(error);
    if (!exec(outboxTablesSql(kSqliteDialect), error)) return false;
    for (const OutboxColumn& column : kOutboxColumns) {
        bool present = false;
        if (!hasColumn(column, present, error)) return false;
        if (!present && !exec(outboxColumnSql(kSqliteDialect, column), error)) return false;
    }
    // The claims are created last, in the same transaction as the columns. A present upload_claim
    // table therefore tells outboxLayout that the columns are present too.
    if (!exec(outboxClaimsSql(kSqliteDialect), error)) return false;
    // m_outboxReady is set only after commit. Any failure above returns with the transaction
    // uncommitted and the flag still false, so the next call tries again.
    if (!making.commit()) return fail(error);
    m_outboxReady = true;
    return true;
}

bool SqliteEngine::hasColumn(const OutboxColumn& column, bool& present, std::string& error) {
    SqliteStatement read;
    if (!read.prepare(m_connection.get(),
                      "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2"))
        return fail(error);
    sqlite3_bind_text(read.get(), 1, column.table, -1, SQLITE_STATIC); // names of static storage
    sqlite3_bind_text(read.get(), 2, column.column, -1, SQLITE_STATIC);
    if (sqlite3_step(read.get()) != SQLITE_ROW) return fail(error);
    present = sqlite3_column_int(read.get(), 0) > 0;
    return true;
}

bool SqliteEngine::outboxLayout(OutboxLayout& layout, std::string& error) {
    // Once this engine has prepared the outbox, the answer is known and no query is needed.
    layout = OutboxLayout::current;
    if (m_outboxReady) return true;
    SqliteStatement tables;
    if (!tables.prepare(m_connection.get(),
                        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN"
                        " ('own_reception', 'upload_answer', 'upload_claim')") ||
        sqlite3_step(tables.get()) != SQLITE_ROW)
        return fail(error);
    const int found = sqlite3_column_int(tables.get(), 0);
    // The claims come in the same step as the columns: with them the outbox is this version's.
    layout = found == 3   ? OutboxLayout::current
             : found == 2 ? OutboxLayout::older
                          : OutboxLayout::none;
    return true;
}

bool SqliteEngine::addOwnReceptions(std::span<const ArchiveFrame> frames,
                                    const std::string& station, std::string& error,
                                    std::int64_t* recorded) {
    // The count is zeroed first and filled only after commit, so a failed batch reports 0.
    if (recorded) *recorded = 0;
    // An empty batch succeeds before prepareOutbox, so it changes no schema and needs no writers.
    if (frames.empty()) return true;
    if (!prepareOutbox(error)) return false;
    // One transaction for the whole batch: either every frame is recorded or none is.
    SqliteTransaction batch(m_connection);
    if (!batch.began()) return fail(error);
    SqliteStatement insert;
    // OR IGNORE: a row the table's constraints reject is skipped rather than failing the batch.
    if (!insert.prepare(m_connection.get(),
                        "INSERT OR IGNORE INTO own_reception (instant_ms, rx_text, source, ax25,"
                        " station) VALUES (?1, ?2, ?3, ?4, ?5)"))
        return fail(error);
    std::int64_t added = 0;
    for (const ArchiveFrame& frame : frames) {
        if (frame.instantMs == kNoInstant) continue; // no time to post it under
        sqlite3_stmt* s = insert.reset();
        sqlite3_bind_int64(s, 1, frame.instantMs);
        bindText(s, 2, frame.rxText);
        bindText(s, 3, frame.source);
        // SQLITE_STATIC does not copy the bytes. This is sound here because the statement is
        // stepped before the frame goes out of reach.
        sqlite3_bind_blob(s, 4, frame.ax25.data(), static_cast<int>(frame.ax25.size()),
                          SQLITE_STATIC);
        bindText(s, 5, station);
        if (!step(insert, error)) return false;       // rolled back as batch goes
        added += sqlite3_changes(m_connection.get()); // 0 for a reception recorded before
    }
    if (!batch.commit()) return fail(error);
    if (recorded) *recorded = added;
    return true;
}

// Pages by id. Rows come in ascending id order, strictly after afterId and at most limit of them,
// and skip only receptions already answered by this server; claimed ones are still returned.
// Example: afterId 0 and limit 50 give the first 50 unanswered ids. The next page passes the last
// id returned.
bool SqliteEngine::unsentReceptions(const std::string& server, const std::string& station,
                                    std::int64_t afterId, std::size_t limit,
                                    std::vector<OwnReception>& out, std::string& error) {
    out.clear();
    OutboxLayout layout;
    if (!outboxLayout(layout, error)) return false;
    // Nothing recorded, or only by older programs (no station's): nothing to send.
    if (layout != OutboxLayout::current) return true;
    SqliteStatement read;
    // The parameters are bound by number, so ?4 may appear before ?1 in the text.
    if (!read.prepare(m_connection.get(),
                      "SELECT o.id, o.ax25, o.rx_text, o.instant_ms FROM own_reception o"
                      " WHERE o.station = ?4 AND o.id > ?1 AND NOT EXISTS (SELECT 1 FROM"
                      " upload_answer a WHERE a.server = ?2 AND a.reception_id = o.id)"
                      " ORDER BY o.id LIMIT ?3"))
        return fail(error);
    sqlite3_bind_int64(read.get(), 1, afterId);
    bindText(read.get(), 2, server);
    sqlite3_bind_int64(read.get(), 3, static_cast<std::int64_t>(limit));
    bindText(read.get(), 4, station);
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        OwnReception reception;
        reception.id = sqlite3_column_int64(read.get(), 0);
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 1));
        // A zero-length blob gives a null pointer and 0 bytes, which makes an empty vector.
        reception.ax25.assign(bytes, bytes + sqlite3_column_bytes(read.get(), 1));
        reception.rxText = columnText(read.get(), 2);
        reception.instantMs = sqlite3_column_int64(read.get(), 3);
        out.push_back(std::move(reception));
    }
    if (rc != SQLITE_DONE) {
        // A failure partway through drops the rows read so far, so a caller never gets a partial
        // page.
        out.clear();
        return fail(error);
    }
    return true;
}

// Uses the same filter as unsentReceptions but without LIMIT, so it counts every remaining row
// after afterId.
bool SqliteEngine::countUnsentReceptions(const std::string& server, const std::string& station,
                                         std::int64_t afterId, std::int64_t& count,
                                         std::string& error) {
    count = 0;
    OutboxLayout layout;
    if (!outboxLayout(layout, error)) return false;
    if (layout != OutboxLayout::current) return true; // no station's receptions: none to send
    SqliteStatement read;
    if (!read.prepare(m_connection.get(),
                      "SELECT count(*) FROM own_reception o WHERE o.station = ?3 AND o.id > ?1"
                      " AND NOT EXISTS (SELECT 1 FROM upload_answer a WHERE a.server = ?2 AND"
                      " a.reception_id = o.id)"))
        return fail(error);
    sqlite3_bind_int64(read.get(), 1, afterId);
    bindText(read.get(), 2, server);
    bindText(read.get(), 3, station);
    if (sqlite3_step(read.get()) != SQLITE_ROW) return fail(error);
    count = sqlite3_column_int64(read.get(), 0);
    return true;
}

bool SqliteEngine::claimReception(std::int64_t id, const std::string& server,
                                  const std::string& claimant, std::int64_t leaseMs, bool& claimed,
                                  std::string& error) {
    claimed = false;
    if (!prepareOutbox(error)) return false;
    // Under the write lock, taken before anything is read: of two uploaders one finds the
    // other's claim, or the answer recorded meanwhile.
    SqliteTransaction claiming(m_connection);
    if (!claiming.began()) return fail(error);
    SqliteStatement claim;
    // The insert happens only while the server has no answer for the reception. On a conflict with
    // an existing claim, the update applies only if the same claimant renews it or the old lease
    // has run out. Example: at now 1000 with leaseMs 30000, claimed_until is 31000. A different
    // claimant at 20000 changes nothing; one at 31000 takes the claim over.
    if (!claim.prepare(m_connection.get(),
                       "INSERT INTO upload_claim (server, reception_id, claimed_by, claimed_until)"
                       " SELECT ?1, ?2, ?3, ?4 + ?5 WHERE NOT EXISTS (SELECT 1 FROM upload_answer"
                       " WHERE server = ?1 AND reception_id = ?2) ON CONFLICT (server,"
                       " reception_id) DO UPDATE SET claimed_by = excluded.claimed_by,"
                       " claimed_until = excluded.claimed_until WHERE claimed_by ="
                       " excluded.claimed_by OR claimed_until <= ?4"))
        return fail(error);
    bindText(claim.get(), 1, server);
    sqlite3_bind_int64(claim.get(), 2, id);
    bindText(claim.get(), 3, claimant);
    sqlite3_bind_int64(claim.get(), 4, wallClockMs());
    sqlite3_bind_int64(claim.get(), 5, leaseMs);
    if (!step(claim, error)) return false;
    // One changed row means the insert or the update went through. 0 means an answer already
    // exists, or another claimant holds a lease that has not expired. The value is read before
    // commit, while it still belongs to this statement.
    const bool taken = sqlite3_changes(m_connection.get()) == 1;
    if (!claiming.commit()) return fail(error);
    // claimed is set only after a successful commit, so a failed commit never reports a claim.
    claimed = taken;
    return true;
}

// Deletes only this claimant's claim, so another uploader's lease is left alone. Deleting nothing
// still counts as success.
bool SqliteEngine::releaseClaim(std::int64_t id, const std::string& server,
                                const std::string& claimant, std::string& error) {
    if (!prepareOutbox(error)) return false;
    SqliteStatement release;
    if (!release.prepare(m_connection.get(),
                         "DELETE FROM upload_claim WHERE server = ?1 AND reception_id = ?2 AND"
                         " claimed_by = ?3"))
        return fail(error);
    bindText(release.get(), 1, server);
    sqlite3_bind_int64(release.get(), 2, id);
    bindText(release.get(), 3, claimant);
    return step(release, error);
}

// The answer and the removal of the claim happen in one transaction. Whoever held the claim, it
// goes, so a reception is never left both answered and leased.
bool SqliteEngine::recordAnswer(std::int64_t id, const std::string& server, std::int64_t answeredMs,
                                int httpStatus, const std::string& reason, std::string& error) {
    if (!prepareOutbox(error)) return false;
    SqliteTransaction answering(m_connection);
    if (!answering.began()) return fail(error);
    SqliteStatement insert, release;
    // OR IGNORE: if the table's constraints reject the row, the earlier answer stays in place.
    if (!insert.prepare(m_connection.get(),
                        "INSERT OR IGNORE INTO upload_answer (server, reception_id, answered_ms,"
                        " status, reason) VALUES (?1, ?2, ?3, ?4, ?5)") ||
        !release.prepare(m_connection.get(),
                         "DELETE FROM upload_claim WHERE server = ?1 AND reception_id = ?2"))
        return fail(error);
    bindText(insert.get(), 1, server);
    sqlite3_bind_int64(insert.get(), 2, id);
    sqlite3_bind_int64(insert.get(), 3, answeredMs);
    sqlite3_bind_int(insert.get(), 4, httpStatus);
    // An empty reason is stored as NULL rather than as an empty text.
    if (reason.empty())
        sqlite3_bind_null(insert.get(), 5);
    else
        bindText(insert.get(), 5, reason);
    bindText(release.get(), 1, server);
    sqlite3_bind_int64(release.get(), 2, id);
    if (!step(insert, error) || !step(release, error)) return false; // rolled back
    return answering.commit() || fail(error);
}

// Gives the station to every reception recorded without one. Until then such rows are invisible to
// unsentReceptions, which matches on station.
bool SqliteEngine::adoptReceptions(const std::string& station, std::int64_t& adopted,
                                   std::string& error) {
    adopted = 0;
    if (!prepareOutbox(error)) return false;
    SqliteStatement adopt;
    if (!adopt.prepare(m_connection.get(),
                       "UPDATE own_reception SET station = ?1 WHERE station IS NULL"))
        return fail(error);
    bindText(adopt.get(), 1, station);
    if (!step(adopt, error)) return false;
    adopted = sqlite3_changes(m_connection.get());
    return true;
}

// Forgets this server's answers outside 200 to 299, but only for this station's receptions, so
// they show up again in unsentReceptions. Example: a 503 answer is deleted; a 201 is kept.
bool SqliteEngine::requeueRefused(const std::string& server, const std::string& station,
                                  std::int64_t& requeued, std::string& error) {
    requeued = 0;
    if (!prepareOutbox(error)) return false;
    SqliteStatement forget;
    if (!forget.prepare(m_connection.get(),
                        "DELETE FROM upload_answer WHERE server = ?1 AND status NOT BETWEEN 200"
                        " AND 299 AND reception_id IN (SELECT id FROM own_reception WHERE"
                        " station = ?2)"))
        return fail(error);
    bindText(forget.get(), 1, server);
    bindText(forget.get(), 2, station);
    if (!step(forget, error)) return false;
    requeued = sqlite3_changes(m_connection.get());
    return true;
}

bool SqliteEngine::listOutbox(OutboxListing& out, std::string& error) {
    out = {};
    OutboxLayout layout;
    if (!outboxLayout(layout, error)) return false;
    // An older layout is still listed, using queries chosen for that layout.
    if (layout == OutboxLayout::none) return true;
    SqliteStatement stations, answers, refusals;
    if (!stations.prepare(m_connection.get(), outboxStationsSql(layout).c_str()) ||
        !answers.prepare(m_connection.get(), outboxAnswersSql(layout).c_str()) ||
        !refusals.prepare(m_connection.get(), outboxRefusalsSql(layout).c_str()))
        return fail(error);
    int rc;
    // The three statements are drained one after another; the first failing step ends the call.
    while ((rc = sqlite3_step(stations.get())) == SQLITE_ROW)
        out.stations.push_back(
            {columnText(stations.get(), 0), sqlite3_column_int64(stations.get(), 1)});
    if (rc != SQLITE_DONE) return fail(error);
    while ((rc = sqlite3_step(answers.get())) == SQLITE_ROW)
        out.answers.push_back({columnText(answers.get(), 0), columnText(answers.get(), 1),
                               sqlite3_column_int64(answers.get(), 2),
                               sqlite3_column_int64(answers.get(), 3)});
    if (rc != SQLITE_DONE) return fail(error);
    while ((rc = sqlite3_step(refusals.get())) == SQLITE_ROW)
        out.refusals.push_back({columnText(refusals.get(), 0), columnText(refusals.get(), 1),
                                sqlite3_column_int(refusals.get(), 2),
                                columnText(refusals.get(), 3),
                                sqlite3_column_int64(refusals.get(), 4)});
    if (rc != SQLITE_DONE) return fail(error);
    return true;
}

// Lists every server that has at least one recorded answer, whether it was accepted or refused.
bool SqliteEngine::uploadServers(std::vector<std::string>& out, std::string& error) {
    out.clear();
    OutboxLayout layout;
    if (!outboxLayout(layout, error)) return false;
    if (layout == OutboxLayout::none) return true;
    SqliteStatement read;
    if (!read.prepare(m_connection.get(), "SELECT DISTINCT server FROM upload_answer"))
        return fail(error);
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW)
        out.push_back(columnText(read.get(), 0));
    if (rc != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    return true;
}

bool SqliteEngine::renameUploadServer(const std::string& from, const std::string& to,
                                      std::string& error) {
    if (!prepareOutbox(error)) return false;
    SqliteTransaction renaming(m_connection);
    if (!renaming.began()) return fail(error);
    SqliteStatement copy, remove;
    // Copies first and then deletes the old name, all in one transaction. If the new name already
    // has an answer for a reception and the table's constraints reject the copy, the new name's
    // answer is kept, and the old one is removed either way.
    if (!copy.prepare(m_connection.get(),
                      "INSERT OR IGNORE INTO upload_answer (server, reception_id, answered_ms,"
                      " status, reason) SELECT ?2, reception_id, answered_ms, status, reason FROM"
                      " upload_answer WHERE server = ?1") ||
        !remove.prepare(m_connection.get(), "DELETE FROM upload_answer WHERE server = ?1"))
        return fail(error);
    bindText(copy.get(), 1, from);
    bindText(copy.get(), 2, to);
    bindText(remove.get(), 1, from);
    if (!step(copy, error) || !step(remove, error)) return false; // rolled back as renaming goes
    return renaming.commit() || fail(error);
}

} // namespace tq3
