// A writer brings an archive of an earlier layout to this one, in one transaction.
#include <string>
#include <vector>

#include "archive/postgres_engine.h"

namespace tq3 {

// Under the lock stations take to make an archive: of writers that open an older archive at
// once, the first upgrades it and the others find it done.
bool PostgresEngine::upgradeLayout(std::string& error) {
    PostgresTransaction upgrading(db());
    if (!upgrading.began()) return fail(error, upgrading.begin().get());
    if (!m_connection.exec("SELECT pg_advisory_xact_lock(7311003)", error)) return false;
    PostgresResult version(PQexec(db(), "SELECT version FROM archive_info"));
    if (!version.ok() || PQntuples(version.get()) != 1) return fail(error, version.get());
    const std::int64_t found = version.int64(0, 0);
    if (found == kFirstArchiveSchemaVersion && !upgradeReceptions(error)) return false;
    if (found < kSummaryVersion && !upgradeSummaries(error)) return false;
    if (found < kFrameBytesByHashVersion && !upgradeFrameChecks(error)) return false;
    if (!upgradeOutboxKey(error)) return false;
    PostgresResult commit = upgrading.commit();
    if (!commit.ok()) return fail(error, commit.get());
    m_connection.setVersion(kArchiveSchemaVersion);
    return true;
}

// Every reception gets the instant of its time text (parsed here, as the readers parse it,
// once per distinct text); of the same reception under several texts one stays, and the
// counts follow what stays.
bool PostgresEngine::upgradeReceptions(std::string& error) {
    const auto bytesOf = [this](const std::string& column) {
        return m_connection.textType() == "bytea" ? column : "convert_to(" + column + ", 'UTF8')";
    };
    const std::string start = "ALTER TABLE reception ADD COLUMN instant_ms bigint;"
                              "CREATE TEMP TABLE reception_instant (rx_text bytea PRIMARY KEY,"
                              " instant_ms bigint NOT NULL) ON COMMIT DROP;"
                              "DECLARE texts NO SCROLL CURSOR FOR SELECT DISTINCT " +
                              bytesOf("rx_text") + " FROM reception;";
    if (!m_connection.exec(start.c_str(), error)) return false;
    constexpr int kRows = 4096;
    const std::string fetch = "FETCH FORWARD " + std::to_string(kRows) + " FROM texts";
    for (;;) {
        PostgresResult rows(
            PQexecParams(db(), fetch.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
        if (!rows.ok()) return fail(error, rows.get());
        const int count = PQntuples(rows.get());
        if (count == 0) break;
        std::string insert = "INSERT INTO reception_instant VALUES ";
        std::vector<std::string> instants(static_cast<std::size_t>(count));
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (int row = 0; row < count; ++row) {
            const std::string_view text = rows.bytes(row, 0);
            instants[static_cast<std::size_t>(row)] = std::to_string(parseReceptionInstant(text));
            values.push_back(text.data());
            lengths.push_back(static_cast<int>(text.size()));
            formats.push_back(1);
            values.push_back(instants[static_cast<std::size_t>(row)].c_str());
            lengths.push_back(0);
            formats.push_back(0);
            insert += (row == 0 ? "($" : ", ($") + std::to_string(2 * row + 1) + "::bytea, $" +
                      std::to_string(2 * row + 2) + "::bigint)";
        }
        PostgresResult inserted(PQexecParams(db(), insert.c_str(), 2 * count, nullptr,
                                             values.data(), lengths.data(), formats.data(), 0));
        if (!inserted.ok()) return fail(error, inserted.get());
        if (count < kRows) break;
    }
    const std::string key = m_connection.queryText(
        "SELECT conname FROM pg_constraint WHERE conrelid = 'reception'::regclass AND"
        " contype = 'p'",
        {});
    if (key.empty()) return fail(error);
    std::string sql = "CLOSE texts;"
                      "UPDATE reception r SET instant_ms = t.instant_ms FROM reception_instant t"
                      " WHERE t.rx_text = " +
                      bytesOf("r.rx_text") +
                      ";"
                      "DELETE FROM reception r USING (SELECT ctid AS row, row_number() OVER"
                      " (PARTITION BY frame_id, source, instant_ms ORDER BY rx_text) AS n FROM"
                      " reception) d WHERE r.ctid = d.row AND d.n > 1;"
                      "ALTER TABLE reception ALTER COLUMN instant_ms SET NOT NULL, DROP"
                      " CONSTRAINT \"" +
                      key +
                      "\", ADD PRIMARY KEY (frame_id, source, instant_ms);"
                      "UPDATE frame SET receptions = c.n FROM (SELECT frame_id, count(*)::integer"
                      " AS n FROM reception GROUP BY frame_id) c WHERE frame.id = c.frame_id AND"
                      " frame.receptions <> c.n;";
    for (int type = 1; type <= 2; ++type)
        sql += "UPDATE " + std::string(valueTableName(type)) +
               " t SET receptions = f.receptions FROM frame f WHERE f.id = t.id AND"
               " t.receptions <> f.receptions;";
    sql += "UPDATE archive_info SET version = " + std::to_string(kReceptionsByInstantVersion) +
           ", change_mark = change_mark + 1;";
    return m_connection.exec(sql.c_str(), error);
}

// A frame's bytes are kept once by the hash exclusion constraint instead of the unique
// index, and the value and reception rows lose their foreign keys (the writers keep them
// with their frames). Constraints a club added itself stay.
bool PostgresEngine::upgradeFrameChecks(std::string& error) {
    const std::string sql =
        m_connection.queryText(
            "SELECT coalesce(string_agg(format('ALTER TABLE %s DROP CONSTRAINT %I;',"
            " conrelid::regclass, conname), ''), '') FROM pg_constraint WHERE (contype = 'f' AND"
            " confrelid = 'frame'::regclass AND conrelid IN ('type1'::regclass, 'type2'::regclass,"
            " 'reception'::regclass) AND pg_get_constraintdef(oid) IN ('FOREIGN KEY (id) REFERENCES"
            " frame(id)', 'FOREIGN KEY (frame_id) REFERENCES frame(id)')) OR (contype = 'u' AND"
            " conrelid = 'frame'::regclass AND pg_get_constraintdef(oid) = 'UNIQUE (ax25)')",
            {}) +
        m_connection.queryText(
            "SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid ="
            " 'frame'::regclass AND conname = 'frame_ax25_once') THEN '' ELSE 'ALTER TABLE frame"
            " ADD CONSTRAINT frame_ax25_once EXCLUDE USING hash (ax25 WITH =);' END",
            {}) +
        "UPDATE archive_info SET version = " + std::to_string(kFrameBytesByHashVersion) +
        ", change_mark = change_mark + 1";
    return m_connection.exec(sql.c_str(), error);
}

// The outbox keyed by time text gets its key by instant instead; what the old key let in
// twice is merged first.
bool PostgresEngine::upgradeOutboxKey(std::string& error) {
    const std::string found =
        m_connection.queryText("SELECT (to_regclass('own_reception') IS NOT NULL)::text || ' ' ||"
                               " (to_regclass('own_reception_by_instant') IS NOT NULL)::text",
                               {});
    if (found.empty()) return fail(error);
    if (found != "true false") return true; // no outbox, or keyed by instant already
    const std::string old = m_connection.queryText(
        "SELECT coalesce(string_agg(format('DROP CONSTRAINT %I', conname), ', '), '') FROM"
        " pg_constraint WHERE conrelid = 'own_reception'::regclass AND contype = 'u' AND"
        " pg_get_constraintdef(oid) = 'UNIQUE (ax25, rx_text)'",
        {});
    const std::string sql = mergeOwnDuplicatesSql("INSERT", "ON CONFLICT DO NOTHING") +
                            kOwnReceptionKeySql +
                            (old.empty() ? "" : "ALTER TABLE own_reception " + old + ";");
    return m_connection.exec(sql.c_str(), error);
}

} // namespace tq3
