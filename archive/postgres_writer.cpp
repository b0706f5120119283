#include "archive/postgres_engine.h"

#include "archive/postgres_batch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tq3 {

namespace {
constexpr int kRetries = 5; // a transaction the server aborted for a conflict is run again
// Frames of a batch that go as prepared statements (a live station's): staging a batch costs
// more round trips than it saves below this.
constexpr int kPipelinedAtMost = 256;

// Text as a layout of the first version (text columns) takes it: valid UTF-8 stays as it is;
// otherwise each byte is read as Latin-1 and a NUL becomes U+FFFD, so a hostile time text
// never fails a batch. Archives made now keep texts as bytes, exactly.
std::string serverText(const std::string& text) {
    bool valid = true;
    for (std::size_t i = 0; i < text.size() && valid;) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c == 0           ? 0
                                   : c < 0x80       ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        i += length;
    }
    if (valid) return text;
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) {
            out += "\xEF\xBF\xBD";
        } else if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string noInstantSql() { // the bigint literal of "no instant"
    return "'" + std::to_string(kNoInstant) + "'::bigint";
}

// A batch's place in the writers' queue: the change mark's table locked against other writers
// (readers go on), held to the end of the transaction, then the mark moved. The batch's
// prepared statements run on their plans made once (servers from version 12 on): planning
// the wide summary merge anew for each batch would cost more than running it, while every
// other writer waits. Gives the mark as moved.
const char* queueForWritesSql(PGconn* db) {
    return PQserverVersion(db) >= 120000
               ? "LOCK TABLE archive_info IN EXCLUSIVE MODE; SET LOCAL plan_cache_mode ="
                 " force_generic_plan; UPDATE archive_info SET change_mark = change_mark + 1"
                 " RETURNING change_mark"
               : "LOCK TABLE archive_info IN EXCLUSIVE MODE; UPDATE archive_info SET change_mark"
                 " = change_mark + 1 RETURNING change_mark";
}

// The staging tables of a connection, emptied at each commit: a batch's transmissions by
// their bytes, and its receptions.
std::string stagingTablesSql(std::string_view textType) {
    const std::string text(textType);
    return "CREATE TEMP TABLE IF NOT EXISTS stage_frame (k integer, ax25 bytea) ON COMMIT DELETE"
           " ROWS; CREATE TEMP TABLE IF NOT EXISTS stage_reception (k integer, pos integer,"
           " source " +
           text + ", instant_ms bigint, rx_text " + text + ") ON COMMIT DELETE ROWS";
}

// The staged transmissions new to the archive, by their staging number. Writers queue on the
// change mark: they stay new until the commit. Each is looked up by the frame bytes' index:
// the limited lateral join keeps the planner from hashing the whole frame table for every
// batch, which grows an import with the square of the archive.
constexpr const char* kNewTransmissionsSql =
    "SELECT s.k FROM stage_frame s LEFT JOIN LATERAL (SELECT x.id FROM frame x WHERE x.ax25 ="
    " s.ax25 LIMIT 1) x ON true WHERE x.id IS NULL";

// A block of $1 ids for new transmissions, by its last: one step of the sequence instead of
// one per frame (which logged each). Writers draw ids only in their queue, so no other writer
// draws between the two; an id drawn there by hand fails the batch by the frame key, it never
// doubles a row.
constexpr const char* kNewIdsSql =
    "SELECT setval(pg_get_serial_sequence('frame', 'id'), nextval(pg_get_serial_sequence('frame',"
    " 'id')) + $1::bigint - 1)";

std::string copyValuesSql(int frameType) {
    return "COPY " + std::string(valueTableName(frameType)) + " (id, instant_ms, receptions" +
           valueColumns(frameType, "") + ") FROM STDIN (FORMAT binary)";
}

// The batch's receptions of transmissions archived before: those new to the archive are added,
// counted, and the earliest (the first of equals) becomes the kept one when earlier; returns
// the transmissions whose kept reception moved, with their old and new instants.
std::string mergeRepeatsSql() {
    const std::string none = noInstantSql();
    const std::string earlier = "(g.instant_ms <> " + none + " AND (o.instant_ms = " + none +
                                " OR g.instant_ms < o.instant_ms))";
    std::string sql =
        "WITH c AS (SELECT x.id, r.pos, r.source, r.instant_ms, r.rx_text FROM stage_reception r"
        " JOIN stage_frame s ON s.k = r.k CROSS JOIN LATERAL (SELECT x.id FROM frame x WHERE"
        " x.ax25 = s.ax25 LIMIT 1) x LEFT JOIN LATERAL (SELECT 1 AS kept FROM reception e WHERE"
        " e.frame_id = x.id AND e.source = r.source AND e.instant_ms = r.instant_ms LIMIT 1) e"
        " ON true WHERE e.kept IS NULL),"
        " i AS (INSERT INTO reception (frame_id, source, instant_ms, rx_text)"
        " SELECT id, source, instant_ms, rx_text FROM c ORDER BY pos),"
        " g AS (SELECT DISTINCT ON (id) id, count(*) OVER (PARTITION BY id) AS n, instant_ms,"
        " rx_text, source FROM c ORDER BY id, instant_ms = " +
        none +
        ", instant_ms, pos),"
        " u AS (UPDATE frame f SET receptions = o.receptions + g.n, instant_ms = CASE WHEN " +
        earlier + " THEN g.instant_ms ELSE o.instant_ms END, rx_text = CASE WHEN " + earlier +
        " THEN g.rx_text ELSE o.rx_text END, source = CASE WHEN " + earlier +
        " THEN g.source ELSE o.source END FROM g, frame o WHERE f.id = g.id AND o.id = g.id"
        " RETURNING f.id, f.frame_type, o.instant_ms AS was, f.instant_ms, f.receptions)";
    for (int type = 1; type <= 2; ++type)
        sql += ", t" + std::to_string(type) + " AS (UPDATE " + std::string(valueTableName(type)) +
               " t SET receptions = u.receptions, instant_ms = u.instant_ms FROM u WHERE t.id ="
               " u.id)";
    return sql + " SELECT id, frame_type, was, instant_ms FROM u WHERE was <> instant_ms";
}

} // namespace

AddResult PostgresEngine::add(std::span<const ArchiveFrame> frames) {
    AddResult result;
    if (frames.empty()) return result;
    // A connection lost while idle (the server restarted) is made again once at once.
    bool reconnected = false;
    if (PQstatus(db()) != CONNECTION_OK) {
        if (!reconnect(result.error)) return lost(result.error);
        reconnected = true;
    }
    std::vector<StagedTexts> texts;
    texts.reserve(frames.size());
    for (const ArchiveFrame& frame : frames)
        texts.push_back(textsOf(frame));
    const StagedBatch batch = stageBatch(frames, texts);
    if (batch.telemetry == 0) return result;
    for (int attempt = 0; attempt < kRetries; ++attempt) {
        result = {};
        bool conflict = false;
        BatchChanges changes;
        if (tryAdd(frames, texts, batch, changes, result, conflict)) return result;
        if (PQstatus(db()) != CONNECTION_OK) {
            if (reconnected || !reconnect(result.error)) return lost(result.error);
            reconnected = true;
            continue;
        }
        if (!conflict) break;
    }
    return {0, 0, result.error};
}

// A failure of a connection that is gone: nothing of the batch was written.
AddResult PostgresEngine::lost(const std::string& error) {
    AddResult result;
    result.error = error;
    result.connectionLost = true;
    return result;
}

// The whole of a batch, in one transaction: writers queue on the change mark, so they never
// deadlock each other, and readers see a batch whole or not at all. A small batch goes as
// prepared statements, a large one through the staging tables; `changes` tells what the batch
// changed, for whatever the same transaction keeps beside the rows.
bool PostgresEngine::tryAdd(std::span<const ArchiveFrame> frames,
                            std::span<const StagedTexts> texts, const StagedBatch& batch,
                            BatchChanges& changes, AddResult& result, bool& conflict) {
    const bool staged = batch.telemetry > kPipelinedAtMost;
    if (staged && !m_stagingReady) {
        if (!m_connection.exec(stagingTablesSql(m_connection.textType()).c_str(), result.error))
            return false;
        m_stagingReady = true;
    }
    PostgresTransaction transaction(db());
    if (!transaction.began()) return fail(result.error, transaction.begin().get());
    // Writers line up on a table lock, not on the mark's row: a hundred writers waiting on a
    // row all wake at each commit and fight for it, and each held a snapshot while it waited,
    // so the versions of every bucket row the batches merged into could not be pruned and each
    // merge walked thousands of them. A table lock is granted in turn, and waiting for it
    // holds no snapshot. Writers of the previous version, who update the row at once, wait in
    // the same queue.
    PostgresResult mark(PQexec(db(), queueForWritesSql(db())));
    if (!mark.ok() || PQntuples(mark.get()) != 1) {
        conflict = mark.conflict();
        return fail(result.error, mark.get());
    }
    if (!checkKnownKeys(mark.int64(0, 0), result.error)) return false;
    // The summaries follow the rows in the same transaction: the new transmissions' values are
    // summed by the writer, per bucket (the server would read their rows again; the staging
    // path sums them as it copies them), and the buckets where instants moved are made again
    // from the rows.
    m_summaries.clear();
    const bool written = staged ? addStaged(frames, texts, batch, changes, result, conflict)
                                : addPipelined(frames, changes, result, conflict);
    if (!written) return false;
    for (const NewTransmission& added : changes.added) {
        if (staged || added.instantMs == kNoInstant) continue;
        decodeFrameValues(frames[added.index].ax25, added.frameType, m_values);
        m_summaries.addNew(added.frameType, added.instantMs, m_values);
    }
    for (const MovedInstant& move : changes.moved)
        m_summaries.addMoved(move.frameType, move.wasMs, move.nowMs);
    if (!keepSummaries(m_summaries, result, conflict)) return false;
    PostgresResult commit = transaction.commit();
    if (!commit.ok() || std::string_view(PQcmdStatus(commit.get())) != "COMMIT") {
        conflict = commit.conflict();
        if (commit.ok())
            result.error = m_connection.location() + ": the transaction was rolled back";
        return commit.ok() ? false : fail(result.error, commit.get());
    }
    keepKnownKeys(frames, changes);
    return true;
}

// Inside the batch's transaction, with the change mark it moved to: m_knownKeys stays the key
// of every archived frame while this connection is the archive's only writer since it found
// it empty. Then a frame whose key is not among them is new without a look into the archive
// (a fresh import); any other writer's batch in between, and every frame is looked up again.
bool PostgresEngine::checkKnownKeys(std::int64_t mark, std::string& error) {
    const bool alone = m_keysComplete && mark == m_markAfterOwnBatch + 1;
    m_markOfBatch = mark;
    if (alone) return true;
    forgetKnownKeys();
    if (m_keysTried) return true;
    m_keysTried = true;
    PostgresResult any(PQexec(db(), "SELECT 1 FROM frame LIMIT 1"));
    if (!any.ok()) return fail(error, any.get());
    m_keysComplete = PQntuples(any.get()) == 0;
    m_bucketsComplete = m_keysComplete; // buckets are made from frames only
    return true;
}

void PostgresEngine::forgetKnownKeys() {
    m_keysComplete = false;
    m_knownKeys.clear();
    m_bucketsComplete = false;
    m_knownBuckets.clear();
}

// After a batch's commit: the keys of its new transmissions join the known ones.
void PostgresEngine::keepKnownKeys(std::span<const ArchiveFrame> frames,
                                   const BatchChanges& changes) {
    m_markAfterOwnBatch = m_markOfBatch;
    if (!m_keysComplete) return;
    if (m_knownKeys.size() + changes.added.size() > m_maxKnownKeys) return forgetKnownKeys();
    for (const NewTransmission& added : changes.added)
        m_knownKeys.insert(frameKey(frames[added.index].ax25));
    if (!m_bucketsComplete) return;
    // The buckets the batch wrote, and those made again from the rows where instants moved.
    std::vector<std::int64_t> made;
    for (const auto& entry : m_summaries.buckets())
        made.push_back(bucketKey(entry.first));
    for (int type = 1; type <= 2; ++type) {
        for (std::size_t level = 0; level < kSummaryResolutions.size(); ++level) {
            const std::int64_t width = kSummaryResolutions[level];
            for (const SummaryBatch::Span& span :
                 m_summaries.movedSpans(type, static_cast<int>(level)))
                for (std::int64_t start = span.fromMs - ((span.fromMs % width) + width) % width;
                     start < span.toMs && made.size() <= m_maxKnownKeys; start += width)
                    made.push_back(bucketKey({type, static_cast<int>(level), start}));
        }
    }
    if (m_knownBuckets.size() + made.size() > m_maxKnownKeys) {
        m_bucketsComplete = false;
        m_knownBuckets.clear();
        return;
    }
    for (const std::int64_t key : made)
        m_knownBuckets.insert(key);
}

// Adds a batch through the staging tables: its new transmissions are copied straight to the
// archive's tables, its receptions of archived ones merged with one statement.
bool PostgresEngine::addStaged(std::span<const ArchiveFrame> frames,
                               std::span<const StagedTexts> texts, const StagedBatch& batch,
                               BatchChanges& changes, AddResult& result, bool& conflict) {
    const auto step = [&](PostgresResult& answer) {
        if (answer.ok()) return true;
        conflict = answer.conflict();
        return fail(result.error, answer.get());
    };
    // Transmissions whose key this writer has not seen are new (while it knows every key);
    // only the others are looked up in the archive.
    std::vector<char> lookUp(batch.transmissions.size(), 1), isNew(batch.transmissions.size(), 0);
    for (std::size_t k = 0; k < lookUp.size() && m_keysComplete; ++k) {
        lookUp[k] = m_knownKeys.contains(frameKey(frames[batch.transmissions[k].kept].ax25));
        isNew[k] = !lookUp[k];
    }
    if (std::count(lookUp.begin(), lookUp.end(), 1) > 0) {
        if (!stage(frames, texts, batch, lookUp, result, conflict)) return false;
        // The planner joins the staged rows by what it knows of them: without their
        // statistics it walks one table per row of the other.
        PostgresResult known(PQexec(db(), "ANALYZE stage_frame, stage_reception (k)"));
        if (!step(known)) return false;
        PostgresResult fresh(PQexec(db(), kNewTransmissionsSql));
        if (!step(fresh)) return false;
        for (int row = 0; row < PQntuples(fresh.get()); ++row)
            isNew[static_cast<std::size_t>(fresh.int64(row, 0))] = 1;
    }
    const auto added = static_cast<std::size_t>(std::count(isNew.begin(), isNew.end(), 1));
    std::vector<std::int64_t> idOf(batch.transmissions.size(), -1); // of the new ones
    if (added > 0) {
        // Ids in the order the transmissions came.
        const std::string count = std::to_string(added);
        const char* values[] = {count.c_str()};
        PostgresResult ids(PQexecParams(db(), kNewIdsSql, 1, nullptr, values, nullptr, nullptr, 0));
        if (!step(ids)) return false;
        if (PQntuples(ids.get()) != 1) return fail(result.error);
        std::int64_t next = ids.int64(0, 0) - static_cast<std::int64_t>(added) + 1;
        for (std::size_t k = 0; k < isNew.size(); ++k) {
            if (!isNew[k]) continue;
            const auto& transmission = batch.transmissions[k];
            idOf[k] = next++;
            changes.added.push_back({idOf[k], transmission.frameType,
                                     frames[transmission.kept].instantMs, transmission.kept});
        }
    }
    if (!changes.added.empty() && !addNew(frames, texts, batch, idOf, result, conflict))
        return false;
    result.added = static_cast<int>(changes.added.size());
    result.repeats = batch.telemetry - result.added;
    if (changes.added.size() == batch.transmissions.size()) return true;
    PostgresResult moved(PQexec(db(), mergeRepeatsSql().c_str()));
    if (!step(moved)) return false;
    for (int row = 0; row < PQntuples(moved.get()); ++row)
        changes.moved.push_back({moved.int64(row, 0), static_cast<int>(moved.int64(row, 1)),
                                 moved.int64(row, 2), moved.int64(row, 3)});
    return true;
}

// Copies the batch's transmissions to look up, and their receptions, to the staging tables.
bool PostgresEngine::stage(std::span<const ArchiveFrame> frames, std::span<const StagedTexts> texts,
                           const StagedBatch& batch, const std::vector<char>& lookUp,
                           AddResult& result, bool& conflict) {
    const auto failed = [&](CopyRows& rows) { return copyFailed(rows, result, conflict); };
    CopyRows transmissions;
    if (!transmissions.start(db(), "COPY stage_frame FROM STDIN (FORMAT binary)"))
        return failed(transmissions);
    for (std::size_t k = 0; k < batch.transmissions.size(); ++k) {
        if (!lookUp[k]) continue;
        const ArchiveFrame& frame = frames[batch.transmissions[k].kept];
        transmissions.row(2);
        transmissions.int32(static_cast<std::int32_t>(k));
        transmissions.bytes({reinterpret_cast<const char*>(frame.ax25.data()), frame.ax25.size()});
    }
    if (!transmissions.finish()) return failed(transmissions);
    CopyRows receptions;
    if (!receptions.start(db(), "COPY stage_reception FROM STDIN (FORMAT binary)"))
        return failed(receptions);
    for (const auto& reception : batch.receptions) {
        if (!lookUp[static_cast<std::size_t>(reception.transmission)]) continue;
        const ArchiveFrame& frame = frames[reception.index];
        receptions.row(5);
        receptions.int32(reception.transmission);
        receptions.int32(static_cast<std::int32_t>(reception.index));
        receptions.bytes(texts[reception.index].source);
        receptions.int64(frame.instantMs);
        receptions.bytes(texts[reception.index].rxText);
    }
    return receptions.finish() || failed(receptions);
}

// Copies the batch's new transmissions straight to the archive's tables: each frame with its
// kept reception and receptions count, its values, and every reception of it.
bool PostgresEngine::addNew(std::span<const ArchiveFrame> frames,
                            std::span<const StagedTexts> texts, const StagedBatch& batch,
                            const std::vector<std::int64_t>& idOf, AddResult& result,
                            bool& conflict) {
    const auto failed = [&](CopyRows& rows) { return copyFailed(rows, result, conflict); };
    const auto copy = [&](const std::string& sql, const auto& write) {
        CopyRows rows;
        if (!rows.start(db(), sql.c_str())) return failed(rows);
        for (std::size_t k = 0; k < batch.transmissions.size(); ++k)
            if (idOf[k] >= 0) write(rows, k, batch.transmissions[k]);
        return rows.finish() || failed(rows);
    };
    const bool framesAdded =
        copy("COPY frame (id, frame_type, instant_ms, receptions, rx_text, source, ax25) FROM STDIN"
             " (FORMAT binary)",
             [&](CopyRows& rows, std::size_t k, const StagedBatch::Transmission& transmission) {
                 const ArchiveFrame& frame = frames[transmission.kept];
                 rows.row(7);
                 rows.int64(idOf[k]);
                 rows.int32(transmission.frameType);
                 rows.int64(frame.instantMs);
                 rows.int32(transmission.receptions);
                 rows.bytes(texts[transmission.kept].rxText);
                 rows.bytes(texts[transmission.kept].source);
                 rows.bytes({reinterpret_cast<const char*>(frame.ax25.data()), frame.ax25.size()});
             });
    if (!framesAdded) return false;
    for (int type = 1; type <= 2; ++type) {
        const int first = firstChannelOfType(type), end = endChannelOfType(type);
        bool any = false;
        for (std::size_t k = 0; k < batch.transmissions.size() && !any; ++k)
            any = idOf[k] >= 0 && batch.transmissions[k].frameType == type;
        if (!any) continue; // a live batch is often of one type
        const bool valuesAdded =
            copy(copyValuesSql(type),
                 [&](CopyRows& rows, std::size_t k, const StagedBatch::Transmission& transmission) {
                     if (transmission.frameType != type) return;
                     const ArchiveFrame& frame = frames[transmission.kept];
                     decodeFrameValues(frame.ax25, type, m_values);
                     if (frame.instantMs != kNoInstant)
                         m_summaries.addNew(type, frame.instantMs, m_values);
                     rows.row(3 + end - first);
                     rows.int64(idOf[k]);
                     rows.int64(frame.instantMs);
                     rows.int32(transmission.receptions);
                     for (int channel = first; channel < end; ++channel)
                         rows.float8(m_values[static_cast<std::size_t>(channel)]);
                 });
        if (!valuesAdded) return false;
    }
    CopyRows receptions;
    if (!receptions.start(db(), "COPY reception (frame_id, source, instant_ms, rx_text) FROM"
                                " STDIN (FORMAT binary)"))
        return failed(receptions);
    for (const auto& reception : batch.receptions) {
        const std::int64_t id = idOf[static_cast<std::size_t>(reception.transmission)];
        if (id < 0) continue;
        receptions.row(4);
        receptions.int64(id);
        receptions.bytes(texts[reception.index].source);
        receptions.int64(frames[reception.index].instantMs);
        receptions.bytes(texts[reception.index].rxText);
    }
    return receptions.finish() || failed(receptions);
}

bool PostgresEngine::copyFailed(CopyRows& rows, AddResult& result, bool& conflict) const {
    const PostgresResult failure = rows.takeFailure();
    conflict = failure.conflict();
    return fail(result.error, failure.get());
}

StagedTexts PostgresEngine::textsOf(const ArchiveFrame& frame) const {
    if (m_connection.textType() == "bytea") return {frame.rxText, frame.source};
    return {serverText(frame.rxText), serverText(frame.source)};
}

} // namespace tq3
