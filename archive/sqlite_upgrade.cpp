// A writer brings an archive of an earlier layout to this one, inside its layout transaction.
#include "archive/sqlite_engine.h"

namespace tq3 {

namespace {
// tq3_reception_instant(text): the UTC ms of a reception time text, as the readers parse it.
void receptionInstant(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]));
    sqlite3_result_int64(
        context, parseReceptionInstant(text ? std::string_view(text, size) : std::string_view()));
}
} // namespace

// A WITHOUT ROWID table takes no new key: the further receptions move to a table keyed by
// instant. Of the same reception under several texts the first stays; one that is the frame's
// kept reception under another text goes. The counts follow what stays.
bool SqliteEngine::upgradeReceptions(std::string& error) {
    if (sqlite3_create_function(m_connection.get(), "tq3_reception_instant", 1,
                                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, receptionInstant,
                                nullptr, nullptr) != SQLITE_OK)
        return fail(error);
    const std::string recount =
        "(SELECT count(*) FROM reception r WHERE r.frame_id = frame.id) + 1";
    std::string sql = receptionTableSql(kSqliteDialect, "reception_by_instant") +
                      "INSERT OR IGNORE INTO reception_by_instant (frame_id, source, instant_ms,"
                      " rx_text) SELECT frame_id, source, tq3_reception_instant(rx_text), rx_text"
                      " FROM reception ORDER BY frame_id, source, rx_text;"
                      "DELETE FROM reception_by_instant WHERE EXISTS (SELECT 1 FROM frame f WHERE"
                      " f.id = reception_by_instant.frame_id AND f.source ="
                      " reception_by_instant.source AND f.instant_ms ="
                      " reception_by_instant.instant_ms);"
                      "DROP TABLE reception;"
                      "ALTER TABLE reception_by_instant RENAME TO reception;"
                      "UPDATE frame SET receptions = " +
                      recount + " WHERE receptions <> " + recount + ";";
    for (int type = 1; type <= 2; ++type) {
        const std::string table(valueTableName(type));
        const std::string counted =
            "(SELECT f.receptions FROM frame f WHERE f.id = " + table + ".id)";
        sql += "UPDATE " + table + " SET receptions = " + counted + " WHERE receptions <> " +
               counted + ";";
    }
    sql += "UPDATE archive_info SET version = " + std::to_string(kReceptionsByInstantVersion) +
           ", change_mark = change_mark + 1;";
    const bool upgraded = exec(sql, error);
    sqlite3_create_function(m_connection.get(), "tq3_reception_instant", 1, SQLITE_UTF8, nullptr,
                            nullptr, nullptr, nullptr);
    if (upgraded) m_version = kReceptionsByInstantVersion;
    return upgraded;
}

// The outbox keyed by time text (its table's own UNIQUE (ax25, rx_text), which SQLite cannot
// drop) gets the key by instant beside it; what the old key let in twice is merged first.
bool SqliteEngine::upgradeOutboxKey(std::string& error) {
    bool outbox = false, keyed = false;
    {
        // Finished before the merge: a table is not dropped while a statement reads.
        SqliteStatement look;
        if (!look.prepare(m_connection.get(),
                          "SELECT count(CASE WHEN name = 'own_reception' THEN 1 END), count(CASE"
                          " WHEN name = 'own_reception_by_instant' THEN 1 END) FROM"
                          " sqlite_schema") ||
            sqlite3_step(look.get()) != SQLITE_ROW)
            return fail(error);
        outbox = sqlite3_column_int(look.get(), 0) == 1;
        keyed = sqlite3_column_int(look.get(), 1) == 1;
    }
    if (!outbox || keyed) return true;
    return exec(mergeOwnDuplicatesSql("INSERT OR IGNORE", "") + kOwnReceptionKeySql, error);
}

} // namespace tq3
