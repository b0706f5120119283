#include "archive/sqlite_engine.h"

#include <cmath>
#include <cstring>

namespace tq3 {

namespace {
constexpr const char* kInsertFrame =
    "INSERT OR FAIL INTO frame (id, frame_key, frame_type, instant_ms, receptions, rx_text,"
    " source, ax25) VALUES ";

// "(?, ?, ...), (...)": rows of columns parameters each.
std::string rowsOfParameters(std::size_t rows, int columns) {
    std::string row = "(";
    for (int c = 0; c < columns; ++c)
        row += c == 0 ? "?" : ", ?";
    row += ")";
    std::string out;
    for (std::size_t r = 0; r < rows; ++r)
        out += (r == 0 ? "" : ", ") + row;
    return out;
}
} // namespace

bool SqliteEngine::Statements::prepare(sqlite3* db) {
    bool ok =
        find.prepare(db, "SELECT id, frame_type, instant_ms, rx_text, source, ax25"
                         " FROM frame WHERE frame_key = ?1") &&
        insertFrame.prepare(db, std::string(kInsertFrame) + rowsOfParameters(1, 8)) &&
        insertFrames.prepare(db, std::string(kInsertFrame) + rowsOfParameters(kRowsPerInsert, 8)) &&
        nextId.prepare(db, "SELECT coalesce(max(id), 0) + 1 FROM frame") &&
        bumpFrame.prepare(db, "UPDATE frame SET receptions = receptions + 1 WHERE id = ?1") &&
        earlierFrame.prepare(db, "UPDATE frame SET receptions = receptions + 1,"
                                 " instant_ms = ?1, rx_text = ?2, source = ?3 WHERE id = ?4") &&
        reception.prepare(db, "INSERT OR IGNORE INTO reception (frame_id, source, instant_ms,"
                              " rx_text) VALUES (?1, ?2, ?3, ?4)") &&
        mark.prepare(db, "UPDATE archive_info SET change_mark = change_mark + 1") &&
        readMark.prepare(db, "SELECT change_mark FROM archive_info") &&
        anyFrame.prepare(db, "SELECT 1 FROM frame LIMIT 1");
    for (int type = 1; type <= 2 && ok; ++type) {
        const std::string table(valueTableName(type));
        PerType& s = perType[type - 1];
        const std::string insert = "INSERT OR FAIL INTO " + table + " (instant_ms, id, receptions" +
                                   valueColumns(type, "") + ") VALUES ";
        const int columns = 3 + endChannelOfType(type) - firstChannelOfType(type);
        ok = s.insert.prepare(db, insert + rowsOfParameters(1, columns)) &&
             s.insertMany.prepare(db, insert + rowsOfParameters(kRowsPerInsert, columns)) &&
             s.bump.prepare(db, "UPDATE " + table +
                                    " SET receptions = receptions + 1"
                                    " WHERE instant_ms = ?1 AND id = ?2") &&
             s.earlier.prepare(db, "UPDATE " + table +
                                       " SET receptions = receptions + 1, instant_ms = ?1"
                                       " WHERE instant_ms = ?2 AND id = ?3");
    }
    return ok;
}

AddResult SqliteEngine::add(std::span<const ArchiveFrame> frames) {
    AddResult result;
    if (frames.empty()) return result;
    if (m_writers == Writers::none) return {0, 0, m_name + ": opened for reading only"};
    if (!m_lostError.empty()) return {0, 0, m_lostError};
    if (!m_statements) {
        fail(result.error);
        return {0, 0, result.error};
    }
    SqliteTransaction batch(m_connection);
    if (!batch.began()) {
        fail(result.error);
        return {0, 0, result.error};
    }
    m_summaries.clear();
    if (!checkKnownKeys(result.error) || !readNextId(result.error)) return failed(result);
    for (const ArchiveFrame& frame : frames)
        if (!addOne(frame, result)) return failed(result);
    if (!writeQueued(result.error) || !keepSummaries(result.error) ||
        !step(m_statements->mark, result.error))
        return failed(result);
    if (!batch.commit()) {
        fail(result.error);
        return failed(result);
    }
    ++m_markAfterOwnBatch;
    return result;
}

AddResult SqliteEngine::failed(AddResult& result) {
    m_queued.clear();
    m_summaries.clear();
    m_queuedKeys.clearKeepingMemory();
    forgetKnownKeys(); // it may hold keys of the frames about to be rolled back
    // Without a journal nothing is rolled back: the file is lost.
    if (m_writers == Writers::sole) m_lostError = result.error;
    return {0, 0, result.error};
}

// Inside the batch's write transaction: m_knownKeys stays the key of every archived frame
// while this connection is the archive's only writer since it found it empty. Then a frame
// whose key is not among them is new without a look into the archive (a fresh import).
bool SqliteEngine::checkKnownKeys(std::string& error) {
    const std::int64_t mark = changeMark();
    if (mark < 0) return fail(error);
    const bool alone = m_keysComplete && mark == m_markAfterOwnBatch;
    m_markAfterOwnBatch = mark; // the batch's commit adds one
    if (alone) return true;
    forgetKnownKeys();
    if (m_keysTried) return true; // another writer came in: look every frame up
    m_keysTried = true;
    sqlite3_stmt* any = m_statements->anyFrame.reset();
    const int rc = sqlite3_step(any);
    sqlite3_reset(any);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(error);
    m_keysComplete = rc == SQLITE_DONE;
    return true;
}

void SqliteEngine::forgetKnownKeys() {
    m_keysComplete = false;
    m_knownKeys.clear();
}

bool SqliteEngine::addOne(const ArchiveFrame& frame, AddResult& result) {
    const int type = telemetryFrameType(frame.ax25);
    if (type == 0) return true; // not a telemetry frame: nothing to keep
    const std::int64_t instant = frame.instantMs;
    const std::int64_t key = frameKey(frame.ax25);
    if (m_keysComplete) {
        const std::size_t most = m_writers == Writers::sole ? kMaxKnownKeys : kMaxKnownKeysShared;
        if (m_knownKeys.size() < most && m_knownKeys.insert(key))
            return queueNew(frame, type, key, instant, result); // a key never seen: new
        // Seen before, or too many keys kept: the find below must see the queued frames,
        // whose keys are among the known ones only.
        if (!writeQueued(result.error)) return false;
        if (m_knownKeys.size() >= most) forgetKnownKeys(); // memory stays bounded
    }
    if (m_queuedKeys.contains(key) && !writeQueued(result.error)) return false;
    sqlite3_stmt* find = m_statements->find.reset();
    sqlite3_bind_int64(find, 1, key);
    int rc;
    while ((rc = sqlite3_step(find)) == SQLITE_ROW) {
        const void* bytes = sqlite3_column_blob(find, 5);
        if (static_cast<std::size_t>(sqlite3_column_bytes(find, 5)) != frame.ax25.size() ||
            std::memcmp(bytes, frame.ax25.data(), frame.ax25.size()) != 0)
            continue; // another frame with the same key
        const bool ok = addRepeat(frame, instant, result);
        sqlite3_reset(find);
        return ok;
    }
    sqlite3_reset(find);
    if (rc != SQLITE_DONE) return fail(result.error);
    return queueNew(frame, type, key, instant, result);
}

// Another reception of the archived frame the find statement stands on: counted once per
// source and instant, whatever its time text; the earliest reception is the frame's.
bool SqliteEngine::addRepeat(const ArchiveFrame& frame, std::int64_t instant, AddResult& result) {
    sqlite3_stmt* find = m_statements->find.get();
    const std::int64_t id = sqlite3_column_int64(find, 0);
    const int storedType = sqlite3_column_int(find, 1);
    const std::int64_t kept = sqlite3_column_int64(find, 2);
    const std::string keptText = columnText(find, 3), keptSource = columnText(find, 4);
    ++result.repeats;
    if (kept == instant && keptSource == frame.source) return true;
    if (!addReception(id, frame.source, instant, frame.rxText, result.error)) return false;
    if (sqlite3_changes(m_connection.get()) == 0) return true; // this reception is archived already
    Statements::PerType& s = m_statements->perType[storedType - 1];
    if (!isEarlierReception(instant, kept)) {
        sqlite3_bind_int64(m_statements->bumpFrame.reset(), 1, id);
        sqlite3_stmt* v = s.bump.reset();
        sqlite3_bind_int64(v, 1, kept);
        sqlite3_bind_int64(v, 2, id);
        return step(m_statements->bumpFrame, result.error) && step(s.bump, result.error);
    }
    // The frame's first reception becomes one of the others.
    if (!addReception(id, keptSource, kept, keptText, result.error)) return false;
    sqlite3_stmt* e = m_statements->earlierFrame.reset();
    sqlite3_bind_int64(e, 1, instant);
    bindText(e, 2, frame.rxText);
    bindText(e, 3, frame.source);
    sqlite3_bind_int64(e, 4, id);
    sqlite3_stmt* v = s.earlier.reset();
    sqlite3_bind_int64(v, 1, instant);
    sqlite3_bind_int64(v, 2, kept);
    sqlite3_bind_int64(v, 3, id);
    if (m_writers != Writers::sole) m_summaries.addMoved(storedType, kept, instant);
    return step(m_statements->earlierFrame, result.error) && step(s.earlier, result.error);
}

// A transmission new to the archive: its frame row and its values are written with the
// following new ones, several rows a statement.
bool SqliteEngine::queueNew(const ArchiveFrame& frame, int type, std::int64_t key,
                            std::int64_t instant, AddResult& result) {
    m_queued.push_back({&frame, key, instant, m_nextFreeId++, type});
    if (!m_keysComplete) m_queuedKeys.insert(key); // else m_knownKeys has it
    ++result.added;
    return m_queued.size() < kQueuedAtMost || writeQueued(result.error);
}

bool SqliteEngine::readNextId(std::string& error) {
    sqlite3_stmt* s = m_statements->nextId.reset();
    const int rc = sqlite3_step(s);
    m_nextFreeId = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return rc == SQLITE_ROW || fail(error);
}

// Writes the queued new transmissions: frame rows, then each type's values.
bool SqliteEngine::writeQueued(std::string& error) {
    const bool ok =
        writeRows(m_statements->insertFrame, m_statements->insertFrames, 0, error) &&
        writeRows(m_statements->perType[0].insert, m_statements->perType[0].insertMany, 1, error) &&
        writeRows(m_statements->perType[1].insert, m_statements->perType[1].insertMany, 2, error);
    m_queued.clear();
    m_queuedKeys.clearKeepingMemory();
    return ok;
}

// Inserts the queued frame rows (type 0) or value rows of a type, kRowsPerInsert a
// statement, the rest one a statement.
bool SqliteEngine::writeRows(const SqliteStatement& one, const SqliteStatement& many, int type,
                             std::string& error) {
    m_rows.clear();
    for (const Queued& q : m_queued)
        if (type == 0 || q.type == type) m_rows.push_back(&q);
    std::size_t at = 0;
    for (; m_rows.size() - at >= kRowsPerInsert; at += kRowsPerInsert) {
        sqlite3_stmt* s = many.reset();
        int parameter = 1;
        for (std::size_t i = at; i < at + kRowsPerInsert; ++i)
            bindRow(s, parameter, *m_rows[i], type);
        if (!step(many, error)) return false;
    }
    for (; at < m_rows.size(); ++at) {
        int parameter = 1;
        bindRow(one.reset(), parameter, *m_rows[at], type);
        if (!step(one, error)) return false;
    }
    return true;
}

void SqliteEngine::bindRow(sqlite3_stmt* s, int& parameter, const Queued& q, int type) {
    if (type == 0)
        bindFrameRow(s, parameter, q);
    else
        bindValueRow(s, parameter, q);
}

void SqliteEngine::bindFrameRow(sqlite3_stmt* s, int& parameter, const Queued& q) {
    const ArchiveFrame& frame = *q.frame;
    sqlite3_bind_int64(s, parameter++, q.id);
    sqlite3_bind_int64(s, parameter++, q.key);
    sqlite3_bind_int(s, parameter++, q.type);
    sqlite3_bind_int64(s, parameter++, q.instant);
    sqlite3_bind_int(s, parameter++, 1);
    bindText(s, parameter++, frame.rxText);
    bindText(s, parameter++, frame.source);
    sqlite3_bind_blob(s, parameter++, frame.ax25.data(), static_cast<int>(frame.ax25.size()),
                      SQLITE_STATIC);
}

// Binds (instant, id, receptions, values...).
void SqliteEngine::bindValueRow(sqlite3_stmt* s, int& parameter, const Queued& q) {
    decodeFrameValues(q.frame->ax25, q.type, m_values);
    if (m_writers != Writers::sole) m_summaries.addNew(q.type, q.instant, m_values);
    sqlite3_bind_int64(s, parameter++, q.instant);
    sqlite3_bind_int64(s, parameter++, q.id);
    sqlite3_bind_int(s, parameter++, 1);
    for (int channel = firstChannelOfType(q.type); channel < endChannelOfType(q.type); ++channel) {
        // Whole numbers go as integers: the REAL column stores them so anyway, and SQLite
        // skips its conversion.
        const double value = m_values[static_cast<std::size_t>(channel)];
        const auto whole = static_cast<std::int64_t>(value);
        if (std::abs(value) < 1e15 && static_cast<double>(whole) == value)
            sqlite3_bind_int64(s, parameter++, whole);
        else
            sqlite3_bind_double(s, parameter++, value);
    }
}

// Records that the frame was heard at source at instant, told as rxText (nothing when that
// reception is recorded already).
bool SqliteEngine::addReception(std::int64_t id, const std::string& source, std::int64_t instant,
                                const std::string& rxText, std::string& error) {
    sqlite3_stmt* r = m_statements->reception.reset();
    sqlite3_bind_int64(r, 1, id);
    bindText(r, 2, source);
    sqlite3_bind_int64(r, 3, instant);
    bindText(r, 4, rxText);
    return step(m_statements->reception, error);
}

} // namespace tq3
