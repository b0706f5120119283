#pragma once
// What the live client does with the frames of one arrival: log, decode, refresh, and append
// them to the day's capture file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "decoding/frame_decoder.h"
#include "pacing/worker.h"
#include "sources/kiss_stream.h"
#include "sources/source_sink.h"
#include "sources/utc_clock.h"

namespace tq3 {

// Frames shorter than this after their command byte leave no trace.
inline constexpr std::size_t kMinLiveFrameLength = 46;

struct ArrivalResult {
    int framesLogged = 0;     // frames of at least kMinLiveFrameLength bytes
    int framesDecoded = 0;    // of those, telemetry frames decoded into a store
    std::string capturePath;  // the file of this arrival, when anything was to be written
    std::string captureError; // why the capture file could not be written, or empty
};

// "<directory>/yyyy-MM-dd_tq3.kss" for the UTC date of clockText.
std::string dailyCapturePath(const std::string& directory, const std::string& clockText);

// Removes the daily capture files of directory (only names of the yyyy-MM-dd_tq3.kss form)
// dated more than keepDays days before the UTC date of clockText. Returns how many went; a file
// that could not be removed is said in faults as "<path>: <reason>".
int removeOldCaptures(const std::string& directory, int keepDays, const std::string& clockText,
                      std::vector<std::string>& faults);

// The 30 bytes of a text timestamp frame: FEND, 0x09, the clock text, " UTC", FEND.
std::vector<std::uint8_t> timestampFrame(const std::string& clockText);

// The day's capture files written on a thread of their own: an arrival's block is handed over
// and the thread that hands it never waits on the disk (a slow or stalled drive). Blocks are
// appended in the order handed over, each whole or not at all.
class CaptureWriter {
public:
    // onFailed gets "<path> could not be written: <reason>" for each block that could not be
    // appended; it is called on the writer's thread.
    explicit CaptureWriter(std::function<void(const std::string&)> onFailed);
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    // Appends what was handed over, then ends.
    ~CaptureWriter();

    // Hands a block over to be appended to the file at path.
    void append(std::string path, std::vector<std::uint8_t> bytes);
    // Waits until every block handed over is appended or has failed.
    void drain() { m_blocks.drain(); }
    // Blocks that could not be appended.
    int failures() const { return m_failures.load(); }

private:
    struct Block {
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    void write();

    std::function<void(const std::string&)> m_onFailed;
    std::atomic<int> m_failures = 0;
    Worker<Block> m_blocks;
};

// Handles the complete frames of one arrival, all stamped with one reading of clock. For each
// frame of at least 46 bytes after its command byte: its hex line in the log and, at 152/164
// bytes with type byte 1/2, a record and a reception for the sink's pipeline. Then, once: the
// refresh, the end of the arrival for the pipeline, and one capture block (a timestamp frame
// and the frames' bytes as received) appended to the day's file in captureDirectory: at once,
// or by captures when given (then a failure is captures' to say, and captureError stays empty).
ArrivalResult handleLiveArrival(const std::vector<RawFrame>& frames, TelemetryState& state,
                                SourceSink& sink, UtcClock& clock,
                                const std::string& captureDirectory,
                                CaptureWriter* captures = nullptr);

// The arrivals of one live session: each arrival's bytes cut into KISS frames (a frame split
// across arrivals waits for its end), then handled as handleLiveArrival says.
class LiveArrivals {
public:
    // source names the link in every reception: the serial device, or "host:port". Capture
    // blocks go to captures when given, else they are appended at once.
    LiveArrivals(TelemetryState& state, SourceSink& sink, UtcClock& clock,
                 std::string captureDirectory, std::string source,
                 CaptureWriter* captures = nullptr);

    // Takes the bytes of one arrival.
    void take(std::span<const std::uint8_t> bytes);
    // Forgets an unfinished frame: the connection was closed or made anew.
    void restart() { m_framer.reset(); }
    // Bytes taken since this was made.
    std::size_t bytesReceived() const { return m_bytesReceived; }
    // Arrivals whose capture block could not be appended to the capture file.
    int captureFailures() const { return m_captures ? m_captures->failures() : m_captureFailures; }
    // Frames logged (at least kMinLiveFrameLength bytes) since this was made.
    std::int64_t framesLogged() const { return m_framesLogged; }

    // Called after each arrival that held frames, with what became of them.
    std::function<void(const ArrivalResult&)> onHandled;

private:
    TelemetryState& m_state;
    SourceSink& m_sink;
    UtcClock& m_clock;
    std::string m_captureDirectory;
    std::string m_source;
    CaptureWriter* m_captures;
    KissStreamFramer m_framer;
    std::size_t m_bytesReceived = 0;
    int m_captureFailures = 0;
    std::int64_t m_framesLogged = 0;
};

} // namespace tq3
