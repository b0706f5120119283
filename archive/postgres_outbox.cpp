/*
 * Keeps an outbox of a station's own receptions and tracks, per upload server, which have an
 * answer and which are claimed by an uploader. addOwnReceptions records frames; unsentReceptions
 * and countUnsentReceptions page through one station's receptions that have no answer from a
 * server. claimReception leases one reception to a claimant and recordAnswer stores the server's
 * reply and drops the claim, both ordered by a lock on the reception's row. Every method that
 * writes first calls prepareOutbox, which makes or upgrades the tables once per engine under an
 * advisory lock. Readers call outboxLayout, which only looks at what exists.
 */
#include "archive/postgres_engine.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tq3 {

namespace {
// The server's clock in UTC ms: claims of uploaders on several computers are judged by one.
constexpr const char* kServerNowMs = "(extract(epoch FROM clock_timestamp()) * 1000)::bigint";

// A number of a binary result.
std::int64_t numberAt(const PostgresResult& rows, int row, int column) {
    // The column was fetched in binary, so its value is big-endian bytes, turned into a number
    // over its own byte count.
    const auto value = rows.bytes(row, column);
    return bigEndian(value.data(), static_cast<int>(value.size()));
}
} // namespace

bool PostgresEngine::addOwnReceptions(std::span<const ArchiveFrame> frames,
                                      const std::string& station, std::string& error,
                                      std::int64_t* recorded) {
    // recorded is optional; zeroing it first means an empty batch or a failure reports no rows.
    if (recorded) *recorded = 0;
    if (frames.empty()) return true;
    std::int64_t added = 0;
    // prepareOutbox runs before the insert so the tables and the station column exist.
    if (!usable(error) || !prepareOutbox(error)) return false;
    // One transaction per batch: a failing insert returns before the commit, so a batch goes in
    // whole or not at all.
    PostgresTransaction batch(db());
    if (!batch.began()) return fail(error, batch.begin().get());
    for (const ArchiveFrame& frame : frames) {
        if (frame.instantMs == kNoInstant) continue; // no time to post it under
        const std::string instant = std::to_string(frame.instantMs);
        // The instant goes as decimal text (length 0, format 0); the four others go in binary with
        // explicit lengths and are cast to bytea, so the ax25 bytes pass unchanged.
        const char* values[] = {instant.c_str(), frame.rxText.data(), frame.source.data(),
                                reinterpret_cast<const char*>(frame.ax25.data()), station.data()};
        const int lengths[] = {
            0, static_cast<int>(frame.rxText.size()), static_cast<int>(frame.source.size()),
            static_cast<int>(frame.ax25.size()), static_cast<int>(station.size())};
        const int formats[] = {0, 1, 1, 1, 1};
        PostgresResult inserted(PQexecParams(
            db(),
            "INSERT INTO own_reception (instant_ms, rx_text, source, ax25, station) VALUES"
            " ($1::bigint, $2::bytea, $3::bytea, $4::bytea, $5::bytea) ON CONFLICT DO NOTHING",
            5, nullptr, values, lengths, formats, 0));
        if (!inserted.ok()) return fail(error, inserted.get()); // rolled back as batch goes
        added += std::atoll(PQcmdTuples(inserted.get()));       // 0 for one recorded before
    }
    PostgresResult commit = batch.commit();
    if (!commit.ok()) return fail(error, commit.get());
    // Example: three frames, one without an instant and one recorded before, give recorded = 1.
    if (recorded) *recorded = added;
    return true;
}

bool PostgresEngine::unsentReceptions(const std::string& server, const std::string& station,
                                      std::int64_t afterId, std::size_t limit,
                                      std::vector<OwnReception>& out, std::string& error) {
    out.clear();
    if (!usable(error)) return false;
    OutboxLayout layout;
    // outboxLayout never creates tables, so on a database no writer has prepared this returns an
    // empty list.
    if (!outboxLayout(layout, error)) return false;
    // Nothing recorded, or only by older programs (no station's): nothing to send.
    if (layout != OutboxLayout::current) return true;
    // afterId works as a cursor: passing the last id of one page gives the next page, at most
    // limit rows in id order.
    const std::string after = std::to_string(afterId), most = std::to_string(limit);
    const char* values[] = {after.c_str(), server.data(), most.c_str(), station.data()};
    const int lengths[] = {0, static_cast<int>(server.size()), 0, static_cast<int>(station.size())};
    const int formats[] = {0, 1, 0, 1};
    // A reception is unsent for a server while it has no upload_answer row for that server; claims
    // are not looked at, so claimed receptions are still listed. The last argument asks for binary
    // results, read by bytes and numberAt.
    PostgresResult rows(PQexecParams(
        db(),
        "SELECT o.id, o.ax25, o.rx_text, o.instant_ms FROM own_reception o"
        " WHERE o.station = $4::bytea AND o.id > $1::bigint AND NOT EXISTS (SELECT 1 FROM"
        " upload_answer a WHERE a.server = $2::bytea AND a.reception_id = o.id)"
        " ORDER BY o.id LIMIT $3::bigint",
        4, nullptr, values, lengths, formats, 1));
    if (!rows.ok()) return fail(error, rows.get());
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        OwnReception reception;
        // Column 1 is the ax25 bytes and column 2 the reception text, both copied as raw bytes.
        const auto bytes = rows.bytes(row, 1);
        reception.id = numberAt(rows, row, 0);
        reception.ax25.assign(bytes.begin(), bytes.end());
        reception.rxText.assign(rows.bytes(row, 2));
        reception.instantMs = numberAt(rows, row, 3);
        out.push_back(std::move(reception));
    }
    return true;
}

bool PostgresEngine::countUnsentReceptions(const std::string& server, const std::string& station,
                                           std::int64_t afterId, std::int64_t& count,
                                           std::string& error) {
    // Zeroed first, so a layout without station's receptions reports 0.
    count = 0;
    if (!usable(error)) return false;
    OutboxLayout layout;
    if (!outboxLayout(layout, error)) return false;
    if (layout != OutboxLayout::current) return true; // no station's receptions: none to send
    const std::string after = std::to_string(afterId);
    const char* values[] = {after.c_str(), server.data(), station.data()};
    const int lengths[] = {0, static_cast<int>(server.size()), static_cast<int>(station.size())};
    const int formats[] = {0, 1, 1};
    // The same filter as unsentReceptions without the limit, so it counts every row that paging
    // from afterId would return. Results come as text, so the count is parsed with atoll.
    PostgresResult rows(PQexecParams(
        db(),
        "SELECT count(*) FROM own_reception o WHERE o.station = $3::bytea AND o.id > $1::bigint"
        " AND NOT EXISTS (SELECT 1 FROM upload_answer a WHERE a.server = $2::bytea AND"
        " a.reception_id = o.id)",
        3, nullptr, values, lengths, formats, 0));
    // count(*) yields one row; any other shape is treated as a failure.
    if (!rows.ok() || PQntuples(rows.get()) != 1) return fail(error, rows.get());
    count = std::atoll(rows.text(0, 0).c_str());
    return true;
}

bool PostgresEngine::claimReception(std::int64_t id, const std::string& server,
                                    const std::string& claimant, std::int64_t leaseMs,
                                    bool& claimed, std::string& error) {
    // claimed stays false on every failure and whenever the row is skipped.
    claimed = false;
    if (!usable(error) || !prepareOutbox(error)) return false;
    const std::string number = std::to_string(id), lease = std::to_string(leaseMs);
    const char* values[] = {server.data(), number.c_str(), claimant.data(), lease.c_str()};
    const int lengths[] = {static_cast<int>(server.size()), 0, static_cast<int>(claimant.size()),
                           0};
    const int formats[] = {1, 0, 1, 0};
    // The reception's row is locked first, and skipped when another uploader holds it (it
    // claims it, or records its answer): the claim's statement then reads what was committed
    // before, so an answer recorded meanwhile is seen. Of two uploaders inserting the same
    // claim, the second waits for the first and then finds its claim alive.
    PostgresTransaction claiming(db());
    if (!claiming.began()) return fail(error, claiming.begin().get());
    const char* idValue[] = {number.c_str()};
    PostgresResult locked(PQexecParams(db(),
                                       "SELECT id FROM own_reception WHERE id = $1::bigint"
                                       " FOR UPDATE SKIP LOCKED",
                                       1, nullptr, idValue, nullptr, nullptr, 0));
    if (!locked.ok()) return fail(error, locked.get());
    // No row: no reception has this id, or another transaction holds its lock. The empty
    // transaction is committed and claimed stays false.
    if (PQntuples(locked.get()) == 0) {
        PostgresResult commit = claiming.commit();
        return commit.ok() || fail(error, commit.get());
    }
    // The SELECT yields no row once this server has an answer, so nothing is written. On a
    // conflict with an existing claim the update applies only when the claimant already holds it
    // (renewing the lease) or its claimed_until has passed on the server's clock. Example: lease
    // 30000 at server time 1000000 gives claimed_until 1030000, and another claimant can take it
    // over only from 1030000 on.
    const std::string sql =
        std::string("INSERT INTO upload_claim (server, reception_id, claimed_by, claimed_until)"
                    " SELECT $1::bytea, $2::bigint, $3::bytea, ") +
        kServerNowMs +
        " + $4::bigint WHERE NOT EXISTS (SELECT 1 FROM upload_answer WHERE server = $1::bytea"
        " AND reception_id = $2::bigint) ON CONFLICT (server, reception_id) DO UPDATE SET"
        " claimed_by = excluded.claimed_by, claimed_until = excluded.claimed_until WHERE"
        " upload_claim.claimed_by = excluded.claimed_by OR upload_claim.claimed_until <= " +
        kServerNowMs;
    PostgresResult inserted(
        PQexecParams(db(), sql.c_str(), 4, nullptr, values, lengths, formats, 0));
    if (!inserted.ok()) return fail(error, inserted.get());
    // One affected row means the claim was inserted, renewed or taken over; zero means an answer
    // exists or another claimant's lease is still running.
    const bool taken = std::atoll(PQcmdTuples(inserted.get())) == 1;
    PostgresResult commit = claiming.commit();
    if (!commit.ok()) return fail(error, commit.get());
    // Set only after the commit succeeds, so a caller is never told of a claim that did not
    // commit.
    claimed = taken;
    return true;
}

bool PostgresEngine::releaseClaim(std::int64_t id, const std::string& server,
                                  const std::string& claimant, std::string& error) {
    if (!usable(error) || !prepareOutbox(error)) return false;
    const std::string number = std::to_string(id);
    const char* values[] = {server.data(), number.c_str(), claimant.data()};
    const int lengths[] = {static_cast<int>(server.size()), 0, static_cast<int>(claimant.size())};
    const int formats[] = {1, 0, 1};
    // Only the caller's own claim is deleted; one taken over by another claimant after the lease
    // ran out stays. Finding nothing to delete still counts as success.
    PostgresResult removed(PQexecParams(db(),
                                        "DELETE FROM upload_claim WHERE server = $1::bytea AND"
                                        " reception_id = $2::bigint AND claimed_by = $3::bytea",
                                        3, nullptr, values, lengths, formats, 0));
    return removed.ok() || fail(error, removed.get());
}

bool PostgresEngine::recordAnswer(std::int64_t id, const std::string& server,
                                  std::int64_t answeredMs, int httpStatus,
                                  const std::string& reason, std::string& error) {
    if (!usable(error) || !prepareOutbox(error)) return false;
    const std::string number = std::to_string(id), at = std::to_string(answeredMs),
                      status = std::to_string(httpStatus);
    // An empty reason goes as NULL, so the column holds NULL rather than zero bytes.
    const char* values[] = {server.data(), number.c_str(), at.c_str(), status.c_str(),
                            reason.empty() ? nullptr : reason.data()};
    const int lengths[] = {static_cast<int>(server.size()), 0, 0, 0,
                           static_cast<int>(reason.size())};
    const int formats[] = {1, 0, 0, 0, 1};
    PostgresTransaction answering(db());
    if (!answering.began()) return fail(error, answering.begin().get());
    // The reception's row is held while the answer goes in: a claim waits for it, or skips.
    const char* idValue[] = {number.c_str()};
    // Unlike claimReception this lock waits instead of skipping, so the answer goes in even while
    // a claim is being made.
    PostgresResult locked(PQexecParams(db(),
                                       "SELECT id FROM own_reception WHERE id = $1::bigint"
                                       " FOR UPDATE",
                                       1, nullptr, idValue, nullptr, nullptr, 0));
    if (!locked.ok()) return fail(error, locked.get());
    // The first answer for a server and reception is kept; a repeated answer changes nothing but
    // still removes the claim below.
    PostgresResult inserted(PQexecParams(
        db(),
        "INSERT INTO upload_answer (server, reception_id, answered_ms, status, reason) VALUES"
        " ($1::bytea, $2::bigint, $3::bigint, $4::integer, $5::bytea) ON CONFLICT DO NOTHING",
        5, nullptr, values, lengths, formats, 0));
    if (!inserted.ok()) return fail(error, inserted.get());
    // The claim is removed whoever holds it. Only the first two parameters (server and id) of the
    // same arrays are sent.
    PostgresResult released(PQexecParams(
        db(), "DELETE FROM upload_claim WHERE server = $1::bytea AND reception_id = $2::bigint", 2,
        nullptr, values, lengths, formats, 0));
    if (!released.ok()) return fail(error, released.get());
    // Answer and claim removal commit together, so no reception is left both answered and claimed.
    PostgresResult commit = answering.commit();
    return commit.ok() || fail(error, commit.get());
}

bool PostgresEngine::adoptReceptions(const std::string& station, std::int64_t& adopted,
                                     std::string& error) {
    adopted = 0;
    if (!usable(error) || !prepareOutbox(error)) return false;
    const char* values[] = {station.data()};
    const int lengths[] = {static_cast<int>(station.size())};
    const int formats[] = {1};
    // Every reception whose station is NULL is given this station, which brings it into this
    // station's unsent lists; adopted is the number of rows changed.
    PostgresResult updated(
        PQexecParams(db(), "UPDATE own_reception SET station = $1::bytea WHERE station IS NULL", 1,
                     nullptr, values, lengths, formats, 0));
    if (!updated.ok()) return fail(error, updated.get());
    adopted = std::atoll(PQcmdTuples(updated.get()));
    return true;
}

bool PostgresEngine::requeueRefused(const std::string& server, const std::string& station,
                                    std::int64_t& requeued, std::string& error) {
    requeued = 0;
    if (!usable(error) || !prepareOutbox(error)) return false;
    const char* values[] = {server.data(), station.data()};
    const int lengths[] = {static_cast<int>(server.size()), static_cast<int>(station.size())};
    const int formats[] = {1, 1};
    // Deleting a non-2xx answer makes its reception unsent again for this server, and only this
    // station's receptions are touched. Example: answers with 200, 404 and 503 give requeued = 2.
    PostgresResult removed(PQexecParams(
        db(),
        "DELETE FROM upload_answer WHERE server = $1::bytea AND status NOT BETWEEN 200 AND 299"
        " AND reception_id IN (SELECT id FROM own_reception WHERE station = $2::bytea)",
        2, nullptr, values, lengths, formats, 0));
    if (!removed.ok()) return fail(error, removed.get());
    requeued = std::atoll(PQcmdTuples(removed.get()));
    return true;
}

bool PostgresEngine::listOutbox(OutboxListing& out, std::string& error) {
    out = {};
    if (!usable(error)) return false;
    OutboxLayout layout;
    if (!outboxLayout(layout, error)) return false;
    // An older layout is still listed: each SQL builder is given the layout.
    if (layout == OutboxLayout::none) return true;
    // All three queries ask for binary results, read by bytes and numberAt.
    const auto read = [&](const std::string& sql) {
        return PostgresResult(
            PQexecParams(db(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
    };
    const PostgresResult stations = read(outboxStationsSql(layout));
    if (!stations.ok()) return fail(error, stations.get());
    for (int row = 0; row < PQntuples(stations.get()); ++row)
        out.stations.push_back({std::string(stations.bytes(row, 0)), numberAt(stations, row, 1)});
    const PostgresResult answers = read(outboxAnswersSql(layout));
    if (!answers.ok()) return fail(error, answers.get());
    for (int row = 0; row < PQntuples(answers.get()); ++row)
        out.answers.push_back({std::string(answers.bytes(row, 0)),
                               std::string(answers.bytes(row, 1)), numberAt(answers, row, 2),
                               numberAt(answers, row, 3)});
    const PostgresResult refusals = read(outboxRefusalsSql(layout));
    if (!refusals.ok()) return fail(error, refusals.get());
    // The status column is read by numberAt over its own byte count and narrowed to int.
    for (int row = 0; row < PQntuples(refusals.get()); ++row)
        out.refusals.push_back({std::string(refusals.bytes(row, 0)),
                                std::string(refusals.bytes(row, 1)),
                                static_cast<int>(numberAt(refusals, row, 2)),
                                std::string(refusals.bytes(row, 3)), numberAt(refusals, row, 4)});
    return true;
}

bool PostgresEngine::uploadServers(std::vector<std::string>& out, std::string& error) {
    out.clear();
    if (!usable(error)) return false;
    OutboxLayout layout;
    if (!outboxLayout(layout, error)) return false;
    if (layout == OutboxLayout::none) return true;
    // Servers are found only through answers, so a server with claims but no answer yet is not
    // listed.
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
    // Answers are copied under the new name, then the old name's are deleted, in one transaction.
    // Where the new name already has an answer for a reception, that one is kept and the old one
    // dropped. Claims stay under the old name.
    PostgresResult copied(PQexecParams(
        db(),
        "INSERT INTO upload_answer (server, reception_id, answered_ms, status, reason)"
        " SELECT $2::bytea, reception_id, answered_ms, status, reason FROM upload_answer"
        " WHERE server = $1::bytea ON CONFLICT DO NOTHING",
        2, nullptr, values, lengths, formats, 0));
    if (!copied.ok()) return fail(error, copied.get());
    // Only $1 (the old name) is sent from the same arrays.
    PostgresResult removed(PQexecParams(db(), "DELETE FROM upload_answer WHERE server = $1::bytea",
                                        1, nullptr, values, lengths, formats, 0));
    if (!removed.ok()) return fail(error, removed.get());
    PostgresResult commit = renaming.commit();
    return commit.ok() || fail(error, commit.get());
}

// What the outbox is, read without a change: a reader never makes nor alters it. False and
// error on failure.
bool PostgresEngine::outboxLayout(OutboxLayout& layout, std::string& error) {
    // Once prepareOutbox has succeeded on this engine the tables are known to be current, so no
    // query is needed.
    layout = OutboxLayout::current;
    if (m_outboxReady) return true;
    const std::string found = m_connection.queryText(
        "SELECT count(*) FROM information_schema.tables WHERE table_schema = $1 AND"
        " table_name IN ('own_reception', 'upload_answer', 'upload_claim')",
        {m_connection.schema().c_str()});
    // An empty answer means the query failed.
    if (found.empty()) return fail(error);
    // The claims come in the same step as the columns: with them the outbox is this version's.
    layout = found == "3"   ? OutboxLayout::current
             : found == "2" ? OutboxLayout::older
                            : OutboxLayout::none;
    return true;
}

// Makes the outbox's tables when missing, and adds what an older outbox lacks; stations that
// start together do it once.
bool PostgresEngine::prepareOutbox(std::string& error) {
    if (m_outboxReady) return true;
    PostgresTransaction making(db());
    if (!making.began()) return fail(error, making.begin().get());
    // The advisory lock lasts until the transaction ends, so a second station blocks here until
    // the first commits, then finds everything in place.
    if (!m_connection.exec("SELECT pg_advisory_xact_lock(7311004)", error) ||
        !m_connection.exec(outboxTablesSql(kPostgresDialect).c_str(), error))
        return false;
    // A column is added only where information_schema shows it absent, so this step works on
    // tables of any earlier layout and can run again without harm.
    for (const OutboxColumn& column : kOutboxColumns) {
        const std::string present = m_connection.queryText(
            "SELECT count(*) FROM information_schema.columns WHERE table_schema = $1 AND"
            " table_name = $2 AND column_name = $3",
            {m_connection.schema().c_str(), column.table, column.column});
        if (present.empty()) return fail(error);
        if (present == "0" &&
            !m_connection.exec(outboxColumnSql(kPostgresDialect, column).c_str(), error))
            return false;
    }
    // The claims are made after the columns in the same transaction, so a third table never
    // appears beside an outbox that lacks its columns; outboxLayout's count of three relies on
    // that.
    if (!m_connection.exec(outboxClaimsSql(kPostgresDialect).c_str(), error)) return false;
    PostgresResult commit = making.commit();
    if (!commit.ok()) return fail(error, commit.get());
    // Set only after a good commit; on any failure the flag stays false and the next writer runs
    // the whole step again.
    m_outboxReady = true;
    return true;
}

} // namespace tq3
