#include "decoding/frame_decoder.h"

#include "decoding/date_time.h"

namespace tq3 {

TelemetryRecord& RecordStore::append() {
    if (m_capacity != kUnbounded && count() >= m_capacity) {
        m_records.pop_front();
        ++m_droppedCount;
    }
    return m_records.emplace_back();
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
DecodeOutcome decodeFrame(TelemetryState& state, RecordStore& store, int firstChannel,
                          int endChannel) {
    const FrameBuffer& buffer = state.frameBuffer;
    DecodeOutcome outcome;
    outcome.linkText = callsignText(buffer, 8) + "->" + callsignText(buffer, 1);
    TelemetryRecord& record = store.append();
    outcome.count = store.count();
    record.rxTime = state.currentRxTime;
    record.obcTime = dateTimeText(unixTimeToDate(buffer.readU32LE(18)));
    const auto& table = channelTable();
    for (int channel = firstChannel; channel < endChannel; ++channel)
        record.values[channel] = readChannel(buffer, table[channel]);
    return outcome;
}
} // namespace

DecodeOutcome decodeType1Frame(TelemetryState& state) {
    return decodeFrame(state, state.type1Store, 0, kFirstType2Channel);
}

DecodeOutcome decodeType2Frame(TelemetryState& state) {
    return decodeFrame(state, state.type2Store, kFirstType2Channel, kChannelCount);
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
