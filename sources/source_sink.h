#pragma once
// How the frame sources speak to the window (or to the command-line tool, or a test).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "decoding/frame_decoder.h"

namespace tq3 {

// Every call has a do-nothing default, so a user overrides only what it shows.
class SourceSink {
public:
    virtual ~SourceSink() = default;
    // Appends text (lines end in CR LF) to the ASCII log.
    virtual void appendLog(std::string_view text) { (void)text; }
    virtual void setStatusLine(std::string_view text) { (void)text; }
    virtual void setRecordCounter(std::string_view text) { (void)text; }
    // A frame was decoded: the callsigns and the new upper limit of the record browser.
    virtual void frameDecoded(const DecodeOutcome& outcome) { (void)outcome; }
    // A telemetry frame was decoded: its AX.25 bytes and reception time text (for the archive).
    virtual void telemetryFrameDispatched(std::span<const std::uint8_t> ax25,
                                          std::string_view rxTime) {
        (void)ax25;
        (void)rxTime;
    }
    // Lets pending window events run.
    virtual void letEventsRun() {}
    virtual void setBusy(bool busy) { (void)busy; }
    // A file has been read: select channel 0 and refresh the record browser.
    virtual void refreshAfterFile() {}
    // A live arrival brought frames: select the selected channel again.
    virtual void refreshAfterArrival() {}
    // An input could not be read; it counts as empty.
    virtual void inputUnreadable(const std::string& path, const std::string& reason) {
        (void)path;
        (void)reason;
    }
};

// Logs once per load or live session that full stores dropped their oldest records.
void noteDroppedRecords(TelemetryState& state, SourceSink& sink);

// A reader of one input's bytes.
using ByteReader = void (*)(std::span<const std::uint8_t> bytes, TelemetryState& state, SourceSink& sink);

// Reads the file at path with reader (an unreadable file is reported and counts as empty),
// then refreshes the window.
void readInputFile(const std::string& path, ByteReader reader, TelemetryState& state, SourceSink& sink);

} // namespace tq3
