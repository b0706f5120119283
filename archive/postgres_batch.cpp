/*
 * Stages a batch of frames for the PostgreSQL writer and streams rows to the server in COPY's
 * binary format. stageBatch skips frames whose telemetryFrameType is 0 and groups the rest by
 * their exact bytes into transmissions. Within each transmission it counts a source and instant
 * once, and tracks which frame is the earliest reception. A CopyRows is used as start, then for
 * each row a row(fields) followed by that many field calls, then finish. A failed send is
 * remembered and reported by finish.
 */
#include "archive/postgres_batch.h"

#include <bit>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "archive/archive_schema.h"

namespace tq3 {

namespace {
// The view points into the frame, so keys made from it last only as long as the frames span.
std::string_view bytesOf(const ArchiveFrame& frame) {
    return {reinterpret_cast<const char*>(frame.ax25.data()), frame.ax25.size()};
}

// A reception of one transmission: where and when it was heard.
struct ReceptionKey {
    int transmission;
    std::string_view source;
    std::int64_t instant;
    bool operator==(const ReceptionKey&) const = default;
};
struct ReceptionHash {
    std::size_t operator()(const ReceptionKey& key) const {
        return std::hash<std::string_view>()(key.source) ^
               (std::hash<std::int64_t>()(key.instant) * 31 +
                static_cast<std::size_t>(key.transmission));
    }
};

} // namespace

StagedBatch stageBatch(std::span<const ArchiveFrame> frames, std::span<const StagedTexts> texts) {
    StagedBatch batch;
    std::unordered_map<std::string_view, int> transmissionOf;
    std::unordered_set<ReceptionKey, ReceptionHash> heard;
    transmissionOf.reserve(frames.size());
    heard.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int type = telemetryFrameType(frames[i].ax25);
        if (type == 0) continue;
        ++batch.telemetry;
        // A new transmission's index is the current size, so its first frame starts as the kept
        // one with no receptions counted yet.
        const auto [found, fresh] = transmissionOf.try_emplace(
            bytesOf(frames[i]), static_cast<int>(batch.transmissions.size()));
        if (fresh) batch.transmissions.push_back({i, type, 0});
        auto& transmission = batch.transmissions[static_cast<std::size_t>(found->second)];
        // texts is indexed like frames and must be at least as long; a repeat of transmission,
        // source and instant is skipped.
        if (!heard.insert({found->second, texts[i].source, frames[i].instantMs}).second) continue;
        ++transmission.receptions;
        batch.receptions.push_back({found->second, i});
        if (isEarlierReception(frames[i].instantMs, frames[transmission.kept].instantMs))
            transmission.kept = i;
    }
    return batch;
}

bool CopyRows::start(PGconn* db, const char* sql) {
    m_db = db;
    PGresult* started = PQexec(db, sql);
    if (PQresultStatus(started) != PGRES_COPY_IN) {
        m_failure = started;
        return false;
    }
    PQclear(started);
    static constexpr char kHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";
    // 19 bytes: an 11-byte signature ending in a zero byte, then zero flags and a zero extension
    // length; the explicit count keeps the embedded zeros.
    m_buffer.assign(kHeader, 19); // signature, flags, no header extension
    return true;
}

// Writes the low size bytes, most significant first: big(0x1234, 2) pushes 0x12, then 0x34.
void CopyRows::big(std::uint64_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        m_buffer.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void CopyRows::row(int fields) {
    big(static_cast<std::uint64_t>(fields), 2);
    // Past 1 << 20 bytes the buffer is sent; once a send fails, m_ok stays false and later sends
    // are skipped.
    if (m_buffer.size() >= (1u << 20)) m_ok = m_ok && flush();
}

void CopyRows::int32(std::int32_t value) {
    // Each field is its length in 4 bytes, then its bytes.
    big(4, 4);
    big(static_cast<std::uint32_t>(value), 4);
}

void CopyRows::int64(std::int64_t value) {
    big(8, 4);
    big(static_cast<std::uint64_t>(value), 8);
}

void CopyRows::float8(double value) {
    // The double's bit pattern, sent as 8 bytes.
    int64(std::bit_cast<std::int64_t>(value));
}

void CopyRows::bytes(std::string_view value) {
    big(value.size(), 4);
    m_buffer.append(value);
}

void CopyRows::null() {
    // A length of -1 marks NULL.
    big(0xFFFFFFFFu, 4);
}

bool CopyRows::flush() {
    const bool sent = PQputCopyData(m_db, m_buffer.data(), static_cast<int>(m_buffer.size())) == 1;
    m_buffer.clear();
    return sent;
}

bool CopyRows::finish() {
    // A field count of -1 is the trailer that ends binary COPY data.
    big(0xFFFF, 2);
    m_ok = m_ok && flush();
    // An error message passed here makes the server abort the copy instead of keeping the rows.
    if (PQputCopyEnd(m_db, m_ok ? nullptr : "the rows could not be sent") != 1) m_ok = false;
    PGresult* ended = PQgetResult(m_db);
    if (PQresultStatus(ended) != PGRES_COMMAND_OK) {
        m_ok = false;
        m_failure = ended;
    } else {
        PQclear(ended);
    }
    // The remaining results are drained so the connection can take its next statement.
    while (PGresult* rest = PQgetResult(m_db))
        PQclear(rest);
    return m_ok;
}

CopyRows::~CopyRows() {
    PQclear(m_failure);
}

} // namespace tq3
