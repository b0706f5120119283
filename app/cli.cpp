#include "app/cli.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <ostream>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "sources/live_capture.h"
#include "sources/live_link.h"

#include "app/cli_archive.h"
#include "archive/archive_feed.h"

#include "output/atomic_file.h"
#include "output/csv_export.h"
#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"

namespace tq3 {

namespace {
constexpr const char* kUsage =
    "usage: tq3-cli [--type 1|2] [-o FILE] INPUT...\n"
    "       tq3-cli --live HOST:PORT [--capture-dir DIR] [--type 1|2] [-o FILE] [--reconnect]\n"
    "               [--db DB]\n"
    "       tq3-cli archive import|export ...   (tq3-cli archive --help)\n"
    "\n"
    "Decodes TQ-3 telemetry from KISS capture files and SatNOGS exports (*.csv), or live from\n"
    "a KISS server, and writes the records of one frame type as CSV (';'-separated, CR LF)\n"
    "to stdout or FILE.\n"
    "\n"
    "  --type 1|2         frame type whose records are written (default 1)\n"
    "  -o FILE            write the CSV to FILE instead of stdout: replaced whole at the end\n"
    "                     (never an input); with --live, records are appended as they come\n"
    "  --live HOST:PORT   receive from a KISS server until it closes the connection or a\n"
    "                     SIGINT/SIGTERM/SIGHUP arrives; every frame is appended to the day's "
    "capture\n"
    "                     file DIR/yyyy-MM-dd_tq3.kss (UTC date)\n"
    "  --capture-dir DIR  where live capture files go (default: the current directory)\n"
    "  --reconnect        with --live: connect again after a close or an error (1 s, doubling\n"
    "                     to 30 s) and end only on a signal\n"
    "  --db DB            with --live: also keep each telemetry frame in the archive DB (a\n"
    "                     file or postgresql:// URL)\n"
    "  --help             show this text\n"
    "  --version          show the program's version\n"
    "\n"
    "Inputs are read in alphabetical order of their full paths, ignoring case. Beacon texts,\n"
    "import counts, live frame lines and a closing summary go to stderr. Exit status: 0 done,\n"
    "1 an input, the output, a capture append or the connection failed, 2 bad usage,\n"
    "128 + the signal's number when a signal ended a batch export.\n";

// The temporary file of a batch export, removed by a stop signal (async-signal-safe state).
char temporaryToRemove[4096];
volatile std::sig_atomic_t haveTemporaryToRemove = 0;

void setTemporaryToRemove(const std::string& path) {
    haveTemporaryToRemove = 0;
    if (path.empty() || path.size() >= sizeof temporaryToRemove) return;
    std::memcpy(temporaryToRemove, path.c_str(), path.size() + 1);
    haveTemporaryToRemove = 1;
}

extern "C" void endBatchOnSignal(int signal) {
    if (haveTemporaryToRemove) ::unlink(temporaryToRemove);
    ::_exit(128 + signal);
}

// Where the CSV goes: stdout as it is made, or FILE, replaced whole once all is written.
class CsvOutput {
public:
    CsvOutput(std::ostream& out, const std::string& path) : m_out(out), m_path(path) {}
    ~CsvOutput() { discard(); }
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;

    // Returns an empty text, or why FILE cannot be written. A regular FILE is replaced only by
    // finish(): the lines go to a temporary file beside it first. A device or pipe (say
    // /dev/stdout) is written directly. With append, records are added to the end of FILE as
    // they are written; an existing FILE must hold our CSV (or nothing).
    std::string open(bool append) {
        if (m_path.empty()) return {};
        if (append) {
            std::error_code ignored;
            const auto target = std::filesystem::canonical(m_path, ignored); // through symlinks
            if (!target.empty()) m_path = target.string();
            struct stat info {};
            const bool exists = ::stat(m_path.c_str(), &info) == 0;
            if (!exists || S_ISREG(info.st_mode))
                return openForAppending(exists ? info.st_size : -1);
        }
        m_file.emplace(m_path);
        const std::string reason = m_file->open();
        setTemporaryToRemove(m_file->temporaryPath());
        return reason;
    }
    // False when the records go on an existing CSV that has its header already.
    bool needsHeader() const { return m_needsHeader; }
    void write(const std::string& bytes) {
        if (m_path.empty()) {
            m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return;
        }
        if (m_file) {
            m_file->write(bytes);
            return;
        }
        if (m_error.empty()) m_error = writeAllBytes(m_fd, bytes);
    }
    // Hands what was written on at once (stdout; a file is written straight through).
    void flush() {
        if (m_path.empty()) m_out.flush();
    }
    // Returns an empty text, or why the output could not be written (FILE then stays as it was).
    // Readers of FILE see the old file or the whole new one, never a part.
    std::string finish() {
        if (m_path.empty()) {
            m_out.flush();
            return m_out ? std::string{} : "write failed";
        }
        if (m_file) {
            const std::string reason = m_file->commit();
            setTemporaryToRemove({});
            return reason;
        }
        if (::close(m_fd) != 0 && m_error.empty()) m_error = std::strerror(errno);
        m_fd = -1;
        return m_error;
    }
    // Leaves FILE as it was (a FILE made for appending and left empty goes again).
    void discard() {
        if (m_file) m_file->discard();
        setTemporaryToRemove({});
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        struct stat info {};
        if (m_created && ::stat(m_path.c_str(), &info) == 0 && info.st_size == 0)
            ::unlink(m_path.c_str());
        m_created = false;
    }

private:
    // existingSize: -1 when FILE does not exist yet.
    std::string openForAppending(off_t existingSize) {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (m_fd < 0) return std::strerror(errno);
        m_created = existingSize < 0;
        if (existingSize > 0) {
            char start[5] = {};
            const int in = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool ours = in >= 0 && ::read(in, start, sizeof start) == 5 &&
                              std::memcmp(start, "time;", 5) == 0;
            if (in >= 0) ::close(in);
            if (!ours) return "holds something other than tq3-cli records; not appended to";
            m_needsHeader = false;
        }
        return {};
    }

    std::ostream& m_out;
    std::string m_path;
    std::optional<AtomicFile> m_file; // FILE replaced whole (batch mode)
    int m_fd = -1;                    // FILE appended to (live mode)
    std::string m_error;              // the first failed append
    bool m_needsHeader = true;
    bool m_created = false; // FILE was made by open(append)
};

// Writes each record of the exported frame type as a CSV line as soon as it is decoded, so
// no record is ever dropped and memory stays flat; log lines go to stderr, a run of equal
// lines once with its count.
class ExportSink : public SourceSink {
public:
    ExportSink(const TelemetryState& state, int frameType, CsvOutput& output, std::ostream& err)
        : m_state(state), m_frameType(frameType), m_output(output), m_err(err) {
        m_buffer.reserve(kFlushSize + 4096);
        if (output.needsHeader()) appendCsvHeader(m_buffer, tableChannelNames());
    }
    ~ExportSink() override { endLogRun(); }
    void appendLog(std::string_view text) override {
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            logLine(line);
            start = end + 1;
        }
    }
    // With an archive, every telemetry frame is kept there too, a batch per live arrival.
    void feedArchive(ArchiveFeed& archive) { m_archive = &archive; }
    void telemetryFrameDispatched(std::span<const std::uint8_t> ax25,
                                  std::string_view rxTime) override {
        if (m_archive) m_archive->push(ax25, rxTime);
    }
    void frameDecoded(const DecodeOutcome& outcome) override {
        if (outcome.frameType != m_frameType) return;
        const RecordStore& store = m_frameType == 1 ? m_state.type1Store : m_state.type2Store;
        appendCsvLine(m_buffer, store.record(store.count()));
        if (m_buffer.size() >= kFlushSize) flush();
    }
    // Each live arrival's records reach the output before the next arrival.
    void refreshAfterArrival() override {
        endLogRun();
        flush();
        m_output.flush();
        if (m_archive) m_archive->flush();
    }
    void setStatusLine(std::string_view text) override {
        if (!m_statusToStderr) return;
        endLogRun();
        m_err << text << '\n';
    }
    void setStatusToStderr(bool on) { m_statusToStderr = on; }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        endLogRun();
        m_err << "tq3-cli: " << path << ": " << reason << '\n';
        m_failed = true;
        m_unreadable = path;
    }
    void inputSummary(const std::string& path, const InputSummary& summary) override {
        endLogRun();
        if (!summary.hasTelemetry() && m_unreadable != path)
            m_err << "tq3-cli: " << path << ": no TQ-3 telemetry frames\n";
        m_total += summary;
        ++m_inputs;
    }
    void flush() {
        m_output.write(m_buffer);
        m_buffer.clear();
    }
    bool failed() const { return m_failed; }
    // "tq3-cli: 2 inputs, 61 frames, 36 type-1 and 24 type-2 records[, 1 skipped]".
    void writeSummary() {
        endLogRun();
        m_err << "tq3-cli: " << m_inputs << (m_inputs == 1 ? " input, " : " inputs, ")
              << m_total.framesRead << (m_total.framesRead == 1 ? " frame, " : " frames, ")
              << m_total.type1Records << " type-1 and " << m_total.type2Records
              << " type-2 records";
        if (m_total.skipped > 0) m_err << ", " << m_total.skipped << " skipped";
        m_err << '\n';
    }

private:
    void logLine(std::string_view line) {
        if (!line.empty() && m_repeats > 0 && line == m_lastLine) {
            ++m_repeats;
            return;
        }
        endLogRun();
        m_err << line << '\n';
        m_lastLine.assign(line);
        m_repeats = line.empty() ? 0 : 1;
    }
    // Says how often the last line came, when more than once.
    void endLogRun() {
        if (m_repeats > 1) m_err << "  (the line above " << m_repeats << " times in a row)\n";
        m_repeats = 0;
    }

    static constexpr std::size_t kFlushSize = 1 << 20;
    const TelemetryState& m_state;
    int m_frameType;
    CsvOutput& m_output;
    std::ostream& m_err;
    ArchiveFeed* m_archive = nullptr; // where telemetry frames are kept too, or none
    std::string m_buffer;
    bool m_failed = false;
    bool m_statusToStderr = false;
    std::string m_unreadable; // the input reported unreadable last
    InputSummary m_total;
    int m_inputs = 0;
    std::string m_lastLine;     // the log line written last
    std::int64_t m_repeats = 0; // how often it came in a row (0: no run)
};

int usageError(std::ostream& err, const std::string& what) {
    err << "tq3-cli: " << what << "\n" << kUsage;
    return 2;
}
} // namespace

namespace {
struct Options {
    int frameType = 1;
    std::string outputPath;
    std::vector<std::string> inputs;
    std::string liveEndpoint; // HOST:PORT, live mode
    std::string captureDirectory = ".";
    bool reconnect = false;
    std::string archiveLocation; // --db: live frames are archived there too
};

// Splits HOST:PORT ([v6::address]:PORT too); false when it is not that.
bool parseEndpoint(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return false;
    port = std::stoi(digits);
    return port >= 1 && port <= 65535;
}

// Sends SIGINT, SIGTERM and SIGHUP to handler; restores the previous handlers when it goes.
class StopSignals {
public:
    explicit StopSignals(void (*handler)(int)) {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            m_previous[i] = std::signal(kSignals[i], handler);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            std::signal(kSignals[i], m_previous[i]);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<void (*)(int), 3> m_previous{};
};

// Batch mode: the inputs in sorted order, records out as they are decoded.
int runBatch(Options options, CsvOutput& output, std::ostream& err) {
    for (auto& input : options.inputs) {
        std::error_code ignored;
        const auto absolute = std::filesystem::absolute(input, ignored);
        if (!absolute.empty()) input = absolute.lexically_normal().string();
    }
    sortInputPaths(options.inputs);
    // A stop signal removes the temporary file and leaves FILE as it was.
    const StopSignals stopSignals(endBatchOnSignal);
    // Records leave as CSV lines the moment they are decoded: one slot per store suffices,
    // and a record that leaves the store was never lost.
    TelemetryState state(1);
    state.droppedRecordsReported = true;
    ExportSink sink(state, options.frameType, output, err);
    for (const auto& input : options.inputs) {
        state.currentInputPath = input;
        // Inputs are never touched: an export's line ends are read as they stand.
        readInput(input, inputKindOfPath(input), StreamInputs::waited, state, sink);
    }
    sink.flush();
    sink.writeSummary();
    return sink.failed() ? 1 : 0;
}

// Live mode: the KISS server's frames logged, captured and exported until it closes (or, with
// reconnect, until a signal). Returns 1 when no connection could be made, else 0; *keepOutput
// tells whether the CSV is to be kept.
int runLive(const Options& options, CsvOutput& output, std::ostream& err, bool* keepOutput) {
    std::string host;
    int port = 0;
    parseEndpoint(options.liveEndpoint, host, port);
    const std::string endpoint = options.liveEndpoint;

    TelemetryState state(1);
    state.droppedRecordsReported = true; // records leave at once: none is ever lost
    ExportSink sink(state, options.frameType, output, err);
    sink.setStatusToStderr(true);
    SystemUtcClock clock;
    asio::io_context io;
    // The archive is written on a thread of its own, so a server that is away never holds up
    // the link; what it says (an outage, the catch-up) is written on this thread.
    ArchiveFeed archive(
        options.archiveLocation,
        [&io, &err](const std::string& reason) {
            asio::post(io, [&err, reason] { err << "tq3-cli: " << reason << '\n'; });
        },
        ArchiveUse::shared, FeedThread::worker);
    archive.setSource(endpoint);
    sink.feedArchive(archive);
    LiveArrivals arrivals(state, sink, clock, options.captureDirectory);

    // A stop signal ends the session as a close by the server would.
    asio::signal_set stopSignals(io, SIGINT, SIGTERM, SIGHUP);
    stopSignals.async_wait([&io](const std::error_code& error, int) {
        if (!error) io.stop();
    });
    LiveLink link(io);
    link.setReconnect(options.reconnect);
    link.onArrival = [&arrivals](std::span<const std::uint8_t> bytes) { arrivals.take(bytes); };
    int status = 0;
    bool everConnected = false;
    link.onStateChanged = [&](LinkState linkState) {
        if (linkState == LinkState::Connected) {
            everConnected = true;
            arrivals.restart();
            err << "tq3-cli: connected to " << endpoint << '\n';
            return;
        }
        if (linkState != LinkState::PeerClosing && linkState != LinkState::Error) return;
        err << "tq3-cli: " << endpoint << ": " << link.errorText();
        if (options.reconnect) {
            err << "; reconnecting in " << link.reconnectDelay().count() / 1000 << " s\n";
            return;
        }
        err << '\n';
        if (!everConnected) status = 1;
        io.stop();
    };
    link.connectTcp(host, port);
    io.run();
    link.onStateChanged = nullptr;
    link.close();
    stopSignals.cancel();
    *keepOutput = status == 0;
    if (status == 0) sink.flush();
    // Frames the archive never took (its server away to the end) fail the session.
    archive.finish();
    io.restart();
    io.poll();
    if (const std::size_t unarchived = archive.unarchived(); unarchived > 0) {
        err << "tq3-cli: " << unarchived << (unarchived == 1 ? " frame is" : " frames are")
            << " missing from the archive; the capture files in " << options.captureDirectory
            << " hold them, and tq3-cli archive import adds them\n";
        status = 1;
    }
    if (const int failures = arrivals.captureFailures(); failures > 0) {
        err << "tq3-cli: " << failures << (failures == 1 ? " capture append" : " capture appends")
            << " failed: their frames are missing from the capture files\n";
        status = 1;
    }
    return status;
}
} // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && args[0] == "archive")
        return runArchiveCli({args.begin() + 1, args.end()}, out, err);
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        }
        if (arg == "--version") {
            out << "tq3-cli " << TQ3_VERSION << '\n';
            return 0;
        }
        if (arg == "--type" || arg == "-o" || arg == "--live" || arg == "--capture-dir" ||
            arg == "--db") {
            if (i + 1 >= args.size()) return usageError(err, arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "-o") {
                options.outputPath = value;
            } else if (arg == "--live") {
                options.liveEndpoint = value;
            } else if (arg == "--capture-dir") {
                options.captureDirectory = value;
            } else if (arg == "--db") {
                options.archiveLocation = value;
            } else if (value == "1" || value == "2") {
                options.frameType = value[0] - '0';
            } else {
                return usageError(err, "--type takes 1 or 2, not '" + value + "'");
            }
        } else if (arg == "--reconnect") {
            options.reconnect = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            err << "tq3-cli: unknown option " << arg << " (try --help)\n";
            return 2;
        } else {
            options.inputs.push_back(arg);
        }
    }
    const bool live = !options.liveEndpoint.empty();
    if (live) {
        std::string host;
        int port = 0;
        if (!parseEndpoint(options.liveEndpoint, host, port))
            return usageError(err, "--live takes HOST:PORT, not '" + options.liveEndpoint + "'");
        if (!options.inputs.empty()) return usageError(err, "--live reads no input files");
        std::error_code ignored;
        if (!std::filesystem::is_directory(options.captureDirectory, ignored)) {
            err << "tq3-cli: " << options.captureDirectory << ": not a directory\n";
            return 1;
        }
    } else {
        if (options.inputs.empty()) return usageError(err, "no input file");
        if (options.reconnect || options.captureDirectory != "." ||
            !options.archiveLocation.empty())
            return usageError(err, "--reconnect, --capture-dir and --db go with --live");
        for (const auto& input : options.inputs) {
            std::error_code ignored;
            if (!options.outputPath.empty() &&
                std::filesystem::equivalent(options.outputPath, input, ignored)) {
                err << "tq3-cli: -o " << options.outputPath << " names the input " << input
                    << "; an input is never written over\n";
                return 2;
            }
        }
    }

    CsvOutput output(out, options.outputPath);
    if (const std::string reason = output.open(live); !reason.empty()) {
        err << "tq3-cli: " << options.outputPath << ": " << reason << '\n';
        return 1;
    }
    bool keepOutput = true;
    const int status =
        live ? runLive(options, output, err, &keepOutput) : runBatch(options, output, err);
    if (!keepOutput) {
        output.discard();
        return status;
    }
    if (const std::string reason = output.finish(); !reason.empty()) {
        err << "tq3-cli: " << (options.outputPath.empty() ? "stdout" : options.outputPath) << ": "
            << reason << '\n';
        return 1;
    }
    return status;
}

} // namespace tq3
