#include "archive/sqlite_engine.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace tq3 {

namespace {
constexpr int kBusyTimeoutMs = 60'000; // a second writer waits this long for the first

// A URI that opens file read-only as a file nobody changes meanwhile.
std::string immutableUri(const std::string& file) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : file) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kDigits[byte >> 4];
            uri += kDigits[byte & 15];
        }
    }
    return uri + "?immutable=1";
}

bool exists(const std::string& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0;
}

// The first read of a connection, which is when SQLite looks at the journal and the log.
int firstRead(const SqliteConnection& connection) {
    sqlite3_busy_timeout(connection.get(), kBusyTimeoutMs);
    sqlite3_extended_result_codes(connection.get(), 1);
    SqliteStatement read;
    if (!read.prepare(connection.get(), "SELECT count(*) FROM sqlite_schema"))
        return sqlite3_extended_errcode(connection.get());
    const int rc = sqlite3_step(read.get());
    return rc == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(connection.get());
}
} // namespace

bool SqliteEngine::rollBackCrashedWriter(const std::string& file, const std::string& name,
                                         std::string& error) {
    const std::string journal = file + "-journal";
    struct stat status {};
    if (::stat(journal.c_str(), &status) != 0 || status.st_size == 0) return true;
    {
        // A live writer's journal is not hot (it holds its lock): the file reads as committed.
        SqliteConnection look;
        if (!look.open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) ||
            firstRead(look) != SQLITE_READONLY_ROLLBACK)
            return true; // anything else is met (and said) by the connection that follows
    }
    const std::string folder = std::filesystem::path(file).parent_path().string();
    const bool mayWrite = ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0 &&
                          ::access(file.c_str(), W_OK) == 0;
    if (mayWrite) {
        SqliteConnection rollBack;
        if (rollBack.open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX) &&
            firstRead(rollBack) == SQLITE_OK)
            return true;
    }
    error = name + ": a writer stopped in the middle of a transaction and left " + journal +
            "; the archive is not read until it is rolled back, which needs write access to " +
            "the file and its folder (" + (mayWrite ? "the roll-back failed" : "not given") + ")";
    return false;
}

void SqliteEngine::ReaderLogFiles::remove() {
    if (file.empty()) return;
    const std::string archive = std::exchange(file, {});
    if (!exists(archive + "-wal") && !exists(archive + "-shm")) return;
    // The last connection to close a WAL-mode database checkpoints and deletes both; one that
    // is not the last leaves them to the others.
    SqliteConnection last;
    if (last.open(archive, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX)) firstRead(last);
}

SqliteEngine::SqliteEngine(std::string name, Writers writers)
    : m_name(std::move(name)), m_writers(writers) {}

// The statements are finalized before the connection closes (members go in reverse order).
SqliteEngine::~SqliteEngine() = default;

std::unique_ptr<SqliteEngine> SqliteEngine::open(const std::string& file, const std::string& name,
                                                 const char* pragmas, Writers writers,
                                                 std::string& error) {
    std::unique_ptr<SqliteEngine> engine(new SqliteEngine(name, writers));
    if (!engine->connect(file, pragmas, error)) return nullptr;
    if (writers == Writers::sole) {
        // Nobody else writes the file: a frame whose key is not among this writer's keys is
        // new without a look into the archive.
        engine->m_keysComplete = true;
        engine->m_keysTried = true;
        engine->m_markAfterOwnBatch = engine->changeMark();
    }
    return engine;
}

bool SqliteEngine::connect(const std::string& file, const char* pragmas, std::string& error) {
    if (m_writers == Writers::none) return connectReader(file, error);
    if (!m_connection.open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX))
        return fail(error);
    sqlite3_busy_timeout(m_connection.get(), kBusyTimeoutMs);
    if (!exec(pragmas, error)) return false;
    {
        SqliteTransaction layout(m_connection);
        if (!layout.began()) return fail(error);
        if (!prepareSchema(error)) return false; // rolled back as layout goes
        if (!layout.commit()) return fail(error);
    }
    m_statements = std::make_unique<Statements>();
    return m_statements->prepare(m_connection.get()) || fail(error);
}

// A reader opens read-only and takes no lock beyond a read's: in WAL mode it never waits for
// a writer. Where it may not make the archive's shared-memory file (a read-only folder,
// another user's archive) and no writer has left a log, it reads the file as it stands.
bool SqliteEngine::connectReader(const std::string& file, std::string& error) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        error = m_name + ": " + std::strerror(errno) + " (no archive there)";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = m_name + ": not a regular file, so not an archive";
        return false;
    }
    if (!rollBackCrashedWriter(file, m_name, error)) return false;
    switch (inspect(file, m_name, error)) {
    case Layout::archive:
        break;
    case Layout::empty:
        error = m_name + ": not an archive (an empty database)";
        return false;
    case Layout::foreign:
        return false;
    }
    const bool logsExisted = exists(file + "-wal") || exists(file + "-shm");
    for (const bool immutable : {false, true}) {
        const std::string name = immutable ? immutableUri(file) : file;
        if (!logsExisted) m_readerLogFiles.file = immutable ? std::string() : file;
        const int flags =
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
        if (!m_connection.open(name, flags)) return fail(error);
        sqlite3_busy_timeout(m_connection.get(), kBusyTimeoutMs);
        const Layout found = layout(error);
        if (found == Layout::archive) break;
        const int code = sqlite3_extended_errcode(m_connection.get());
        // Only a missing shared-memory file: a hot journal (SQLITE_READONLY_ROLLBACK) is never
        // read through.
        const bool noSharedMemory =
            (code & 0xFF) == SQLITE_CANTOPEN ||
            ((code & 0xFF) == SQLITE_READONLY && code != SQLITE_READONLY_ROLLBACK);
        struct stat log {};
        if (immutable || !noSharedMemory || ::stat((file + "-wal").c_str(), &log) == 0) {
            if (found == Layout::empty) error = m_name + ": not an archive (an empty database)";
            return false;
        }
        error.clear();
    }
    // A reader runs only the change mark's statement; the others are prepared where read.
    m_statements = std::make_unique<Statements>();
    return m_statements->readMark.prepare(m_connection.get(),
                                          "SELECT change_mark FROM archive_info") ||
           fail(error);
}

SqliteEngine::Layout SqliteEngine::inspect(const std::string& file, const std::string& name,
                                           std::string& error) {
    // Without a log beside it, the file alone holds the database: it is read as it stands, so
    // that looking at another program's database in WAL mode makes no log or shared memory.
    struct stat log {};
    const bool logged = ::stat((file + "-wal").c_str(), &log) == 0;
    SqliteEngine probe(name, Writers::none);
    const bool opened =
        logged
            ? probe.m_connection.open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
            : probe.m_connection.open(immutableUri(file),
                                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
    if (!opened) {
        probe.fail(error);
        return Layout::foreign;
    }
    sqlite3_busy_timeout(probe.m_connection.get(), kBusyTimeoutMs);
    return probe.layout(error);
}

SqliteEngine::Layout SqliteEngine::layout(std::string& error) const {
    sqlite3* db = m_connection.get();
    SqliteStatement tables;
    if (!tables.prepare(db, "SELECT count(*), count(CASE WHEN type = 'table' AND name IN"
                            " ('archive_info', 'frame', 'reception', 'type1', 'type2')"
                            " THEN 1 END) FROM sqlite_schema") ||
        sqlite3_step(tables.get()) != SQLITE_ROW) {
        fail(error);
        return Layout::foreign;
    }
    const int objects = sqlite3_column_int(tables.get(), 0);
    const int ours = sqlite3_column_int(tables.get(), 1);
    if (objects == 0) return Layout::empty;
    SqliteStatement info;
    if (ours != 5 || !info.prepare(db, "SELECT version, change_mark FROM archive_info") ||
        sqlite3_step(info.get()) != SQLITE_ROW) {
        error = m_name + ": a database of another program, not a mission archive; left as it is";
        return Layout::foreign;
    }
    const long long version = sqlite3_column_int64(info.get(), 0);
    m_version = version;
    if (version < kFirstArchiveSchemaVersion || version > kSqliteDialect.version) {
        error = unknownVersionMessage(m_name, version, kSqliteDialect.version);
        return Layout::foreign;
    }
    return Layout::archive;
}

bool SqliteEngine::close() {
    m_statements.reset();
    const bool closed = m_connection.close();
    if (closed) m_readerLogFiles.remove();
    return closed;
}

bool SqliteEngine::fail(std::string& error) const {
    error = m_name + ": " + m_connection.errorText();
    return false;
}

bool SqliteEngine::exec(const std::string& sql, std::string& error) {
    return m_connection.exec(sql) || fail(error);
}

bool SqliteEngine::step(const SqliteStatement& s, std::string& error) {
    const int rc = sqlite3_step(s.reset());
    sqlite3_reset(s.get());
    return rc == SQLITE_DONE || rc == SQLITE_ROW || fail(error);
}

// Inside the layout transaction: makes the archive's tables in a database without any, brings
// an archive of an earlier version to this version, and refuses anything else.
bool SqliteEngine::prepareSchema(std::string& error) {
    switch (layout(error)) {
    case Layout::empty:
        return exec(archiveTablesSql(kSqliteDialect) + summaryTablesSql(kSqliteDialect) +
                        summaryViewsSql(kSqliteDialect),
                    error);
    case Layout::archive:
        if (m_version == kFirstArchiveSchemaVersion && !upgradeReceptions(error)) return false;
        if (m_version < kSummaryVersion && !upgradeSummaries(error)) return false;
        return exec(frameByInstantSql(kSqliteDialect), error) && upgradeOutboxKey(error);
    case Layout::foreign:
        return false;
    }
    return false;
}

} // namespace tq3
