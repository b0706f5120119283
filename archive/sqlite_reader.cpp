/*
 * Runs read queries over the archive: one channel's samples from the value table of its frame
 * type, stored frames of one type, heard frames with every source that received them, per-source
 * reception counts, and a change mark. Table and column names come from helpers; time ranges are
 * bound as inclusive BETWEEN bounds. Results either fill a vector that is cleared when a step
 * fails, or go one at a time to a visitor that can stop the walk by returning false.
 */
#include "archive/sqlite_engine.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tq3 {

bool SqliteEngine::readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                               std::vector<ChannelSample>& out, std::string& error) {
    out.clear();
    // The range check must come before archiveColumnNames is indexed with the channel.
    if (channel < 0 || channel >= kChannelCount) {
        error = "no channel " + std::to_string(channel);
        return false;
    }
    SqliteStatement read;
    // Ordering by instant_ms and then id keeps rows that share an instant in a stable order.
    const std::string sql = "SELECT instant_ms, receptions, " +
                            archiveColumnNames()[static_cast<std::size_t>(channel)] + " FROM " +
                            std::string(valueTableName(channelFrameType(channel))) +
                            " WHERE instant_ms BETWEEN ?1 AND ?2 ORDER BY instant_ms, id";
    if (!read.prepare(m_connection.get(), sql)) return fail(error);
    sqlite3_bind_int64(read.get(), 1, fromMs);
    sqlite3_bind_int64(read.get(), 2, toMs);
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(read.get(), 0),
                       sqlite3_column_type(read.get(), 2) == SQLITE_NULL
                           ? std::numeric_limits<double>::quiet_NaN()
                           : sqlite3_column_double(read.get(), 2),
                       sqlite3_column_int(read.get(), 1)});
    if (rc != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    return true;
}

std::int64_t SqliteEngine::changeMark() {
    // -1 stands for "no mark": no prepared statements, or a step that gives no row.
    if (!m_statements) return -1;
    sqlite3_stmt* s = m_statements->readMark.reset();
    const std::int64_t mark = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    // The statement is reset after reading so it does not stay active between calls.
    sqlite3_reset(s);
    return mark;
}

bool SqliteEngine::listSources(std::vector<SourceReceptions>& out, std::string& error) {
    // A reader of a version-1 archive reads the instants from its further receptions' texts.
    const bool texts = m_version == kFirstArchiveSchemaVersion;
    const std::string when = texts ? "rx_text" : "instant_ms";
    SqliteStatement read;
    // Grouping by source and instant gives one row for each pair, with its count.
    // countSourceReceptions receives these rows in source order, and orderSources then sorts the
    // result.
    const std::string sql = "SELECT source, " + when + ", count(*) FROM (" +
                            (texts ? kAllReceptionTextsSql : kAllReceptionsSql) +
                            ") GROUP BY source, " + when + " ORDER BY source";
    if (!read.prepare(m_connection.get(), sql)) return fail(error);
    out.clear();
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW)
        countSourceReceptions(out, columnText(read.get(), 0),
                              texts ? parseReceptionInstant(columnText(read.get(), 1))
                                    : sqlite3_column_int64(read.get(), 1),
                              sqlite3_column_int64(read.get(), 2));
    if (rc != SQLITE_DONE) {
        out.clear();
        return fail(error);
    }
    orderSources(out);
    return true;
}

bool SqliteEngine::forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                                const std::function<bool(const StoredFrame&)>& visit,
                                std::string& error) {
    SqliteStatement read;
    const std::string sql = "SELECT f.ax25, f.rx_text, f.source, v.instant_ms, v.receptions FROM " +
                            std::string(valueTableName(frameType)) +
                            " v JOIN frame f ON f.id = v.id WHERE v.instant_ms BETWEEN ?1 AND ?2"
                            " ORDER BY v.instant_ms, v.id";
    if (!read.prepare(m_connection.get(), sql)) return fail(error);
    sqlite3_bind_int64(read.get(), 1, fromMs);
    sqlite3_bind_int64(read.get(), 2, toMs);
    // A single StoredFrame is refilled on every row, so a visitor that wants to keep it beyond the
    // call must copy it.
    StoredFrame frame;
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(read.get(), 0));
        frame.ax25.assign(bytes, bytes + sqlite3_column_bytes(read.get(), 0));
        frame.rxText = columnText(read.get(), 1);
        frame.source = columnText(read.get(), 2);
        frame.instantMs = sqlite3_column_int64(read.get(), 3);
        frame.receptions = sqlite3_column_int(read.get(), 4);
        // A visitor that stops early is not an error: the call still returns true.
        if (!visit(frame)) return true;
    }
    return rc == SQLITE_DONE || fail(error);
}

bool SqliteEngine::forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                                     const std::function<bool(const HeardFrame&)>& visit,
                                     std::string& error) {
    // BETWEEN is inclusive, so a range starting at kNoInstant would also take in untimed frames.
    if (fromMs == kNoInstant) fromMs = kNoInstant + 1; // untimed frames have no place in time
    // A frame's further receptions: read along its row where readers take the newest few
    // frames; otherwise (few beside the frames) all at once first, the reception table leading
    // the join, each frame's sources waiting in memory for its row.
    std::unordered_map<std::int64_t, std::vector<std::string>> further;
    SqliteStatement furtherOfOne;
    if (newestFirst) {
        if (!furtherOfOne.prepare(m_connection.get(),
                                  "SELECT source FROM reception WHERE frame_id = ?1"))
            return fail(error);
    } else {
        SqliteStatement read;
        // Only receptions of frames inside the same instant range are gathered, keyed by frame id.
        if (!read.prepare(m_connection.get(),
                          "SELECT r.frame_id, r.source FROM reception r CROSS JOIN frame f"
                          " ON f.id = r.frame_id WHERE f.instant_ms BETWEEN ?1 AND ?2"))
            return fail(error);
        sqlite3_bind_int64(read.get(), 1, fromMs);
        sqlite3_bind_int64(read.get(), 2, toMs);
        int rc;
        while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
            auto& sources = further[sqlite3_column_int64(read.get(), 0)];
            std::string source = columnText(read.get(), 1);
            // The same source heard more than once for a frame is kept only once.
            if (std::find(sources.begin(), sources.end(), source) == sources.end())
                sources.push_back(std::move(source));
        }
        if (rc != SQLITE_DONE) return fail(error);
    }
    SqliteStatement read;
    if (!read.prepare(m_connection.get(),
                      std::string("SELECT id, instant_ms, frame_type, receptions, source FROM frame"
                                  " WHERE instant_ms BETWEEN ?1 AND ?2 ORDER BY instant_ms") +
                          (newestFirst ? " DESC" : "")))
        return fail(error);
    sqlite3_bind_int64(read.get(), 1, fromMs);
    sqlite3_bind_int64(read.get(), 2, toMs);
    // Slot 0 always holds the frame's own source; each row shrinks the list back to it. addSource
    // skips any source equal to one already there. Example: own source A with further receptions
    // A, B, B gives {A, B}.
    std::vector<std::string> sources(1);
    const auto addSource = [&sources](std::string_view source) {
        if (std::find(sources.begin(), sources.end(), source) == sources.end())
            sources.emplace_back(source);
    };
    int rc;
    while ((rc = sqlite3_step(read.get())) == SQLITE_ROW) {
        sources.resize(1);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read.get(), 4));
        // A NULL source is read as an empty string.
        sources.front().assign(text ? text : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(read.get(), 4)));
        const std::int64_t id = sqlite3_column_int64(read.get(), 0);
        if (newestFirst) {
            sqlite3_stmt* more = furtherOfOne.reset();
            sqlite3_bind_int64(more, 1, id);
            int moreRc;
            while ((moreRc = sqlite3_step(more)) == SQLITE_ROW)
                addSource(columnText(more, 0));
            if (moreRc != SQLITE_DONE) return fail(error);
        } else if (!further.empty()) {
            if (const auto more = further.find(id); more != further.end())
                for (const auto& source : more->second)
                    addSource(source);
        }
        const HeardFrame frame{sqlite3_column_int64(read.get(), 1),
                               sqlite3_column_int(read.get(), 2), sqlite3_column_int(read.get(), 3),
                               sources};
        // Stopping early returns true, just as forEachFrame does.
        if (!visit(frame)) return true;
    }
    return rc == SQLITE_DONE || fail(error);
}

} // namespace tq3
