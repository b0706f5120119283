#pragma once
// The PostgreSQL engine over one connection: adds batches of frames, reads channels and frames,
// keeps the outbox. Its work is defined by job: postgres_connection.cpp connects and finds or
// makes the archive's tables, postgres_writer.cpp adds frames, postgres_reader.cpp reads them,
// postgres_outbox.cpp keeps the station's own receptions, postgres_fetch_mark.cpp where fetches
// from the DB stand; postgres_archive.cpp opens the engine and is the module's entry.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_schema.h"
#include "archive/channel_summary.h"
#include "archive/frame_key_set.h"
#include "archive/postgres_batch.h"
#include "archive/postgres_connection.h"
#include "decoding/channel_table.h"

namespace tq3 {

class PostgresEngine final : public Archive {
public:
    // Connects to the archive at url; unless use is ArchiveUse::read (a reader creates and
    // changes nothing) creates its tables when missing and brings an archive of an earlier
    // layout to this one; prepares the writer's statements; false and error on failure.
    bool open(const std::string& url, std::string& error, ArchiveUse use);

    // The writer (postgres_writer.cpp).
    AddResult add(std::span<const ArchiveFrame> frames) override;

    // The reader (postgres_reader.cpp).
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
    // The channel summaries (channel_summary_postgres.cpp).
    bool readChannelBuckets(int channel, std::int64_t fromMs, std::int64_t toMs, int maxBuckets,
                            std::vector<ChannelBucket>& out, std::int64_t& bucketMs,
                            std::string& error) override;

    // The outbox (postgres_outbox.cpp).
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

    // The fetch marks (postgres_fetch_mark.cpp).
    bool readFetchMark(const std::string& api, const std::string& norad, FetchMark& mark,
                       std::string& error) override;
    bool writeFetchMark(const std::string& api, const std::string& norad, const FetchMark& mark,
                        std::string& error) override;

public:
    // What a batch changed, for what its transaction keeps beside the rows.
    struct NewTransmission {
        std::int64_t id;
        int frameType;
        std::int64_t instantMs; // of its kept reception
        std::size_t index;      // the batch's frame of that reception (its bytes and values)
    };
    struct MovedInstant { // an archived transmission whose kept reception is now an earlier one
        std::int64_t id;
        int frameType;
        std::int64_t wasMs, nowMs;
    };
    struct BatchChanges {
        std::vector<NewTransmission> added;
        std::vector<MovedInstant> moved;
    };

private:
    PGconn* db() const { return m_connection.get(); }
    bool fail(std::string& error, PGresult* result = nullptr) const {
        return m_connection.fail(error, result);
    }
    // A new connection to the archive found at open, its statements prepared again.
    bool reconnect(std::string& error);
    // True when the connection works or could be made again.
    bool usable(std::string& error);

    // The writer's steps (postgres_writer.cpp; small batches: postgres_pipelined.cpp).
    enum Statement { newFrame, newReception, countReceptions };
    struct Answer {
        std::size_t index; // of the frame in the batch
        std::int64_t id;   // the id the statement returned, -1 for none
    };
    struct Gain {
        std::size_t earliest; // the frame in the batch of the earliest new reception
        int count;            // new receptions
        std::int64_t instant; // of the earliest, or kNoInstant
    };
    static const char* statementName(int frameType, Statement statement);
    static AddResult lost(const std::string& error);
    bool prepareStatements(std::string& error);
    bool addPipelined(std::span<const ArchiveFrame> frames, BatchChanges& changes,
                      AddResult& result, bool& conflict);
    bool runPipelined(std::span<const ArchiveFrame> frames, const std::vector<std::size_t>& which,
                      Statement statement, std::vector<Answer>& answers, AddResult& result,
                      bool& conflict);
    bool countGains(std::span<const ArchiveFrame> frames, const std::map<std::int64_t, Gain>& gains,
                    BatchChanges& changes, AddResult& result, bool& conflict);
    template <typename Send, typename Take>
    bool pipeline(std::size_t count, Send send, Take take, AddResult& result, bool& conflict);
    bool send(const ArchiveFrame& frame, Statement statement);
    bool tryAdd(std::span<const ArchiveFrame> frames, std::span<const StagedTexts> texts,
                const StagedBatch& batch, BatchChanges& changes, AddResult& result, bool& conflict);
    bool addStaged(std::span<const ArchiveFrame> frames, std::span<const StagedTexts> texts,
                   const StagedBatch& batch, BatchChanges& changes, AddResult& result,
                   bool& conflict);
    bool stage(std::span<const ArchiveFrame> frames, std::span<const StagedTexts> texts,
               const StagedBatch& batch, const std::vector<char>& lookUp, AddResult& result,
               bool& conflict);
    bool checkKnownKeys(std::int64_t mark, std::string& error);
    void forgetKnownKeys();
    void keepKnownKeys(std::span<const ArchiveFrame> frames, const BatchChanges& changes);
    bool addNew(std::span<const ArchiveFrame> frames, std::span<const StagedTexts> texts,
                const StagedBatch& batch, const std::vector<std::int64_t>& idOf, AddResult& result,
                bool& conflict);
    bool copyFailed(CopyRows& rows, AddResult& result, bool& conflict) const;
    StagedTexts textsOf(const ArchiveFrame& frame) const;

    // A writer's upgrade of an earlier layout, in one transaction (postgres_upgrade.cpp).
    bool upgradeLayout(std::string& error);
    bool upgradeReceptions(std::string& error);
    bool upgradeOutboxKey(std::string& error);
    bool upgradeFrameChecks(std::string& error);

    // The channel summaries (channel_summary_postgres.cpp): kept in the batch's transaction
    // after its rows, from `batch` (its new transmissions summed here, the instants that
    // moved); made by the upgrade.
    bool keepSummaries(const SummaryBatch& batch, AddResult& result, bool& conflict);
    // Adds the batch's summed buckets of frameType to the kept ones.
    bool mergeBuckets(const SummaryBatch& batch, int frameType, AddResult& result, bool& conflict);
    bool copyBuckets(const SummaryBatch& batch, const std::vector<const SummaryBatch::Key*>& keys,
                     const std::string& table, AddResult& result, bool& conflict);
    static std::int64_t bucketKey(const SummaryBatch::Key& key);
    bool upgradeSummaries(std::string& error);

    // The outbox's tables (postgres_outbox.cpp).
    bool outboxLayout(OutboxLayout& layout, std::string& error);
    bool prepareOutbox(std::string& error);

    PostgresConnection m_connection;
    std::array<double, kChannelCount> m_values{};
    SummaryBatch m_summaries;           // what the batch under way changed in the summaries
    bool m_stagingReady = false;        // this connection's staging tables exist
    bool m_summaryStagingReady = false; // and those of summed buckets
    bool m_outboxReady = false;         // the outbox's tables are known to exist
    bool m_fetchMarkReady = false;      // the fetch mark table is known to exist
    // Keys of the frames archived while this writer has been the archive's only writer since
    // it found it empty (see checkKnownKeys).
    std::size_t m_maxKnownKeys = kMaxKnownKeysShared; // frame keys, and bucket keys, at most
    FrameKeySet m_knownKeys;
    bool m_keysComplete = false; // m_knownKeys holds every archived frame's key
    // The summary buckets' keys (bucketKey) likewise, while it holds each bucket archived.
    FrameKeySet m_knownBuckets;
    bool m_bucketsComplete = false;
    bool m_keysTried = false;        // the first batch has looked whether the archive was empty
    std::int64_t m_markOfBatch = -1; // the change mark the batch under way moved to
    std::int64_t m_markAfterOwnBatch = -1; // the one this writer's last committed batch left
};

} // namespace tq3
