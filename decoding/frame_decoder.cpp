/*
 * Keeps decoded telemetry records in two stores and decodes frames into them. decodeIntoStore
 * recognizes a frame and takes a slot from the store of its type through RecordStore::append. It
 * then lets decodeFrame fill the channels and times, and stamps the reception instant and a
 * sequence number shared by both stores. RecordStore maps record numbers onto a ring of slots held
 * in fixed-size chunks. callsignText and DecodeOutcome::linkText turn the kept address bytes into
 * the link label.
 */
#include "decoding/frame_decoder.h"

#include "decoding/date_time.h"

#include <algorithm>
#include <stdexcept>

namespace tq3 {

TelemetryRecord& RecordStore::slot(std::int64_t index) {
    // A bounded store wraps indexes into 0..capacity-1: with capacity 1000, index 1000 is slot 0.
    if (m_capacity != kUnbounded) index %= m_capacity;
    const auto chunk = static_cast<std::size_t>(index / kChunkSize);
    // Chunks are added on first use and never freed. Each is its own heap array, so references to
    // records stay valid while m_chunks grows. Index 130 is chunk 2, cell 2.
    while (m_chunks.size() <= chunk)
        m_chunks.push_back(std::make_unique<TelemetryRecord[]>(kChunkSize));
    return m_chunks[chunk][static_cast<std::size_t>(index % kChunkSize)];
}

const TelemetryRecord& RecordStore::record(int n) const {
    if (!hasRecord(n)) throw std::out_of_range("record number");
    // Record 1 sits at m_head: with capacity 1000 and head 5, record 1000 is slot 1004 % 1000 = 4.
    std::int64_t index = m_head + n - 1;
    if (m_capacity != kUnbounded) index %= m_capacity;
    return m_chunks[static_cast<std::size_t>(index / kChunkSize)]
                   [static_cast<std::size_t>(index % kChunkSize)];
}

TelemetryRecord& RecordStore::append() {
    TelemetryRecord* record;
    // In a full bounded store the count stays at capacity, the head moves on by one and the drop
    // is counted.
    if (m_capacity != kUnbounded && m_count >= m_capacity) {
        record = &slot(m_head); // the oldest record's slot becomes the newest
        m_head = (m_head + 1) % m_capacity;
        ++m_droppedCount;
    } else {
        // If the store is not full, the record goes in the slot after the newest record; after a
        // reset that slot may already have been used.
        record = &slot(m_head + m_count);
        ++m_count;
    }
    // A reused slot keeps its values: the decoder rewrites every channel of the store's frame
    // type, and the other type's channels are never written in this store, so they stay 0.
    return *record;
}

std::string DecodeOutcome::linkText() const {
    const FrameBuffer frame(addresses);
    // The 14 address bytes hold the destination at positions 1..7 and the source at 8..14, so the
    // source is written first.
    return callsignText(frame, 8) + "->" + callsignText(frame, 1);
}

std::string callsignText(const FrameBuffer& buffer, int first) {
    std::string text;
    for (int position = first; position < first + 6; ++position) {
        // Characters are shifted left by one; halves round to the even neighbour.
        const int byte = buffer.at(position);
        int code = byte >> 1;
        if ((byte & 1) && (code & 1)) ++code;
        text.push_back(static_cast<char>(code));
    }
    // Spaces pad the six characters and are trimmed at both ends; an address of spaces only gives
    // empty text.
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) {
        text.clear();
    } else {
        text.erase(text.find_last_not_of(' ') + 1);
        text.erase(0, begin);
    }
    // Bits 1..4 of the seventh byte give the SSID, 0..15: 0x62 masks to 0x02 and appends "-1".
    const int ssid = (buffer.at(first + 6) & 0x1E) >> 1;
    if (ssid > 0) {
        text.push_back('-');
        text += std::to_string(ssid);
    }
    return text;
}

namespace {
// The channels first..end-1 of the frame into the record (constant bounds: the loop unrolls).
template <int First, int End> void readChannels(const FrameBuffer& frame, TelemetryRecord& record) {
    const auto& table = channelTable();
    // Writes only the channels First..End-1, so values outside that range keep what they held.
    for (int channel = First; channel < End; ++channel)
        record.values[channel] = readChannel(frame, table[channel]);
}
} // namespace

FrameRecognition decodeFrame(const FrameBuffer& frame, std::string_view rxTime,
                             TelemetryRecord& record) {
    const FrameRecognition kind = recognizeFrame(frame);
    // For a frame that is not telemetry, the record is left exactly as it was.
    if (!kind) return kind;
    record.rxTime.assign(rxTime);
    // The on-board time is the unsigned 32-bit count of seconds at position 18; a count outside
    // the years 1 to 9999 gives empty text.
    assignDateTimeText(record.obcTime, unixTimeToDate(frame.readU32LE(18)));
    if (kind.frameType == 1)
        readChannels<0, kFirstType2Channel>(frame, record);
    else
        readChannels<kFirstType2Channel, kChannelCount>(frame, record);
    return kind;
}

DecodeOutcome decodeIntoStore(const FrameBuffer& frame, TelemetryState& state) {
    DecodeOutcome outcome;
    // Recognition comes before append, so a rejected frame takes no slot and drops no old record;
    // decodeFrame recognizes it again and gets the same result.
    const FrameRecognition kind = recognizeFrame(frame);
    outcome.rejection = kind.rejection;
    if (!kind) return outcome;
    RecordStore& store = kind.frameType == 1 ? state.type1Store : state.type2Store;
    TelemetryRecord& record = store.append();
    decodeFrame(frame, state.currentRxTime, record);
    record.rxInstant = state.currentRxInstant;
    // Pre-increment, so the first record decoded gets sequence 1; resetStores does not reset this
    // counter.
    record.sequence = ++state.decodedRecords;
    outcome.frameType = kind.frameType;
    // A full bounded store reports its capacity here, not an ever-growing number.
    outcome.count = store.count();
    // Any recognized frame has at least 152 bytes, so copying 14 stays inside it.
    std::copy_n(frame.bytes().begin(), outcome.addresses.size(), outcome.addresses.begin());
    return outcome;
}

void resetStores(TelemetryState& state) {
    state.type1Store.reset();
    state.type2Store.reset();
    // Cleared so that the note about dropped records can be logged again.
    state.droppedRecordsReported = false;
}

const RecordStore& storeOfChannel(const TelemetryState& state, int channel) {
    return channelFrameType(channel) == 1 ? state.type1Store : state.type2Store;
}

} // namespace tq3
