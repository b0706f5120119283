#pragma once
// The SQLite engine over one connection: adds batches of frames, reads channels and frames,
// keeps the outbox. Its work is defined by job: sqlite_engine.cpp opens the connection and
// makes or checks the layout, sqlite_writer.cpp adds frames, sqlite_reader.cpp reads them,
// sqlite_outbox.cpp keeps the station's own receptions, sqlite_fetch_mark.cpp where fetches
// from the DB stand.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "archive/channel_summary.h"
#include "archive/frame_key_set.h"
#include "archive/sqlite_connection.h"
#include "decoding/channel_table.h"

namespace tq3 {

// The journal and page cache of archives shared with other writers and readers. 16 KB pages:
// fewer page writes per import. An 8 MB cache holds a batch's new pages and the key index of a
// mission's imports; a larger one only costs a fresh process the memory it touches.
inline constexpr const char* kSharedPragmas =
    "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
    " PRAGMA cache_size = -8192;";
// A bulk import's scratch file is its own until it is moved into place whole: no journal, no
// syncs, no locking between transactions. A crash leaves only the scratch file behind.
inline constexpr const char* kScratchPragmas =
    "PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
    " PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -8192;";

// How the archive's tables are spelled in SQLite.
inline constexpr SchemaDialect kSqliteDialect{
    .version = kSummaryVersion, // its layout last changed with the channel summaries
    .integer = "INTEGER",
    .bigint = "INTEGER",
    .text = "TEXT",
    .bytes = "BLOB",
    .value = "REAL", // NULL: not a number
    .serialKey = "INTEGER PRIMARY KEY",
    // Transmissions in reception order with what a pass log reads of them, without touching
    // the frame rows (and their bytes). Writers add it to archives made before it existed.
    .frameByInstant = "instant_ms, frame_type, receptions, source",
    .frameKeyColumn = true,
    .frameBytesOnce = "",
    .frameReferences = true,
    .keyOrderedTables = true,
    .parameter = "?",
    .lowestOf = "min",
    .highestOf = "max",
    .summaryValue = "REAL",
    .notANumberValues = false, // NaN is kept as NULL
    .lateralJoins = false,
};

class SqliteEngine : public Archive {
public:
    enum class Writers {
        shared, // other connections write the file too (with the write-ahead log)
        sole,   // nobody else writes it, and it has no journal: a failed batch loses the file
        none,   // a reader: the file is opened read-only, nothing is created or changed
    };
    // What a database file holds, as a writer sees it before touching it.
    enum class Layout {
        empty,   // no tables at all: the archive's may be made in it
        archive, // this program's archive of the version it writes, or of version 1
        foreign, // anything else: never written (error says why)
    };

    // Looks at file through a read-only connection, changing nothing.
    static Layout inspect(const std::string& file, const std::string& name, std::string& error);
    // A writer that died mid-transaction left a hot journal beside file: its half-written pages
    // are in the file. SQLite rolls it back on a read-write connection's first read, which is
    // made here when the folder and file may be written; otherwise false and error say why
    // the file cannot be read. True when there is nothing to roll back.
    static bool rollBackCrashedWriter(const std::string& file, const std::string& name,
                                      std::string& error);
    // Opens file, named `name` in messages: its pragmas, its layout (made when it has none) and
    // the statements; a reader (Writers::none) only reads an existing archive. Null and error
    // on failure.
    static std::unique_ptr<SqliteEngine> open(const std::string& file, const std::string& name,
                                              const char* pragmas, Writers writers,
                                              std::string& error);
    ~SqliteEngine() override;

    // The writer (sqlite_writer.cpp).
    AddResult add(std::span<const ArchiveFrame> frames) override;

    // The reader (sqlite_reader.cpp).
    bool readChannel(int channel, std::int64_t fromMs, std::int64_t toMs,
                     std::vector<ChannelSample>& out, std::string& error) override;
    std::int64_t changeMark() override;
    bool listSources(std::vector<SourceReceptions>& out, std::string& error) override;
    bool forEachFrame(int frameType, std::int64_t fromMs, std::int64_t toMs,
                      const std::function<bool(const StoredFrame&)>& visit,
                      std::string& error) override;
    bool forEachHeardFrame(std::int64_t fromMs, std::int64_t toMs, bool newestFirst,
                           const std::function<bool(const HeardFrame&)>& visit,
                           std::string& error) override;
    // The channel summaries (channel_summary_sqlite.cpp).
    bool readChannelBuckets(int channel, std::int64_t fromMs, std::int64_t toMs, int maxBuckets,
                            std::vector<ChannelBucket>& out, std::int64_t& bucketMs,
                            std::string& error) override;
    // Writes the summaries a sole writer (a bulk import) has summed while it added: it keeps
    // them across its batches and calls this once at its end. False and error on failure.
    bool finishSummaries(std::string& error);

    // The outbox (sqlite_outbox.cpp).
    bool addOwnReceptions(std::span<const ArchiveFrame> frames, const std::string& station,
                          std::string& error, std::int64_t* recorded = nullptr) override;
    bool unsentReceptions(const std::string& server, const std::string& station,
                          std::int64_t afterId, std::size_t limit, std::vector<OwnReception>& out,
                          std::string& error) override;
    bool countUnsentReceptions(const std::string& server, const std::string& station,
                               std::int64_t afterId, std::int64_t& count,
                               std::string& error) override;
    bool claimReception(std::int64_t id, const std::string& server, const std::string& claimant,
                        std::int64_t leaseMs, bool& claimed, std::string& error) override;
    bool releaseClaim(std::int64_t id, const std::string& server, const std::string& claimant,
                      std::string& error) override;
    bool recordAnswer(std::int64_t id, const std::string& server, std::int64_t answeredMs,
                      int httpStatus, const std::string& reason, std::string& error) override;
    bool adoptReceptions(const std::string& station, std::int64_t& adopted,
                         std::string& error) override;
    bool requeueRefused(const std::string& server, const std::string& station,
                        std::int64_t& requeued, std::string& error) override;
    bool listOutbox(OutboxListing& out, std::string& error) override;
    bool uploadServers(std::vector<std::string>& out, std::string& error) override;
    bool renameUploadServer(const std::string& from, const std::string& to,
                            std::string& error) override;

    // The fetch marks (sqlite_fetch_mark.cpp).
    bool readFetchMark(const std::string& api, const std::string& norad, FetchMark& mark,
                       std::string& error) override;
    bool writeFetchMark(const std::string& api, const std::string& norad, const FetchMark& mark,
                        std::string& error) override;

    // Runs sql on the connection; false and error on failure.
    bool exec(const std::string& sql, std::string& error);
    // Closes the connection (its statements first); false when SQLite could not close it.
    bool close();
    // Why the file was lost (a failed batch of a sole writer without journal), else empty.
    const std::string& lostError() const { return m_lostError; }

private:
    // The statements a writer runs, prepared once per connection (a reader prepares readMark
    // only).
    struct Statements {
        struct PerType {
            SqliteStatement insert;     // (instant, id, receptions, values...)
            SqliteStatement insertMany; // the same, kRowsPerInsert rows
            SqliteStatement bump;       // one more reception of (instant, id)
            SqliteStatement earlier;    // one more reception, now at instant ?1, of (?2, ?3)
        };
        SqliteStatement find, insertFrame, insertFrames, nextId, bumpFrame, earlierFrame, reception,
            mark, readMark, anyFrame;
        PerType perType[2];
        SqliteStatement mergeSummary[2]; // one bucket into a type's summaries, made when needed

        bool prepare(sqlite3* db);
    };
    struct Queued { // a new transmission waiting for writeQueued
        const ArchiveFrame* frame;
        std::int64_t key, instant, id;
        int type;
    };

    SqliteEngine(std::string name, Writers writers);
    bool connect(const std::string& file, const char* pragmas, std::string& error);
    bool connectReader(const std::string& file, std::string& error);
    bool prepareSchema(std::string& error);
    // Brings a version-1 archive to this version inside the layout transaction: its further
    // receptions keyed by instant, the same reception under several time texts merged
    // (sqlite_upgrade.cpp). False and error on failure.
    bool upgradeReceptions(std::string& error);
    // Keys an outbox made by time text by instant instead, merging what the old key let in
    // twice (sqlite_upgrade.cpp); nothing when it has no outbox or is keyed so already.
    bool upgradeOutboxKey(std::string& error);
    // Gives an archive of an earlier version its channel summaries, made from its rows, and
    // the views (channel_summary_sqlite.cpp).
    bool upgradeSummaries(std::string& error);
    // Inside the batch's transaction, after its rows: the summaries follow m_summaries, the
    // batch's new transmissions and moved instants (channel_summary_sqlite.cpp).
    bool keepSummaries(std::string& error);
    // Layout of the open connection's database.
    Layout layout(std::string& error) const;
    bool fail(std::string& error) const;
    bool step(const SqliteStatement& s, std::string& error);
    // Forgets the failed batch's queued frames and keys; the transaction rolls back after.
    AddResult failed(AddResult& result);
    bool checkKnownKeys(std::string& error);
    void forgetKnownKeys();
    bool addOne(const ArchiveFrame& frame, AddResult& result);
    bool addRepeat(const ArchiveFrame& frame, std::int64_t instant, AddResult& result);
    bool queueNew(const ArchiveFrame& frame, int type, std::int64_t key, std::int64_t instant,
                  AddResult& result);
    bool readNextId(std::string& error);
    bool writeQueued(std::string& error);
    bool writeRows(const SqliteStatement& one, const SqliteStatement& many, int type,
                   std::string& error);
    void bindRow(sqlite3_stmt* s, int& parameter, const Queued& q, int type);
    void bindFrameRow(sqlite3_stmt* s, int& parameter, const Queued& q);
    void bindValueRow(sqlite3_stmt* s, int& parameter, const Queued& q);
    bool addReception(std::int64_t id, const std::string& source, std::int64_t instant,
                      const std::string& rxText, std::string& error);
    // Makes the outbox's tables, or adds what an older outbox lacks (a writer); false and
    // error on failure.
    bool prepareOutbox(std::string& error);
    // What the outbox is, read without a change; false and error when that cannot be read.
    bool outboxLayout(OutboxLayout& layout, std::string& error);
    // Whether column is in its table; false and error when that cannot be read.
    bool hasColumn(const OutboxColumn& column, bool& present, std::string& error);

    static constexpr std::size_t kRowsPerInsert = 32;          // rows a statement writes at once
    static constexpr std::size_t kQueuedAtMost = 4096;         // new transmissions queued at most
    static constexpr std::size_t kSummaryBucketsHeld = 16'384; // about 20 MB of buckets

    // The -wal and -shm a reader's connection made beside a WAL-mode archive (none existed):
    // once that connection is closed, a read-write connection's close removes them unless
    // another connection has the archive open. A reader leaves nothing behind.
    struct ReaderLogFiles {
        std::string file; // the archive; empty: nothing to remove
        ReaderLogFiles() = default;
        ReaderLogFiles(const ReaderLogFiles&) = delete;
        ReaderLogFiles& operator=(const ReaderLogFiles&) = delete;
        ~ReaderLogFiles() { remove(); }
        void remove();
    };

    std::string m_name; // the archive's name in messages: its path, also while built aside
    Writers m_writers;
    mutable long long m_version = kSqliteDialect.version; // as layout() found it
    std::string m_lostError;
    ReaderLogFiles m_readerLogFiles; // removed after m_connection has closed
    SqliteConnection m_connection;
    std::unique_ptr<Statements> m_statements; // prepared on m_connection; gone before it closes
    std::vector<Queued> m_queued;
    FrameKeySet m_queuedKeys;
    std::vector<const Queued*> m_rows; // the queued rows one statement kind writes
    std::int64_t m_nextFreeId = 1;     // frame ids are given in order of arrival
    std::array<double, kChannelCount> m_values{};
    // What the batch under way changed in the summaries; a sole writer's spans its batches
    // until it holds kSummaryBucketsHeld buckets.
    SummaryBatch m_summaries;
    FrameKeySet m_knownKeys;     // keys of the frames archived (see checkKnownKeys)
    bool m_keysComplete = false; // m_knownKeys holds every archived frame's key
    bool m_keysTried = false;    // the first batch has looked whether the archive was empty
    std::int64_t m_markAfterOwnBatch = -1; // change mark after this connection's last batch
    bool m_outboxReady = false;            // the outbox's tables are known to exist
    bool m_fetchMarkReady = false;         // the fetch mark table is known to exist
};

} // namespace tq3
