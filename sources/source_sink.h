#pragma once
// How the frame sources report what they read to the window (or to tq3-cli, or a test).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decoding/frame_decoder.h"
#include "pipeline/reception_pipeline.h"
#include "sources/input_files.h"

namespace tq3 {

// Which reader an input gets.
enum class InputKind { kissCapture, satnogsExport, satnogsDbJson };

// What one input gave, reported after each input file (the window's and tq3-cli's summary).
struct InputSummary {
    std::int64_t framesRead = 0;     // data frames (KISS) or frame lines (SatNOGS) handed on;
                                     // timestamp frames and a header line are not counted
    std::int64_t type1Records = 0;   // records appended to the type-1 store
    std::int64_t type2Records = 0;   // records appended to the type-2 store
    std::int64_t skipped = 0;        // lines or frames skipped: not hexadecimal, too long
    std::int64_t droppedRecords = 0; // older records a full store dropped while reading it
    InputKind kind = InputKind::kissCapture; // the reader it got (not summed)

    bool hasTelemetry() const { return type1Records + type2Records > 0; }
    InputSummary& operator+=(const InputSummary& other);
};

// The data a source reports, and nothing else: cursors, pending events, refreshes and counters
// are the caller's business. Every call has a do-nothing default, so a user overrides only
// what it shows. Each decoded telemetry reception goes to receptions(), whose consumers the
// front end registers.
class SourceSink {
public:
    virtual ~SourceSink() = default;
    ReceptionPipeline& receptions() { return m_receptions; }
    // Appends text (lines end in CR LF) to the ASCII log.
    virtual void appendLog(std::string_view text) { (void)text; }
    // What became of a live arrival's capture block.
    virtual void setStatusLine(std::string_view text) { (void)text; }
    // A frame was decoded: the callsigns and the new upper limit of the record browser.
    virtual void frameDecoded(const DecodeOutcome& outcome) { (void)outcome; }
    // A part of the input being read was malformed and skipped: where it is and why.
    virtual void inputWarning(std::string_view text) { (void)text; }
    // A live arrival brought frames: select the selected channel again.
    virtual void refreshAfterArrival() {}
    // An input could not be read; it counts as empty.
    virtual void inputUnreadable(const std::string& path, const std::string& reason) {
        (void)path;
        (void)reason;
    }
    // An input has been read (also an unreadable one, which counts as empty).
    virtual void inputSummary(const std::string& path, const InputSummary& summary) {
        (void)path;
        (void)summary;
    }

private:
    ReceptionPipeline m_receptions;
};

// Counts the records the stores gain (and drop) from the moment it is made.
class StoreTally {
public:
    explicit StoreTally(const TelemetryState& state);
    // Fills the record and drop counts of summary with what changed since construction.
    void fill(InputSummary& summary) const;

private:
    const TelemetryState& m_state;
    std::int64_t m_type1 = 0; // count + dropped of each store at construction
    std::int64_t m_type2 = 0;
    std::int64_t m_dropped = 0;
};

// Logs once per load or live session that full stores dropped their oldest records.
void noteDroppedRecords(TelemetryState& state, SourceSink& sink);

// How far a reader has come: done of total lines of a SatNOGS export, reported at every 100th
// line. The window lets its events run there; nobody else needs it.
using ReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The reader a name calls for: ".csv" a SatNOGS export, ".json" the SatNOGS DB's JSON, ".kss" a
// KISS capture (any case); none when the name does not tell (a pipe, /dev/stdin, "-", another
// name).
std::optional<InputKind> inputKindOfName(std::string_view path);

// The reader the first bytes of an input call for: a JSON list or object is the SatNOGS DB's
// JSON, other text (no NUL and no FEND byte, or a UTF-16 byte order mark) a SatNOGS export,
// anything else a KISS capture.
InputKind inputKindOfContent(std::span<const std::uint8_t> head);

// The one rule for what an input is, for the window and tq3-cli alike: by its name when the
// name tells, else by its first bytes.
InputKind inputKindOf(std::string_view path, std::span<const std::uint8_t> head);

// Reads the input at path as kind; without a kind, as its name calls for, else as its first
// bytes do. An input that cannot be opened or read is reported and counts as empty. Reports
// its summary through the sink and returns it. A SatNOGS export is read last line first: from
// a stream only when streams are waited for, copied to a temporary file first.
InputSummary readInput(const std::string& path, std::optional<InputKind> kind, StreamInputs streams,
                       TelemetryState& state, SourceSink& sink, const ReadProgress& progress = {});

} // namespace tq3
