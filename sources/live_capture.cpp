/*
 * Turns each arrival of complete KISS frames into log lines, decoded records and one capture block
 * appended to a per-day file, and prunes old day files. handleLiveArrival reads the clock once, so
 * log lines, timestamp frame and file name share one instant. The block goes straight to disk
 * through appendToFile, or to a CaptureWriter whose worker thread appends blocks in the order
 * handed over. LiveArrivals keeps the framer across arrivals and counts what one session took.
 */
#include "sources/live_capture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "decoding/date_time.h"
#include "decoding/frame_buffer.h"
#include "places/user_places.h"
#include "places/write_all.h"
#include "sources/frame_dispatch.h"
#include "sources/kiss_capture.h"

namespace tq3 {

namespace {
// Appends bytes to the file; returns an empty text or the reason. A failed append is taken
// back whole, so no torn frame stays in the capture.
std::string appendToFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // O_APPEND puts each write at the current end of the file, and O_CREAT makes the day's file
    // with its first block.
    const auto open = [&path] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    };
    int fd = open();
    if (fd < 0 && errno == ENOENT) { // the capture folder is made with the first frame it gets
        const std::string reason = makeDirectories(std::filesystem::path(path).parent_path());
        if (!reason.empty()) return reason;
        fd = open();
    }
    if (fd < 0) return std::strerror(errno);
    // The size before writing is where a failed write is cut back to.
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        return error;
    }
    std::size_t done = 0;
    std::string error =
        writeAllBytes(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &done);
    // A part written is taken back, so the capture never holds half a frame.
    if (!error.empty() && done > 0 && ::ftruncate(fd, before.st_size) != 0)
        error += "; the part written could not be taken back";
    // A close failure is reported only when the write itself succeeded, so the first reason is
    // kept.
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    return error;
}
} // namespace

std::string dailyCapturePath(const std::string& directory, const std::string& clockText) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    // The first ten characters of clockText are taken as its yyyy-MM-dd date.
    return path + clockText.substr(0, 10) + "_tq3.kss";
}

namespace {
// Days since 1970-01-01 of a "yyyy-MM-dd" text at the start of text; none when it is not one.
std::optional<std::int64_t> daysOfDateText(std::string_view text) {
    // Only the dashes are checked here; number returns -1 on any non-digit, so one test covers all
    // three fields.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto number = [&text](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (year < 0 || month < 0 || day < 0) return std::nullopt;
    return daysSinceEpoch(year, month, day);
}
} // namespace

int removeOldCaptures(const std::string& directory, int keepDays, const std::string& clockText,
                      std::vector<std::string>& faults) {
    const std::optional<std::int64_t> today = daysOfDateText(clockText);
    // An unreadable clock text or a negative keepDays removes nothing.
    if (!today || keepDays < 0) return 0;
    int removed = 0;
    std::error_code error;
    // A failing open or step leaves error set, which ends the loop and is reported once after it.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only what a live session writes: yyyy-MM-dd_tq3.kss, nothing else of the folder.
        if (name.size() != 18 || !name.ends_with("_tq3.kss")) continue;
        // 18 characters is the ten of the date plus the eight of _tq3.kss.
        const std::optional<std::int64_t> day = daysOfDateText(name);
        // A file exactly keepDays old stays: with keepDays 7, a file 7 days old gives 7 <= 7 and
        // is kept, one 8 days old is removed. A future date gives a negative difference and is
        // kept.
        if (!day || *today - *day <= keepDays) continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
        else
            faults.push_back(it->path().string() + ": " + std::strerror(errno));
    }
    if (error) faults.push_back(directory + ": " + error.message());
    return removed;
}

std::vector<std::uint8_t> timestampFrame(const std::string& clockText) {
    // Nothing to escape: the text never holds FEND or FESC.
    const std::string frame =
        std::string{static_cast<char>(kFend), static_cast<char>(kTimestampCommand)} + clockText +
        " UTC" + static_cast<char>(kFend);
    return {frame.begin(), frame.end()};
}

CaptureWriter::CaptureWriter(std::function<void(const std::string&)> onFailed)
    : m_onFailed(std::move(onFailed)) {
    m_blocks.start([this] { write(); });
}

CaptureWriter::~CaptureWriter() {
    // Stopping lets write finish the blocks still waiting before the thread ends.
    m_blocks.stop();
}

void CaptureWriter::append(std::string path, std::vector<std::uint8_t> bytes) {
    m_blocks.offer({std::move(path), std::move(bytes)});
}

void CaptureWriter::write() {
    std::vector<Block> blocks;
    for (;;) {
        // Blocks are taken in batches; done(taken) marks the batch settled after every block in
        // it.
        m_blocks.waitForItems();
        const std::size_t taken = m_blocks.takeAll(blocks);
        for (const Block& block : blocks) {
            const std::string error = appendToFile(block.path, block.bytes);
            if (error.empty()) continue;
            ++m_failures;
            if (m_onFailed) m_onFailed(block.path + " could not be written: " + error);
        }
        blocks.clear();
        m_blocks.done(taken);
        // The thread ends only once a stop was asked and nothing waits, so blocks handed over
        // before the destructor are still written.
        if (m_blocks.stopping() && m_blocks.waiting() == 0) return;
    }
}

ArrivalResult handleLiveArrival(const std::vector<RawFrame>& frames, TelemetryState& state,
                                SourceSink& sink, UtcClock& clock,
                                const std::string& captureDirectory, CaptureWriter* captures) {
    ArrivalResult result;
    // One reading of the clock for the whole arrival: its receptions, its capture block and
    // the file it goes to name the same instant. The receptions take the instant of the text
    // the capture keeps, so that reading the capture back gives the very same instant.
    const std::string rxTime = UtcClock::utcClockTextOf(clock.now());
    // The instant is parsed back from the text rather than taken from clock.now(), so it has the
    // text's precision.
    const std::optional<UtcInstant> now = receivedTimeInstant(rxTime);
    std::vector<std::uint8_t> block; // the frames as received, each between its own FENDs
    std::vector<std::uint8_t> frame;
    std::string line;
    for (const RawFrame& raw : frames) {
        // Decoding works on the unescaped bytes; the capture block below keeps raw, still escaped
        // as on the wire.
        unescapeKiss(raw, frame);
        // A frame needs its command byte plus 46 bytes: 47 passes, 46 is skipped and leaves no log
        // line, decode or capture.
        if (frame.size() < kMinLiveFrameLength + 1) continue; // command byte + 46
        const std::span<const std::uint8_t> ax25 = std::span<const std::uint8_t>(frame).subspan(1);
        state.currentRxTime = rxTime;
        state.currentRxInstant = now;
        line.assign(rxTime);
        line += " | ";
        for (const std::uint8_t b : ax25)
            byteToHex(b, line);
        line += "\r\n";
        sink.appendLog(line);
        if (decodeTelemetryFrame(ax25, state, sink)) ++result.framesDecoded;
        ++result.framesLogged;
        block.push_back(kFend);
        block.insert(block.end(), raw.begin(), raw.end());
        block.push_back(kFend);
    }
    // An arrival with no frame long enough changes nothing: no refresh, no capture file and no
    // status line.
    if (result.framesLogged == 0) return result;

    noteDroppedRecords(state, sink);
    sink.refreshAfterArrival();
    sink.receptions().arrivalEnded();

    result.capturePath = dailyCapturePath(captureDirectory, rxTime);
    const std::string& stampText = rxTime;
    state.currentRxTime = stampText + " UTC";
    std::vector<std::uint8_t> bytes = timestampFrame(stampText);
    bytes.insert(bytes.end(), block.begin(), block.end());
    // With a writer the outcome is not known yet, so captureError stays empty and the status line
    // below reports the bytes as added.
    if (captures)
        captures->append(result.capturePath, std::move(bytes));
    else
        result.captureError = appendToFile(result.capturePath, bytes);
    if (result.captureError.empty()) {
        // The count is the frames' bytes only, without the timestamp frame.
        sink.setStatusLine(std::to_string(block.size()) + " bytes has been added to " +
                           result.capturePath);
    } else {
        sink.setStatusLine(result.capturePath + " could not be written: " + result.captureError);
    }
    return result;
}

LiveArrivals::LiveArrivals(TelemetryState& state, SourceSink& sink, UtcClock& clock,
                           std::string captureDirectory, std::string source,
                           CaptureWriter* captures)
    : m_state(state), m_sink(sink), m_clock(clock), m_captureDirectory(std::move(captureDirectory)),
      m_source(std::move(source)), m_captures(captures) {}

void LiveArrivals::take(std::span<const std::uint8_t> bytes) {
    m_bytesReceived += bytes.size();
    const std::vector<RawFrame> frames = m_framer.push(bytes);
    // A piece that finishes no frame leaves the source and origin untouched.
    if (frames.empty()) return;
    m_state.currentSource = m_source;
    m_state.currentOrigin = ReceptionOrigin::ownLive;
    const ArrivalResult result =
        handleLiveArrival(frames, m_state, m_sink, m_clock, m_captureDirectory, m_captures);
    m_framesLogged += result.framesLogged;
    // This counter grows only on direct appends; with a writer, captureFailures reads the writer's
    // count instead.
    if (!result.captureError.empty()) ++m_captureFailures;
    if (result.framesLogged > 0 && onHandled) onHandled(result);
}

} // namespace tq3
