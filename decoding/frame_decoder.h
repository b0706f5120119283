#pragma once
// Decoded records, the two record stores, the program-wide decoding state and the decoders.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/channel_table.h"
#include "decoding/frame_buffer.h"
#include "decoding/reception.h"

namespace tq3 {

struct TelemetryRecord {
    std::array<double, kChannelCount> values{}; // index = channel; other type's channels stay 0
    std::string rxTime;                         // reception time as the source gave it
    std::optional<UtcInstant> rxInstant;        // its instant; none when it names no time
    std::string obcTime;                        // on-board time text, or empty
    std::uint64_t sequence = 0; // decoding order across both stores (decodeIntoStore sets it)
};

// Records 1..count() of one frame type, in decoding order. A bounded store keeps the newest
// `capacity` records: when full, appending drops the oldest one. Slots live in chunks and are
// reused after a reset, so loading allocates little.
class RecordStore {
public:
    static constexpr int kUnbounded = 0;
    static constexpr int kWindowCapacity = 1000;

    explicit RecordStore(int capacity = kWindowCapacity) : m_capacity(capacity) {}

    int count() const { return m_count; }
    int capacity() const { return m_capacity; }
    bool hasRecord(int n) const { return n >= 1 && n <= m_count; }
    // Record n, 1 <= n <= count().
    const TelemetryRecord& record(int n) const;
    // The record at number count() (after the append); drops the oldest when full.
    TelemetryRecord& append();
    void reset() {
        m_count = 0;
        m_head = 0;
        m_droppedCount = 0;
    }
    // Records dropped because the store was full, since the last reset.
    std::int64_t droppedCount() const { return m_droppedCount; }

private:
    static constexpr int kChunkSize = 64; // 50 KB: below the allocator's mmap threshold
    TelemetryRecord& slot(std::int64_t index);

    std::vector<std::unique_ptr<TelemetryRecord[]>> m_chunks;
    int m_capacity;
    int m_count = 0;
    std::int64_t m_head = 0; // slot of record 1 (moves when a full bounded store drops)
    std::int64_t m_droppedCount = 0;
};

// The program-wide data that decoding and the frame sources share.
struct TelemetryState {
    explicit TelemetryState(int storeCapacity = RecordStore::kWindowCapacity)
        : type1Store(storeCapacity), type2Store(storeCapacity) {}

    RecordStore type1Store;       // channels 0..41
    RecordStore type2Store;       // channels 42..88
    std::string currentRxTime;    // reception time of the frame being decoded, as shown
    std::optional<UtcInstant> currentRxInstant; // its instant; none when it names no time
    std::string currentSource; // where it was heard: the input, a live endpoint, a station
    ReceptionOrigin currentOrigin = ReceptionOrigin::importedFile;
    std::string currentInputPath; // input file read last; empty before any
    std::string imageDirectory;   // prefix of screenshot files
    int selectedChannel = 0;
    bool droppedRecordsReported = false; // the "older records dropped" note was logged
    std::uint64_t decodedRecords = 0;    // records decoded into the stores, for their sequence
};

inline constexpr std::size_t kType1FrameLength = 152; // AX.25 bytes of a type-1 frame
inline constexpr std::size_t kType2FrameLength = 164; // AX.25 bytes of a type-2 frame
inline constexpr int kTypeBytePosition = 17;          // FrameBuffer position of the type byte

// True for the two telemetry frame lengths.
inline bool isTelemetryLength(std::size_t ax25Length) {
    return ax25Length == kType1FrameLength || ax25Length == kType2FrameLength;
}

// Why a frame's bytes give no telemetry record.
enum class FrameRejection {
    none,               // a telemetry frame
    notTelemetryLength, // neither 152 nor 164 bytes
    wrongTypeByte,      // a telemetry length, but not the type byte of that length
};

// What the frame recognition says of a frame's bytes.
struct FrameRecognition {
    int frameType = 0; // 1 or 2; 0 when the bytes are no telemetry frame
    FrameRejection rejection = FrameRejection::none;
    explicit operator bool() const { return frameType != 0; }
};

// The one frame recognition: 152 bytes with type byte 1 are a type-1 frame, 164 bytes with
// type byte 2 a type-2 frame; anything else is none, and says why.
inline FrameRecognition recognizeFrame(const FrameBuffer& frame) {
    const std::size_t length = frame.length();
    if (!isTelemetryLength(length)) return {0, FrameRejection::notTelemetryLength};
    const int frameType = length == kType1FrameLength ? 1 : 2;
    if (frame.at(kTypeBytePosition) != frameType) return {0, FrameRejection::wrongTypeByte};
    return {frameType, FrameRejection::none};
}

// The one decode: turns a telemetry frame into record (every channel of its type, the
// on-board time, rxTime). The other type's channels are left as they are. A frame that is
// no telemetry leaves record untouched; the result says which it was.
FrameRecognition decodeFrame(const FrameBuffer& frame, std::string_view rxTime,
                             TelemetryRecord& record);

// What a decode into the stores hands on to the display.
struct DecodeOutcome {
    std::array<std::uint8_t, 14> addresses{}; // AX.25 destination and source address bytes
    int count = 0;     // new count of the store, the record browser's upper limit
    int frameType = 0; // 1 or 2: the store that received the record; 0: none did
    FrameRejection rejection = FrameRejection::none; // why none did
    // "SOURCE->DEST" for the link label (made on demand: most frames are never shown).
    std::string linkText() const;
};

// Decodes frame into a new record of its type's store in state, stamped with
// state.currentRxTime and state.currentRxInstant. A frame that is no telemetry changes nothing.
DecodeOutcome decodeIntoStore(const FrameBuffer& frame, TelemetryState& state);

// Empties both stores (nothing else).
void resetStores(TelemetryState& state);

const RecordStore& storeOfChannel(const TelemetryState& state, int channel);

// Callsign of the address at positions first..first+6: characters, then "-SSID" when not 0.
std::string callsignText(const FrameBuffer& buffer, int first);

} // namespace tq3
