#include "decoding/frame_decoder.h"

#include "decoding/date_time.h"

#include <stdexcept>

namespace tq3 {

TelemetryRecord& RecordStore::slot(std::int64_t index) {
    if (m_capacity != kUnbounded) index %= m_capacity;
    const auto chunk = static_cast<std::size_t>(index / kChunkSize);
    while (m_chunks.size() <= chunk)
        m_chunks.push_back(std::make_unique<TelemetryRecord[]>(kChunkSize));
    return m_chunks[chunk][static_cast<std::size_t>(index % kChunkSize)];
}

const TelemetryRecord& RecordStore::record(int n) const {
    if (!hasRecord(n)) throw std::out_of_range("record number");
    std::int64_t index = m_head + n - 1;
    if (m_capacity != kUnbounded) index %= m_capacity;
    return m_chunks[static_cast<std::size_t>(index / kChunkSize)]
                   [static_cast<std::size_t>(index % kChunkSize)];
}

TelemetryRecord& RecordStore::append() {
    TelemetryRecord* record;
    if (m_capacity != kUnbounded && m_count >= m_capacity) {
        record = &slot(m_head); // the oldest record's slot becomes the newest
        m_head = (m_head + 1) % m_capacity;
        ++m_droppedCount;
    } else {
        record = &slot(m_head + m_count);
        ++m_count;
    }
    // A reused slot keeps its values: the decoder rewrites every channel of the store's frame
    // type, and the other type's channels are never written in this store, so they stay 0.
    return *record;
}

std::string DecodeOutcome::linkText() const {
    FrameBuffer buffer;
    buffer.store(1, addresses);
    return callsignText(buffer, 8) + "->" + callsignText(buffer, 1);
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
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) {
        text.clear();
    } else {
        text.erase(text.find_last_not_of(' ') + 1);
        text.erase(0, begin);
    }
    const int ssid = (buffer.at(first + 6) & 0x1E) >> 1;
    if (ssid > 0) {
        text.push_back('-');
        text += std::to_string(ssid);
    }
    return text;
}

namespace {
DecodeOutcome decodeFrame(TelemetryState& state, RecordStore& store, int frameType,
                          int firstChannel, int endChannel) {
    const FrameBuffer& buffer = state.frameBuffer;
    DecodeOutcome outcome;
    for (int i = 0; i < 14; ++i)
        outcome.addresses[i] = buffer.at(i + 1);
    TelemetryRecord& record = store.append();
    outcome.count = store.count();
    outcome.frameType = frameType;
    record.rxTime = state.currentRxTime;
    assignDateTimeText(record.obcTime, unixTimeToDate(buffer.readU32LE(18)));
    const auto& table = channelTable();
    for (int channel = firstChannel; channel < endChannel; ++channel)
        record.values[channel] = readChannelField(buffer.data(), table[channel]);
    return outcome;
}
} // namespace

DecodeOutcome decodeType1Frame(TelemetryState& state) {
    return decodeFrame(state, state.type1Store, 1, 0, kFirstType2Channel);
}

DecodeOutcome decodeType2Frame(TelemetryState& state) {
    return decodeFrame(state, state.type2Store, 2, kFirstType2Channel, kChannelCount);
}

void resetStores(TelemetryState& state) {
    state.type1Store.reset();
    state.type2Store.reset();
    state.droppedRecordsReported = false;
}

const RecordStore& storeOfChannel(const TelemetryState& state, int channel) {
    return channelFrameType(channel) == 1 ? state.type1Store : state.type2Store;
}

} // namespace tq3
