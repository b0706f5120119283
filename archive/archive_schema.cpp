/*
 * Builds the SQL text that creates and reads the archive's tables for an engine described by a
 * SchemaDialect, plus engine-independent helpers the engines share. The value tables' column names
 * come from channel names, made unique once and cached; valueColumns and the type1/type2 tables
 * use them over the channel ranges that firstChannelOfType and endChannelOfType give.
 * archiveTablesSql writes a whole new archive in one script, calling frameByInstantSql and
 * receptionTableSql, while the outbox statements use IF NOT EXISTS or ALTER so they can run on an
 * archive that already exists. The remaining helpers decode frames into channel values, fold
 * per-source counts and hash frame bytes into a key.
 */
#include "archive/archive_schema.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "decoding/date_time.h"
#include "decoding/frame_decoder.h"

namespace tq3 {

namespace {
// Letters and digits are kept in lower case, and any run of other characters becomes one '_' that
// is never leading or trailing. For example, "Battery V (mV)" gives "battery_v_mv". A name that
// would be empty or start with a digit gets "ch_" in front, so "3V3 rail" gives "ch_3v3_rail".
std::string snakeCase(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        else if (!out.empty() && out.back() != '_')
            out.push_back('_');
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out.front()))) out = "ch_" + out;
    return out;
}
} // namespace

const std::array<std::string, kChannelCount>& archiveColumnNames() {
    // The static lambda runs once, on first call, so every caller sees the same names in channel
    // order.
    static const std::array<std::string, kChannelCount> names = [] {
        std::array<std::string, kChannelCount> out;
        std::set<std::string> taken;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const std::string base = snakeCase(channelInfo(channel).name);
            std::string name = base;
            // insert reports false for a name already taken, so a clash tries base_2, base_3 and
            // so on. Two channels both named "Temp" become "temp" and "temp_2".
            for (int n = 2; !taken.insert(name).second; ++n)
                name = base + "_" + std::to_string(n);
            out[static_cast<std::size_t>(channel)] = name;
        }
        return out;
    }();
    return names;
}

std::string_view valueTableName(int frameType) {
    return frameType == 1 ? "type1" : "type2";
}
// Each column is preceded by ", " so the result can follow an existing column list directly;
// suffix goes after every name, such as a column type.
std::string valueColumns(int frameType, const std::string& suffix) {
    std::string out;
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel)
        out += ", " + archiveColumnNames()[static_cast<std::size_t>(channel)] + suffix;
    return out;
}

int firstChannelOfType(int frameType) {
    return frameType == 1 ? 0 : kFirstType2Channel;
}
int endChannelOfType(int frameType) {
    return frameType == 1 ? kFirstType2Channel : kChannelCount;
}

namespace {
// A column's reference to its frame, where the engine keeps one.
std::string frameReferenceSql(const SchemaDialect& dialect) {
    return dialect.frameReferences ? " REFERENCES frame (id)" : "";
}
} // namespace

std::string archiveTablesSql(const SchemaDialect& dialect) {
    const std::string integer(dialect.integer), bigint(dialect.bigint), text(dialect.text);
    const std::string keyOrder = dialect.keyOrderedTables ? " WITHOUT ROWID" : "";
    const std::string references = frameReferenceSql(dialect);
    std::string sql = "CREATE TABLE archive_info (version " + integer + " NOT NULL, change_mark " +
                      bigint + " NOT NULL);";
    // A new archive starts at the dialect's layout version with change_mark 0.
    sql += "INSERT INTO archive_info VALUES (" + std::to_string(dialect.version) + ", 0);";
    sql += "CREATE TABLE frame (id " + std::string(dialect.serialKey);
    // The optional frame_key column holds frameKey of the bytes and gets its own index below.
    if (dialect.frameKeyColumn) sql += ", frame_key " + bigint + " NOT NULL";
    sql += ", frame_type " + integer + " NOT NULL, instant_ms " + bigint +
           " NOT NULL, receptions " + integer + " NOT NULL, rx_text " + text +
           " NOT NULL, source " + text + " NOT NULL, ax25 " + std::string(dialect.bytes) +
           " NOT NULL" + std::string(dialect.frameBytesOnce) + ");";
    if (dialect.frameKeyColumn) sql += "CREATE INDEX frame_by_key ON frame (frame_key);";
    sql += frameByInstantSql(dialect);
    sql += receptionTableSql(dialect, "reception");
    for (int type = 1; type <= 2; ++type) {
        const std::string table(valueTableName(type));
        sql += "CREATE TABLE " + table + " (";
        // With key-ordered tables, the key (instant_ms, id) stores rows in time order. Otherwise
        // id is the key, and a separate (instant_ms, id) index serves time-range reads.
        if (dialect.keyOrderedTables)
            sql += "instant_ms " + bigint + " NOT NULL, id " + bigint + " NOT NULL" + references;
        else
            sql += "id " + bigint + " PRIMARY KEY" + references + ", instant_ms " + bigint +
                   " NOT NULL";
        sql += ", receptions " + integer + " NOT NULL" +
               valueColumns(type, " " + std::string(dialect.value));
        if (dialect.keyOrderedTables)
            sql += ", PRIMARY KEY (instant_ms, id))" + keyOrder + ";";
        else
            sql += ");CREATE INDEX " + table + "_by_instant ON " + table + " (instant_ms, id);";
        // The view pairs each value row with its frame's text, source and bytes through the shared
        // id.
        sql += "CREATE VIEW " + table + "_frames AS SELECT v.*, f.rx_text, f.source, f.ax25 FROM " +
               table + " v JOIN frame f ON f.id = v.id;";
    }
    return sql;
}

std::string frameByInstantSql(const SchemaDialect& dialect) {
    // IF NOT EXISTS lets this run both in a new archive's script and against an existing archive.
    return "CREATE INDEX IF NOT EXISTS frame_by_instant ON frame (" +
           std::string(dialect.frameByInstant) + ");";
}

std::string receptionTableSql(const SchemaDialect& dialect, std::string_view table) {
    const std::string bigint(dialect.bigint), text(dialect.text);
    // The key (frame_id, source, instant_ms) keeps one row per frame, source and reception
    // instant. The table name is a parameter so the same layout can be made under another name.
    return "CREATE TABLE " + std::string(table) + " (frame_id " + bigint + " NOT NULL" +
           frameReferenceSql(dialect) + ", source " + text + " NOT NULL, instant_ms " + bigint +
           " NOT NULL, rx_text " + text + " NOT NULL, PRIMARY KEY (frame_id, source, instant_ms))" +
           (dialect.keyOrderedTables ? " WITHOUT ROWID" : "") + ";";
}

std::string outboxTablesSql(const SchemaDialect& dialect) {
    const std::string integer(dialect.integer), bigint(dialect.bigint), text(dialect.text);
    return "CREATE TABLE IF NOT EXISTS own_reception (id " + std::string(dialect.serialKey) +
           ", instant_ms " + bigint + " NOT NULL, rx_text " + text + " NOT NULL, source " + text +
           " NOT NULL, ax25 " + std::string(dialect.bytes) + " NOT NULL);" + kOwnReceptionKeySql +
           "CREATE TABLE IF NOT EXISTS upload_answer (server " + text + " NOT NULL, reception_id " +
           bigint + " NOT NULL REFERENCES own_reception (id), answered_ms " + bigint +
           " NOT NULL, status " + integer + " NOT NULL, PRIMARY KEY (server, reception_id))" +
           (dialect.keyOrderedTables ? " WITHOUT ROWID" : "") + ";";
}

// Every own reception that shares its bytes and instant with a lower id is mapped to that lowest
// id: ids 3, 7 and 9 give rows (7, 3) and (9, 3). Their answers are copied onto the kept id using
// the caller's insert and conflict clauses, ordered by status. Then the duplicates' answers and
// rows are deleted, answers first because upload_answer references own_reception.
std::string mergeOwnDuplicatesSql(std::string_view insertOr, std::string_view onConflict) {
    return "CREATE TEMP TABLE own_duplicate AS SELECT o.id, k.id AS keep FROM own_reception o"
           " JOIN (SELECT ax25, instant_ms, min(id) AS id FROM own_reception GROUP BY ax25,"
           " instant_ms HAVING count(*) > 1) k ON k.ax25 = o.ax25 AND k.instant_ms = o.instant_ms"
           " WHERE o.id <> k.id;" +
           std::string(insertOr) +
           " INTO upload_answer (server, reception_id, answered_ms, status) SELECT a.server,"
           " d.keep, a.answered_ms, a.status FROM upload_answer a JOIN own_duplicate d ON d.id ="
           " a.reception_id ORDER BY a.status " +
           std::string(onConflict) +
           ";"
           "DELETE FROM upload_answer WHERE reception_id IN (SELECT id FROM own_duplicate);"
           "DELETE FROM own_reception WHERE id IN (SELECT id FROM own_duplicate);"
           "DROP TABLE own_duplicate;";
}

// The added column is of text type with no NOT NULL, so rows already present read NULL there. The
// listing reads therefore wrap it in coalesce.
std::string outboxColumnSql(const SchemaDialect& dialect, const OutboxColumn& column) {
    return "ALTER TABLE " + std::string(column.table) + " ADD COLUMN " + column.column + " " +
           std::string(dialect.text) + ";";
}

std::string outboxClaimsSql(const SchemaDialect& dialect) {
    const std::string bigint(dialect.bigint), text(dialect.text);
    // The index names own_reception's station column, so this needs that column to exist already.
    return "CREATE TABLE IF NOT EXISTS upload_claim (server " + text + " NOT NULL, reception_id " +
           bigint + " NOT NULL, claimed_by " + text + " NOT NULL, claimed_until " + bigint +
           " NOT NULL, PRIMARY KEY (server, reception_id))" +
           (dialect.keyOrderedTables ? " WITHOUT ROWID" : "") +
           ";"
           "CREATE INDEX IF NOT EXISTS own_reception_by_station ON own_reception (station, id);";
}

namespace {
// The station of own reception o and the words of answer a in a listing's read.
std::string stationOf(OutboxLayout layout) {
    // The older layout has no station column, so every reception is listed under the empty
    // station.
    return layout == OutboxLayout::current ? "coalesce(o.station, '')" : "''";
}
constexpr const char* kAnswersOfReceptions =
    " FROM upload_answer a JOIN own_reception o ON o.id = a.reception_id";
} // namespace

// GROUP BY 1 groups by the first selected expression, the station, whichever layout produced it.
std::string outboxStationsSql(OutboxLayout layout) {
    return "SELECT " +
           std::string(layout == OutboxLayout::current ? "coalesce(station, '')" : "''") +
           ", count(*) FROM own_reception GROUP BY 1 ORDER BY 1";
}

std::string outboxAnswersSql(OutboxLayout layout) {
    // Statuses 200 to 299 inclusive count as accepted and every other status as refused. The two
    // sums of a row therefore add up to its answers.
    return "SELECT a.server, " + stationOf(layout) +
           ", sum(CASE WHEN a.status BETWEEN 200 AND 299 THEN 1 ELSE 0 END),"
           " sum(CASE WHEN a.status BETWEEN 200 AND 299 THEN 0 ELSE 1 END)" +
           kAnswersOfReceptions + " GROUP BY 1, 2 ORDER BY 1, 2";
}

std::string outboxRefusalsSql(OutboxLayout layout) {
    return "SELECT a.server, " + stationOf(layout) + ", a.status, " +
           (layout == OutboxLayout::current ? "coalesce(a.reason, '')" : "''") + ", count(*)" +
           kAnswersOfReceptions +
           " WHERE a.status NOT BETWEEN 200 AND 299 GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 5 DESC, 3";
}

std::int64_t parseReceptionInstant(std::string_view text) {
    return instantMs(receivedTimeInstant(text));
}

int telemetryFrameType(std::span<const std::uint8_t> ax25) {
    return recognizeFrame(FrameBuffer(ax25)).frameType;
}

void decodeFrameValues(std::span<const std::uint8_t> ax25, int frameType,
                       std::array<double, kChannelCount>& values) {
    // A record of its own per thread: engines decode on their writers' threads.
    thread_local TelemetryRecord record;
    // When the bytes decode as another type, values are left untouched. Otherwise only this type's
    // channels are overwritten.
    if (decodeFrame(FrameBuffer(ax25), {}, record).frameType != frameType) return;
    std::copy(record.values.begin() + firstChannelOfType(frameType),
              record.values.begin() + endChannelOfType(frameType),
              values.begin() + firstChannelOfType(frameType));
}

// Rows of one source must arrive together: a source differing from the last row starts a new row,
// even one seen earlier. orderSources merges such repeats afterwards.
void countSourceReceptions(std::vector<SourceReceptions>& out, std::string_view source,
                           std::int64_t instant, std::int64_t count) {
    if (out.empty() || out.back().source != source) out.push_back({std::string(source)});
    SourceReceptions& row = out.back();
    row.receptions += count;
    // A reception without an instant still counts but leaves firstMs and lastMs alone. Instants 5,
    // none and 3 give receptions 3, firstMs 3 and lastMs 5.
    if (instant == kNoInstant) return;
    if (row.firstMs == kNoInstant || instant < row.firstMs) row.firstMs = instant;
    if (row.lastMs == kNoInstant || instant > row.lastMs) row.lastMs = instant;
}

void orderSources(std::vector<SourceReceptions>& sources) {
    std::sort(
        sources.begin(), sources.end(),
        [](const SourceReceptions& a, const SourceReceptions& b) { return a.source < b.source; });
    // A source the engine grouped apart (the same bytes as text and as a blob, a server's
    // collation that tells equal texts apart) is one source: both engines list it once.
    std::vector<SourceReceptions> merged;
    // After sorting, equal sources are adjacent, so one pass folds each run into its first row,
    // summing counts and widening first and last where known.
    for (auto& source : sources) {
        if (merged.empty() || merged.back().source != source.source) {
            merged.push_back(std::move(source));
            continue;
        }
        SourceReceptions& row = merged.back();
        row.receptions += source.receptions;
        if (source.firstMs != kNoInstant &&
            (row.firstMs == kNoInstant || source.firstMs < row.firstMs))
            row.firstMs = source.firstMs;
        if (source.lastMs != kNoInstant && (row.lastMs == kNoInstant || source.lastMs > row.lastMs))
            row.lastMs = source.lastMs;
    }
    sources = std::move(merged);
}

// The message names the readable range from kFirstArchiveSchemaVersion to newest.
std::string unknownVersionMessage(const std::string& location, long long version, int newest) {
    return location + ": the archive has layout version " + std::to_string(version) +
           ", this program reads versions " + std::to_string(kFirstArchiveSchemaVersion) + " to " +
           std::to_string(newest) + " only; use a program of that version or another archive";
}

} // namespace tq3

namespace tq3 {
// FNV-1a over the bytes, then a shift-multiply-shift mix of the kind MurmurHash3's finalizer uses.
// Equal bytes always give equal keys, but different bytes can share one. The result is cast to
// signed so it fits a bigint column.
std::int64_t frameKey(std::span<const std::uint8_t> ax25) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t byte : ax25)
        hash = (hash ^ byte) * 0x100000001b3ULL;
    hash ^= hash >> 33; // spread the low bits FNV leaves weak
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<std::int64_t>(hash);
}
} // namespace tq3
