#pragma once
// What the two archive engines share: column names, reception instants, frame values.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "decoding/channel_table.h"
#include "decoding/reception.h"

namespace tq3 {

// The layout versions. Version 1 kept further receptions by their time text, version 2 keyed
// them by instant, version 3 added the channel summaries, version 4 (PostgreSQL only; an
// SQLite archive stays at 3, its layout did not change) keeps a frame's bytes once by an
// exclusion constraint on their hash and no foreign keys on the value and reception rows.
// Writers bring an archive of an earlier version to their engine's newest in place, readers
// read it as it stands; an archive of any other version is refused.
inline constexpr int kArchiveSchemaVersion = 4; // the newest of either engine
inline constexpr int kFirstArchiveSchemaVersion = 1;
inline constexpr int kReceptionsByInstantVersion = 2;
inline constexpr int kFrameBytesByHashVersion = 4;

// Column name of each channel: the table's name in snake_case ("Battery Voltage" ->
// battery_voltage); a name that would start with a digit gets "ch_" in front; unique.
const std::array<std::string, kChannelCount>& archiveColumnNames();

// Table holding the values of frame type 1 or 2: "type1" / "type2".
std::string_view valueTableName(int frameType);
// ", col, col, ..." of the frame type's channel columns, each followed by suffix (a type).
std::string valueColumns(int frameType, const std::string& suffix);
// First and one-past-last channel of a frame type.
int firstChannelOfType(int frameType);
int endChannelOfType(int frameType);

// UTC ms since the epoch of "yyyy-MM-dd HH:mm:ss[.z[z[z]]][ UTC]", or kNoInstant when the
// text is empty or not of that form.
std::int64_t parseReceptionInstant(std::string_view text);

// Frame type (1 or 2) of AX.25 bytes of a telemetry frame, 0 for anything else (the decoder's
// frame recognition).
int telemetryFrameType(std::span<const std::uint8_t> ax25);

// The decoded values of the channels of the frame's type (as telemetryFrameType gave it), in
// channel order; values stay as they are when the bytes are no frame of that type.
void decodeFrameValues(std::span<const std::uint8_t> ax25, int frameType,
                       std::array<double, kChannelCount>& values);

// True when a reception at `candidate` replaces the kept one at `kept`: a known instant
// replaces an unknown one, an earlier known instant a later one.
inline bool isEarlierReception(std::int64_t candidate, std::int64_t kept);

// How an engine's SQL spells the archive's tables. The tables, their columns, keys and indexes
// are written once (archiveTablesSql, outboxTablesSql); an engine gives only these.
struct SchemaDialect {
    int version;                     // the layout version this engine writes
    std::string_view integer;        // small numbers: frame types, receptions, statuses, version
    std::string_view bigint;         // ids, instants (UTC ms), the change mark
    std::string_view text;           // reception texts, sources, server names
    std::string_view bytes;          // AX.25 bytes
    std::string_view value;          // a channel's value column: its type and constraint
    std::string_view serialKey;      // an id the engine gives from 1 upwards: the table's key
    std::string_view frameByInstant; // the columns of the frame index in reception order
    // Frames are found by a hash of their bytes (frame_key, indexed); otherwise by their bytes.
    bool frameKeyColumn;
    std::string_view frameBytesOnce; // the frame table's clause keeping its bytes once, or ""
    bool frameReferences; // value and reception rows reference their frame by foreign key
    // Tables are kept in the order of their primary key (WITHOUT ROWID): value tables are keyed
    // by (instant_ms, id) then; otherwise by id, with an index by instant.
    bool keyOrderedTables;
    // The channel summaries (channel_summary.h).
    std::string_view parameter;    // "?" or "$": a statement's numbered parameter
    std::string_view lowestOf;     // the lower of two values ("min" or "least")
    std::string_view highestOf;    // the higher of two values
    std::string_view summaryValue; // a summary's value column: NULL when no number was seen
    bool notANumberValues;         // value columns keep NaN, which summaries leave out
    bool lateralJoins;             // views list channels with LATERAL VALUES, else UNION ALL
};

// The archive's tables, views and indexes, and its archive_info row of this layout version:
// run once in a database without any.
std::string archiveTablesSql(const SchemaDialect& dialect);
// The frame index in reception order, when missing (archives made before it existed lack it).
std::string frameByInstantSql(const SchemaDialect& dialect);
// The outbox's tables, when missing: own receptions (the same bytes at the same instant
// once) and each server's final answer to them (2xx accepted, 4xx refused).
std::string outboxTablesSql(const SchemaDialect& dialect);
// Columns the outbox gained after its first tables, added to an outbox without them by its
// next writer: the station that recorded an own reception (none in rows of older programs:
// such rows are never posted until adopted), and a refusal's words.
struct OutboxColumn {
    const char* table;
    const char* column;
};
inline constexpr OutboxColumn kOutboxColumns[] = {{"own_reception", "station"},
                                                  {"upload_answer", "reason"}};
// What an archive's outbox is: none, one of an older program (without the columns above and
// the claims: its rows are no station's), or one of this version.
enum class OutboxLayout { none, older, current };
// The listing's three reads of an outbox (archive outbox): own receptions per station; the
// answers per server and station (server, station, accepted, refused); the refusals per
// server, station, status and words, the most frequent first. An older outbox's rows have no
// station and its refusals no words.
std::string outboxStationsSql(OutboxLayout layout);
std::string outboxAnswersSql(OutboxLayout layout);
std::string outboxRefusalsSql(OutboxLayout layout);
// Adds column to its table (run only when it is missing).
std::string outboxColumnSql(const SchemaDialect& dialect, const OutboxColumn& column);
// The claims of uploaders (which one posts which reception to which server, until when) and
// the index of own receptions by station, when missing: run after the columns are in place.
std::string outboxClaimsSql(const SchemaDialect& dialect);

// The further receptions' table of this version, named `table`: one row per frame, source
// and instant, with the time text of the first such reception.
std::string receptionTableSql(const SchemaDialect& dialect, std::string_view table);
// The outbox's key: an own reception is its bytes and its instant, whatever its time text.
inline constexpr const char* kOwnReceptionKeySql =
    "CREATE UNIQUE INDEX IF NOT EXISTS own_reception_by_instant ON own_reception (ax25,"
    " instant_ms);";
// Merges the own receptions that an outbox keyed by time text holds more than once (the same
// bytes at the same instant): the lowest id stays with its answers, and takes over a
// server's answer to the others where it has none (an accepted one first). Run before
// kOwnReceptionKeySql on such an outbox; insertOr and onConflict spell the engine's insert
// that skips rows already there ("INSERT OR IGNORE", or "ON CONFLICT DO NOTHING" after).
std::string mergeOwnDuplicatesSql(std::string_view insertOr, std::string_view onConflict);

// Every reception of every frame as (frame_id, source, instant_ms), each once: a frame's kept
// reception and its others (engines keep the kept one among the others, or not).
inline constexpr const char* kAllReceptionsSql =
    "SELECT id AS frame_id, source, instant_ms FROM frame"
    " UNION SELECT frame_id, source, instant_ms FROM reception";
// The same of a version-1 archive, whose further receptions have their time text only.
inline constexpr const char* kAllReceptionTextsSql =
    "SELECT id AS frame_id, source, rx_text FROM frame"
    " UNION SELECT frame_id, source, rx_text FROM reception";
// Counts `count` receptions at instantMs (kNoInstant: of no known time) heard at source into
// out, whose rows come grouped by source.
void countSourceReceptions(std::vector<SourceReceptions>& out, std::string_view source,
                           std::int64_t instantMs, std::int64_t count);
// Orders sources by their bytes (as no server's collation may), each source once.
void orderSources(std::vector<SourceReceptions>& sources);

// The message for an archive written by a program of another layout version.
std::string unknownVersionMessage(const std::string& location, long long version, int newest);

} // namespace tq3

#include "archive/archive_frame.h"

namespace tq3 {
inline bool isEarlierReception(std::int64_t candidate, std::int64_t kept) {
    if (candidate == kNoInstant) return false;
    return kept == kNoInstant || candidate < kept;
}
} // namespace tq3

namespace tq3 {
// The 64-bit key of a frame's bytes (FNV-1a, mixed): equal bytes, equal keys; the bytes decide.
std::int64_t frameKey(std::span<const std::uint8_t> ax25);
} // namespace tq3
