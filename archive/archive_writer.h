#pragma once
// The archive as its writers see it: batches of received frames go in, each transmission once.

#include <cstdint>
#include <span>
#include <string>

#include "archive/archive_frame.h"

namespace tq3 {

struct AddResult {
    int added = 0;               // transmissions new to the archive
    int repeats = 0;             // receptions of transmissions already archived
    std::string error;           // empty: committed; otherwise nothing of the batch was written
    bool connectionLost = false; // the server could not be reached: the batch may be tried again
};

class ArchiveWriter {
public:
    virtual ~ArchiveWriter() = default;
    // Adds a batch of frames in one transaction.
    virtual AddResult add(std::span<const ArchiveFrame> frames) = 0;
    // Ends this writer's adding; totals are what its adds reported. A bulk import's new archive
    // appears now, and totals are corrected when another writer made the archive meanwhile.
    // An error: nothing of the bulk import appears.
    virtual AddResult finishWrites(const AddResult& totals) { return totals; }
    // True while added batches only appear at finishWrites (a new archive built aside): a
    // failure before then leaves none of them.
    virtual bool buildsAside() const { return false; }
    // Grows whenever any writer adds frames; below 0 when the archive cannot be read, so a
    // writer that finished can tell that its archive reads back.
    virtual std::int64_t changeMark() = 0;
};

} // namespace tq3
