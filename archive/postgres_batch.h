#pragma once
// A batch of frames as the PostgreSQL writer stages it: each transmission once with its
// earliest reception kept, each reception once per source and instant, sent to the server's
// staging tables with COPY in binary rows, so a batch is merged with a few statements.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "archive/archive_frame.h"
#include "archive/postgres_connection.h"

namespace tq3 {

// A frame's texts as the archive keeps them (bytes, or UTF-8 for a first-version layout).
struct StagedTexts {
    std::string rxText, source;
};

struct StagedBatch {
    struct Transmission {
        std::size_t kept; // the frame of the earliest reception (the first of equals)
        int frameType;
        int receptions; // distinct receptions in the batch
    };
    struct Reception {
        int transmission;  // index into transmissions
        std::size_t index; // the frame in the batch (the first of its source and instant)
    };
    std::vector<Transmission> transmissions; // in order of first appearance
    std::vector<Reception> receptions;       // in batch order
    int telemetry = 0;                       // telemetry frames in the batch
};

// Groups a batch's telemetry frames by their bytes and their receptions by source and instant;
// texts[i] are frame i's texts as the archive keeps them.
StagedBatch stageBatch(std::span<const ArchiveFrame> frames, std::span<const StagedTexts> texts);

// Rows sent with COPY ... FROM STDIN (FORMAT binary), in pieces of about a megabyte.
class CopyRows {
public:
    // Starts the copy of sql (a COPY ... FROM STDIN (FORMAT binary)); false when the server
    // refused it (its result is then in failure()).
    bool start(PGconn* db, const char* sql);
    void row(int fields);
    void int32(std::int32_t value);
    void int64(std::int64_t value);
    void float8(double value);
    void bytes(std::string_view value);
    void null();
    // Ends the rows; false when a piece could not be sent or the server refused them.
    bool finish();
    // The server's answer to a failed copy or its start (null when the rows could not be sent).
    PostgresResult takeFailure() { return PostgresResult(std::exchange(m_failure, nullptr)); }
    ~CopyRows();

private:
    bool flush();
    void big(std::uint64_t value, int size); // big-endian, as the server reads binary rows

    PGconn* m_db = nullptr;
    std::string m_buffer;
    bool m_ok = true;
    PGresult* m_failure = nullptr;
};

} // namespace tq3
