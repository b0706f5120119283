#pragma once
// A bulk import into a SQLite archive that does not exist yet: built aside in a scratch file
// and moved into place whole when it ends.

#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive/sqlite_engine.h"

namespace tq3 {

class SqliteBulkImport : public Archive {
public:
    // Starts building the archive at path (which does not exist) in a scratch file beside it,
    // locked while this import builds it; null and error when none can be made.
    static std::unique_ptr<SqliteBulkImport> start(const std::string& path, std::string& error);
    // An import that did not finish leaves nothing behind.
    ~SqliteBulkImport() override;

    AddResult add(std::span<const ArchiveFrame> frames) override;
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
    // The summaries of an import under way are made at its end: until then it has none.
    bool readChannelBuckets(int channel, std::int64_t fromMs, std::int64_t toMs, int maxBuckets,
                            std::vector<ChannelBucket>& out, std::int64_t& bucketMs,
                            std::string& error) override;
    // Moves the scratch archive to the archive's path, or merges it into the archive another
    // writer made there meanwhile. Afterwards the archive is written as a shared one.
    AddResult finishWrites(const AddResult& totals) override;
    // The outbox is the finished archive's: refused while the archive is being built aside.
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
    // The fetch marks are the finished archive's too (sqlite_fetch_mark.cpp).
    bool readFetchMark(const std::string& api, const std::string& norad, FetchMark& mark,
                       std::string& error) override;
    bool writeFetchMark(const std::string& api, const std::string& norad, const FetchMark& mark,
                        std::string& error) override;
    bool buildsAside() const override { return m_building; }

private:
    explicit SqliteBulkImport(std::string path) : m_path(std::move(path)) {}
    // Adds every reception the scratch archive holds to m_engine (the archive's): each frame's
    // first reception, then the others. Returns how many transmissions were new, or -1.
    int mergeScratch(std::string& error);
    // Unlocks the scratch file (moved into place, or removed).
    void releaseScratch();
    // Closes and removes the scratch file.
    void discardScratch();
    // Whether the finished scratch archive opens and reads as a reader opens it; else error.
    bool readsBack(std::string& error);
    // The engine, or why there is none.
    bool engineReady(std::string& error) const;

    std::string m_path;        // the archive's path
    std::string m_scratchPath; // the scratch file until moved into place or removed
    int m_scratchLock = -1;    // its descriptor, locked (flock) while this import builds it
    bool m_building = false;   // writing the scratch file, not yet moved into place
    std::string m_openError;   // why the archive did not open again after the move
    std::unique_ptr<SqliteEngine> m_engine; // the scratch file's while building, then the archive's
};

} // namespace tq3
