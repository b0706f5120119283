#include "archive/postgres_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A small batch (a live station's) goes as prepared statements in pipeline mode: fewer round
// trips than staging it, and the change mark's row is held the shorter.

namespace tq3 {

namespace {
// A new transmission: the frame, its values and its first reception; no row when it is
// archived already. $1 type, $2 instant, $3 reception text, $4 source, $5 bytes, $6.. values.
std::string addNewSql(int frameType, std::string_view textType) {
    const std::string table(valueTableName(frameType)), text(textType);
    std::string placeholders;
    const int values = endChannelOfType(frameType) - firstChannelOfType(frameType);
    for (int i = 6; i < 6 + values; ++i)
        placeholders += ", $" + std::to_string(i) + "::double precision";
    return "WITH f AS (INSERT INTO frame (frame_type, instant_ms, receptions, rx_text, source, "
           "ax25)"
           " VALUES ($1, $2, 1, $3::" +
           text + ", $4::" + text +
           ", $5) ON CONFLICT DO NOTHING RETURNING id, instant_ms),"
           " v AS (INSERT INTO " +
           table + " (id, instant_ms, receptions" + valueColumns(frameType, "") +
           ") SELECT id, instant_ms, 1" + placeholders +
           " FROM f),"
           " r AS (INSERT INTO reception (frame_id, source, instant_ms, rx_text) SELECT id, $4::" +
           text + ", $2::bigint, $3::" + text + " FROM f) SELECT id FROM f";
}

// Another reception of an archived transmission, counted once per source and instant whatever
// its time text: the frame's id when it is new. $1 bytes, $2 reception text, $3 source,
// $4 instant.
std::string addReceptionSql(std::string_view textType) {
    const std::string text(textType);
    return "INSERT INTO reception (frame_id, source, instant_ms, rx_text) SELECT id, $3::" + text +
           ", $4::bigint, $2::" + text +
           " FROM frame WHERE ax25 = $1::bytea ON CONFLICT DO NOTHING RETURNING frame_id";
}

// A transmission's new receptions of one batch, in one update of its rows (a row updated once
// per reception grows a chain of versions that every later update walks): the earliest of
// them replaces the kept reception when earlier. $1 id, $2 new receptions, $3 the earliest's
// instant, $4 its text, $5 its source.
std::string countReceptionsSql(int frameType, std::string_view textType) {
    const std::string text(textType);
    std::string none = "'"; // the bigint literal of "no instant"
    none += std::to_string(kNoInstant);
    none += "'::bigint";
    const std::string earlier = "($3::bigint <> " + none + " AND (frame.instant_ms = " + none +
                                " OR $3::bigint < frame.instant_ms))";
    return "WITH f AS (UPDATE frame SET receptions = frame.receptions + $2::integer,"
           " instant_ms = CASE WHEN " +
           earlier + " THEN $3::bigint ELSE frame.instant_ms END, rx_text = CASE WHEN " + earlier +
           " THEN $4::" + text + " ELSE frame.rx_text END, source = CASE WHEN " + earlier +
           " THEN $5::" + text +
           " ELSE frame.source END FROM frame o WHERE frame.id = $1::bigint AND o.id = frame.id"
           " RETURNING frame.id, frame.instant_ms, frame.receptions, o.instant_ms AS was)"
           " UPDATE " +
           std::string(valueTableName(frameType)) +
           " t SET receptions = f.receptions, instant_ms = f.instant_ms FROM f WHERE t.id = f.id"
           " RETURNING f.was, f.instant_ms";
}

} // namespace

const char* PostgresEngine::statementName(int frameType, Statement statement) {
    static const char* const names[2][3] = {{"new1", "reception", "count1"},
                                            {"new2", "reception", "count2"}};
    return names[frameType == 1 ? 0 : 1][statement];
}

bool PostgresEngine::prepareStatements(std::string& error) {
    m_stagingReady = false; // a new connection has no staging tables yet
    m_summaryStagingReady = false;
    // A reader of an earlier layout writes nothing.
    if (m_connection.version() != kArchiveSchemaVersion) return true;
    for (int type = 1; type <= 2; ++type) {
        for (const Statement statement : {newFrame, newReception, countReceptions}) {
            if (statement == newReception && type == 2) continue; // one for both types
            const std::string sql = statement == newFrame ? addNewSql(type, m_connection.textType())
                                    : statement == newReception
                                        ? addReceptionSql(m_connection.textType())
                                        : countReceptionsSql(type, m_connection.textType());
            PostgresResult prepared(
                PQprepare(db(), statementName(type, statement), sql.c_str(), 0, nullptr));
            if (!prepared.ok()) return fail(error, prepared.get());
        }
        // A live batch's buckets: planned here, not while the batch holds the change mark.
        const std::string sql = mergeSummaryArraysSql(kPostgresDialect, type);
        PostgresResult prepared(
            PQprepare(db(), type == 1 ? "summary1" : "summary2", sql.c_str(), 0, nullptr));
        if (!prepared.ok()) return fail(error, prepared.get());
    }
    return true;
}

// Every frame is tried as a new transmission; the others go in as receptions, and each
// transmission that gained receptions is then counted and updated once.
bool PostgresEngine::addPipelined(std::span<const ArchiveFrame> frames, BatchChanges& changes,
                                  AddResult& result, bool& conflict) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (telemetryFrameType(frames[i].ax25) != 0) all.push_back(i);
    std::vector<Answer> answers;
    if (!runPipelined(frames, all, newFrame, answers, result, conflict)) return false;
    std::vector<std::size_t> repeats;
    for (const Answer& answer : answers)
        if (answer.id < 0) repeats.push_back(answer.index);
    result.added = static_cast<int>(all.size() - repeats.size());
    for (const Answer& answer : answers)
        if (answer.id >= 0) {
            const ArchiveFrame& frame = frames[answer.index];
            changes.added.push_back(
                {answer.id, telemetryFrameType(frame.ax25), frame.instantMs, answer.index});
        }
    if (!runPipelined(frames, repeats, newReception, answers, result, conflict)) return false;
    result.repeats = static_cast<int>(repeats.size());
    // Per transmission: how many new receptions, and the earliest (the first of equals).
    std::map<std::int64_t, Gain> gains;
    for (const Answer& answer : answers) {
        if (answer.id < 0) continue;
        const std::int64_t instant = frames[answer.index].instantMs;
        auto [gain, fresh] = gains.try_emplace(answer.id, Gain{answer.index, 0, instant});
        ++gain->second.count;
        if (!fresh && isEarlierReception(instant, gain->second.instant)) {
            gain->second.earliest = answer.index;
            gain->second.instant = instant;
        }
    }
    return countGains(frames, gains, changes, result, conflict);
}
// Sends the statement of frames[which...] in pipeline mode, a chunk per round trip;
// `answers` gets each frame's returned id.
bool PostgresEngine::runPipelined(std::span<const ArchiveFrame> frames,
                                  const std::vector<std::size_t>& which, Statement statement,
                                  std::vector<Answer>& answers, AddResult& result, bool& conflict) {
    answers.clear();
    return pipeline(
        which.size(), [&](std::size_t k) { return send(frames[which[k]], statement); },
        [&](std::size_t k, PGresult* row) {
            answers.push_back({which[k], PQntuples(row) == 0
                                             ? -1
                                             : std::strtoll(PQgetvalue(row, 0, 0), nullptr, 10)});
        },
        result, conflict);
}

bool PostgresEngine::countGains(std::span<const ArchiveFrame> frames,
                                const std::map<std::int64_t, Gain>& gains, BatchChanges& changes,
                                AddResult& result, bool& conflict) {
    std::vector<std::pair<std::int64_t, Gain>> list(gains.begin(), gains.end());
    return pipeline(
        list.size(),
        [&](std::size_t k) {
            const auto& [id, gain] = list[k];
            const ArchiveFrame& frame = frames[gain.earliest];
            const std::string idText = std::to_string(id), count = std::to_string(gain.count),
                              instant = std::to_string(gain.instant);
            const StagedTexts texts = textsOf(frame);
            const int format = m_connection.textType() == "bytea" ? 1 : 0;
            const char* values[] = {idText.c_str(), count.c_str(), instant.c_str(),
                                    texts.rxText.data(), texts.source.data()};
            const int lengths[] = {0, 0, 0, static_cast<int>(texts.rxText.size()),
                                   static_cast<int>(texts.source.size())};
            const int formats[] = {0, 0, 0, format, format};
            return PQsendQueryPrepared(
                       db(), statementName(telemetryFrameType(frame.ax25), countReceptions), 5,
                       values, lengths, formats, 0) == 1;
        },
        [&](std::size_t k, PGresult* row) {
            if (PQntuples(row) == 0) return;
            const std::int64_t was = std::strtoll(PQgetvalue(row, 0, 0), nullptr, 10),
                               now = std::strtoll(PQgetvalue(row, 0, 1), nullptr, 10);
            if (was != now)
                changes.moved.push_back({list[k].first,
                                         telemetryFrameType(frames[list[k].second.earliest].ax25),
                                         was, now});
        },
        result, conflict);
}

// Runs count statements queued by send(k) in pipeline mode, a chunk per round trip, and
// hands each successful result to take(k, result).
template <typename Send, typename Take>
bool PostgresEngine::pipeline(std::size_t count, Send send, Take take, AddResult& result,
                              bool& conflict) {
    constexpr std::size_t kChunk = 256; // results of a chunk fit the socket buffers
    if (count == 0) return true;
    if (PQenterPipelineMode(db()) != 1) return fail(result.error);
    bool ok = true;
    for (std::size_t first = 0; first < count && ok; first += kChunk) {
        const std::size_t end = std::min(count, first + kChunk);
        for (std::size_t k = first; k < end && ok; ++k)
            ok = send(k) || fail(result.error);
        ok = ok && (PQpipelineSync(db()) == 1 || fail(result.error));
        // One result (then NULL) per statement, then the sync's.
        for (std::size_t k = first; ok && k < end; ++k) {
            PostgresResult row(PQgetResult(db()));
            if (!row.ok()) {
                conflict = row.conflict();
                ok = fail(result.error, row.get());
            } else {
                take(k, row.get());
            }
            while (PGresult* rest = PQgetResult(db()))
                PQclear(rest);
        }
        // After a failed statement the rest of the chunk is aborted: read up to the sync.
        for (;;) {
            PGresult* next = PQgetResult(db());
            if (!next && PQstatus(db()) != CONNECTION_OK) return fail(result.error);
            if (!next) continue;
            const bool sync = PQresultStatus(next) == PGRES_PIPELINE_SYNC;
            PQclear(next);
            if (sync) break;
        }
    }
    if (PQexitPipelineMode(db()) != 1 && ok) ok = fail(result.error);
    return ok;
}

// Queues one frame's statement.
bool PostgresEngine::send(const ArchiveFrame& frame, Statement statement) {
    const int type = telemetryFrameType(frame.ax25);
    const StagedTexts texts = textsOf(frame);
    const int format = m_connection.textType() == "bytea" ? 1 : 0;
    const char* bytes = reinterpret_cast<const char*>(frame.ax25.data());
    const int size = static_cast<int>(frame.ax25.size());
    const int rxSize = static_cast<int>(texts.rxText.size()),
              sourceSize = static_cast<int>(texts.source.size());
    const std::string instant = std::to_string(frame.instantMs);
    if (statement == newReception) {
        const char* values[] = {bytes, texts.rxText.data(), texts.source.data(), instant.c_str()};
        const int lengths[] = {size, rxSize, sourceSize, 0};
        const int formats[] = {1, format, format, 0}; // the bytes go as they are
        return PQsendQueryPrepared(db(), statementName(type, newReception), 4, values, lengths,
                                   formats, 0) == 1;
    }
    decodeFrameValues(frame.ax25, type, m_values);
    const std::string typeText = std::to_string(type);
    std::array<std::array<char, 32>, kChannelCount> numbers{};
    std::array<const char*, 5 + kChannelCount> values{
        typeText.c_str(), instant.c_str(), texts.rxText.data(), texts.source.data(), bytes};
    std::array<int, 5 + kChannelCount> lengths{0, 0, rxSize, sourceSize, size},
        formats{0, 0, format, format, 1};
    int n = 5;
    for (int channel = firstChannelOfType(type); channel < endChannelOfType(type); ++channel) {
        auto& number = numbers[static_cast<std::size_t>(channel)];
        std::snprintf(number.data(), number.size(), "%.17g",
                      m_values[static_cast<std::size_t>(channel)]);
        values[static_cast<std::size_t>(n++)] = number.data();
    }
    return PQsendQueryPrepared(db(), statementName(type, newFrame), n, values.data(),
                               lengths.data(), formats.data(), 0) == 1;
}

} // namespace tq3
