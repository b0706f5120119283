#include "app/cli.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "sources/live_capture.h"
#include "sources/live_link.h"

#include "app/cli_archive.h"
#include "app/cli_fetch.h"
#include "app/cli_mqtt.h"
#include "app/cli_options.h"
#include "app/cli_predict.h"
#include "app/cli_tle.h"
#include "app/stop_signals.h"
#include "archive/archive.h"
#include "archive/archive_feed.h"
#include "events/alarm_command.h"
#include "events/alarm_event.h"
#include "exchange/sids_uploader.h"
#include "limits/limit_alarms.h"
#include "network/url_text.h"
#include "places/user_places.h"
#include "service/journal_lines.h"
#include "service/service_notifier.h"

#include "output/atomic_file.h"
#include "output/csv_export.h"
#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"

namespace tq3 {

namespace {
// The temporary files of a batch export (one per output), removed by a stop signal.
constexpr int kOutputSlots = 2;
std::mutex temporariesLock;
std::string temporaryToRemove[kOutputSlots];

void setTemporaryToRemove(int slot, const std::string& path) {
    const std::lock_guard lock(temporariesLock);
    temporaryToRemove[slot] = path;
}

// A batch export's stop: the temporary files removed (FILE stays as it was), status 128+N.
void endBatch(int signal) {
    const std::lock_guard lock(temporariesLock);
    for (const std::string& path : temporaryToRemove)
        if (!path.empty()) ::unlink(path.c_str());
    ::_exit(128 + signal);
}

// Where the CSV goes: stdout as it is made, or FILE, replaced whole once all is written.
class CsvOutput {
public:
    // slot: which of the stop signal's temporaries this output's is.
    CsvOutput(std::ostream& out, const std::string& path, int slot)
        : m_out(out), m_path(path), m_slot(slot) {}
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
        setTemporaryToRemove(m_slot, m_file->temporaryPath());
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
            setTemporaryToRemove(m_slot, {});
            return reason;
        }
        if (::close(m_fd) != 0 && m_error.empty()) m_error = std::strerror(errno);
        m_fd = -1;
        return m_error;
    }
    // Leaves FILE as it was (a FILE made for appending and left empty goes again).
    void discard() {
        if (m_file) m_file->discard();
        setTemporaryToRemove(m_slot, {});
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
    int m_slot;
    std::optional<AtomicFile> m_file; // FILE replaced whole (batch mode)
    int m_fd = -1;                    // FILE appended to (live mode)
    std::string m_error;              // the first failed append
    bool m_needsHeader = true;
    bool m_created = false; // FILE was made by open(append)
};

// How an input is named in messages.
std::string shownName(const std::string& path) {
    return path == kStandardInputPath ? "standard input" : path;
}

const char* kindName(InputKind kind) {
    return kind == InputKind::satnogsExport   ? "SatNOGS export"
           : kind == InputKind::satnogsDbJson ? "SatNOGS DB JSON"
                                              : "KISS capture";
}

// "N frames, a type-1 and b type-2 records[, k skipped]".
std::string countsText(const InputSummary& summary) {
    std::string text = std::to_string(summary.framesRead) +
                       (summary.framesRead == 1 ? " frame, " : " frames, ") +
                       std::to_string(summary.type1Records) + " type-1 and " +
                       std::to_string(summary.type2Records) + " type-2 records";
    if (summary.skipped > 0) text += ", " + std::to_string(summary.skipped) + " skipped";
    return text;
}

// A consumer of the decoded receptions: each one's record, of the exported frame types, as a
// CSV line the moment it is decoded, so no record is ever dropped and memory stays flat. An
// output's header goes out before its first record, or once an input could be read (inputs
// that all fail leave the output empty). Each live arrival's records reach the outputs before
// the next arrival.
class CsvRecords {
public:
    // output, when given, gets the records of frameType; type2Output, when given, the type-2
    // records too.
    CsvRecords(const TelemetryState& state, int frameType, CsvOutput* output,
               CsvOutput* type2Output)
        : m_state(state) {
        if (output) m_outputs.push_back({output, frameType, {}, false});
        if (type2Output) m_outputs.push_back({type2Output, 2, {}, false});
        for (auto& target : m_outputs)
            target.buffer.reserve(kFlushSize + 4096);
    }
    CsvRecords(const CsvRecords&) = delete;
    CsvRecords& operator=(const CsvRecords&) = delete;

    // Takes the receptions that reach the pipeline from now on.
    void consume(ReceptionPipeline& receptions) {
        receptions.add([this](const Reception& reception) { take(reception); },
                       [this] {
                           flush();
                           for (auto& target : m_outputs)
                               target.output->flush();
                       });
    }
    // Puts the headers of outputs that need one ahead of everything else.
    void startOutputs() {
        for (auto& target : m_outputs)
            startOutput(target);
    }
    void flush() {
        for (auto& target : m_outputs)
            flush(target);
    }

private:
    struct Target {
        CsvOutput* output;
        int frameType;
        std::string buffer;
        bool started = false; // its header (when it needs one) is in buffer or written
    };
    // The reception's record is the newest of its type's store: it was decoded just now.
    void take(const Reception& reception) {
        const int frameType = recognizeFrame(FrameBuffer(reception.ax25)).frameType;
        for (auto& target : m_outputs) {
            if (frameType != target.frameType) continue;
            const RecordStore& store = frameType == 1 ? m_state.type1Store : m_state.type2Store;
            startOutput(target);
            appendCsvLine(target.buffer, store.record(store.count()), frameType);
            if (target.buffer.size() >= kFlushSize) flush(target);
        }
    }
    void startOutput(Target& target) {
        if (target.started) return;
        target.started = true;
        if (target.output->needsHeader()) appendCsvHeader(target.buffer, tableChannelNames());
    }
    static void flush(Target& target) {
        target.output->write(target.buffer);
        target.buffer.clear();
    }

    static constexpr std::size_t kFlushSize = 1 << 20;
    const TelemetryState& m_state;
    std::vector<Target> m_outputs;
};

// What the sources report, for tq3-cli: log lines go to stderr, a run of equal lines once with
// its count; the counts of each input and live arrival; live records judged against limits.
class ExportSink : public SourceSink {
public:
    // verbosity: -1 no per-frame lines, 0 normal, 1 a line per input or live arrival. csv
    // starts its outputs once an input could be read.
    ExportSink(const TelemetryState& state, CsvRecords& csv, int verbosity, std::ostream& err)
        : m_state(state), m_csv(csv), m_verbosity(verbosity), m_err(err) {}
    ~ExportSink() override { endLogRun(); }
    void appendLog(std::string_view text) override {
        if (m_verbosity < 0) return;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            logLine(line);
            start = end + 1;
        }
    }
    // Live records are judged against limits: a channel entering red is one ALARM line on
    // stderr, said even when quiet; each change of a channel's state goes to the alarm
    // consumers as an event.
    void watchLimits(LimitAlarms& alarms) { m_alarms = &alarms; }
    void addAlarmConsumer(std::function<void(const AlarmEvent&)> consumer) {
        m_alarmConsumers.push_back(std::move(consumer));
    }
    void frameDecoded(const DecodeOutcome& outcome) override {
        ++(outcome.frameType == 1 ? m_arrival.type1Records : m_arrival.type2Records);
        if (m_alarms) {
            const RecordStore& store =
                outcome.frameType == 1 ? m_state.type1Store : m_state.type2Store;
            const TelemetryRecord& record = store.record(store.count());
            m_transitions.clear();
            m_alarms->onRecordTransitions(outcome.frameType, record, m_transitions);
            for (const LimitTransition& transition : m_transitions) {
                if (transition.level == LimitLevel::red) {
                    endLogRun();
                    warningLine(m_err) << alarmLine(record.rxTime, transition) << '\n';
                }
                if (m_alarmConsumers.empty()) continue;
                const AlarmEvent event =
                    alarmEvent(transition, m_state.currentRxInstant, m_state.currentSource);
                for (const auto& consumer : m_alarmConsumers)
                    consumer(event);
            }
        }
    }
    void refreshAfterArrival() override {
        endLogRun();
        if (m_verbosity > 0)
            m_err << "tq3-cli: arrival: " << m_arrival.type1Records << " type-1 and "
                  << m_arrival.type2Records << " type-2 records\n";
        m_total.type1Records += m_arrival.type1Records;
        m_total.type2Records += m_arrival.type2Records;
        m_arrival = {};
    }
    // Capture reports come once per arrival, said with -v only; a failed append is the live
    // session's to say, once while the failures last.
    void setStatusLine(std::string_view text) override {
        if (!m_statusToStderr || m_verbosity < 1 ||
            text.find(" bytes has been added to ") == std::string_view::npos)
            return;
        endLogRun();
        m_err << text << '\n';
    }
    void setStatusToStderr(bool on) { m_statusToStderr = on; }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        endLogRun();
        m_err << "tq3-cli: " << shownName(path) << ": " << reason << '\n';
        m_failed = true;
        m_unreadable = path;
    }
    void inputWarning(std::string_view text) override {
        endLogRun();
        m_err << "tq3-cli: " << shownName(m_state.currentInputPath) << ": " << text << '\n';
    }
    void inputSummary(const std::string& path, const InputSummary& summary) override {
        endLogRun();
        const bool readable = m_unreadable != path;
        if (readable) {
            m_anyReadable = true;
            m_csv.startOutputs();
        }
        if (m_verbosity > 0)
            m_err << "tq3-cli: " << shownName(path) << ": read as a " << kindName(summary.kind)
                  << ": " << countsText(summary) << '\n';
        if (!summary.hasTelemetry() && readable)
            m_err << "tq3-cli: " << shownName(path) << ": no TQ-3 telemetry frames\n";
        m_total += summary;
        ++m_inputs;
        m_unreadable.clear();
    }
    bool failed() const { return m_failed; }
    // True once an input could be read.
    bool anyReadable() const { return m_anyReadable; }
    // "tq3-cli: 2 inputs, 61 frames, 36 type-1 and 24 type-2 records[, 1 skipped]".
    void writeSummary() {
        endLogRun();
        m_err << "tq3-cli: " << m_inputs << (m_inputs == 1 ? " input, " : " inputs, ")
              << countsText(m_total) << '\n';
    }
    // "tq3-cli: HOST:PORT: 1 connection, 4 frames, 3 type-1 and 1 type-2 records".
    void writeLiveSummary(const std::string& endpoint, int connections, std::int64_t frames) {
        endLogRun();
        InputSummary total = m_total;
        total.framesRead = frames;
        m_err << "tq3-cli: " << endpoint << ": " << connections
              << (connections == 1 ? " connection, " : " connections, ") << countsText(total)
              << '\n';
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

    const TelemetryState& m_state;
    CsvRecords& m_csv;
    int m_verbosity;
    std::ostream& m_err;
    LimitAlarms* m_alarms = nullptr;  // live records judged against limits, or none
    std::vector<LimitTransition> m_transitions;
    std::vector<std::function<void(const AlarmEvent&)>> m_alarmConsumers;
    bool m_failed = false;
    bool m_anyReadable = false;
    bool m_statusToStderr = false;
    std::string m_unreadable; // the input being read, once reported unreadable
    InputSummary m_total;
    InputSummary m_arrival; // records of the live arrival under way
    int m_inputs = 0;
    std::string m_lastLine;     // the log line written last
    std::int64_t m_repeats = 0; // how often it came in a row (0: no run)
};

// Batch mode: the inputs in the order given, records out as they are decoded. Returns the exit
// status; *keepOutput tells whether the CSV is to be kept (not when no input could be read).
int runBatch(const CliOptions& options, CsvOutput& output, CsvOutput* type2Output,
             std::ostream& err, bool* keepOutput) {
    // A stop signal removes the temporary files and leaves FILE as it was.
    const StopSignals stopSignals(endBatch);
    // Records leave as CSV lines the moment they are decoded: one slot per store suffices,
    // and a record that leaves the store was never lost.
    TelemetryState state(1);
    state.droppedRecordsReported = true;
    CsvRecords csv(state, options.frameType, &output, type2Output);
    ExportSink sink(state, csv, options.verbosity, err);
    csv.consume(sink.receptions());
    for (const auto& input : options.inputs) {
        state.currentInputPath = input;
        // Inputs are never touched: an export's line ends are read as they stand.
        readInput(input, options.format, StreamInputs::waited, state, sink);
    }
    csv.flush();
    sink.writeSummary();
    *keepOutput = sink.anyReadable();
    return sink.failed() ? 1 : 0;
}

// The limits of a live session: --limits FILE, else limits.ini beside conf.ini. Faults are
// said on err and skipped; the rest of the file holds.
ChannelLimits readLiveLimits(const CliOptions& options, std::ostream& err) {
    const std::string path =
        !options.limitsPath.empty()
            ? options.limitsPath
            : limitsFilePlace(executableDirectory(), UserEnvironment::fromProcess()).string();
    std::error_code missing;
    if (!options.limitsPath.empty() && !std::filesystem::exists(path, missing))
        warningLine(err) << "tq3-cli: " << path
                         << ": no such file; only the built-in battery rule holds\n";
    std::vector<LimitsWarning> warnings;
    ChannelLimits limits = ChannelLimits::readFile(path, warnings);
    for (const auto& warning : warnings)
        warningLine(err) << "tq3-cli: " << limitsWarningText(path, warning) << '\n';
    return limits;
}

// The options a live session would start with now (the command line, the environment and
// the configuration read again); none when they cannot be taken (said on err).
using OptionsReread = std::function<std::optional<CliOptions>()>;

// The settings a running session cannot change: each one that differs, by its option.
std::vector<std::string> settingsChangedForTheNextStart(const CliOptions& running,
                                                        const CliOptions& now) {
    std::vector<std::string> changed;
    const auto note = [&changed](bool differs, const char* option) {
        if (differs) changed.emplace_back(option);
    };
    note(running.liveEndpoint != now.liveEndpoint || running.baud != now.baud, "--live");
    note(running.reconnect != now.reconnect, "--reconnect");
    note(running.archiveLocation != now.archiveLocation, "--db");
    note(running.captureDirectory != now.captureDirectory, "--capture-dir");
    note(running.keepCaptureDays != now.keepCaptureDays, "--keep-captures");
    note(running.uploadUrl != now.uploadUrl, "--upload");
    note(running.alarmProgram != now.alarmProgram ||
             running.alarmTimeoutSeconds != now.alarmTimeoutSeconds,
         "--on-alarm");
    note(running.callsign != now.callsign || running.stationName != now.stationName ||
             running.latitudeDeg != now.latitudeDeg || running.longitudeDeg != now.longitudeDeg ||
             running.noradId != now.noradId,
         "the station's fields");
    return changed;
}

// What SIGHUP does to a live session: the configuration and the limits file are read again.
// The limits hold at once; a changed setting the session started with is said and holds from
// the next start. Capture files need no reopening: each arrival opens the day's file by its
// path, so a capture renamed away (log rotation) is followed by a new file at that path.
void rereadOnHangup(const CliOptions& options, const OptionsReread& reread, LimitAlarms& alarms,
                    std::ostream& err) {
    const std::optional<CliOptions> now = reread ? reread() : std::nullopt;
    if (reread && !now)
        warningLine(err) << "tq3-cli: SIGHUP: the configuration could not be taken; the session "
                            "goes on as it started\n";
    alarms.setLimits(readLiveLimits(now ? *now : options, err));
    if (now)
        for (const std::string& option : settingsChangedForTheNextStart(options, *now))
            warningLine(err) << "tq3-cli: SIGHUP: " << option
                             << " changed; it holds when the session starts again\n";
    err << "tq3-cli: SIGHUP: configuration and limits read again; the next frames go to the "
           "capture file's path\n";
}

// path made absolute, so a line names the file whatever the working folder was.
std::string absolutePath(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute.lexically_normal().string();
}

// Why files cannot be made in directory (made first when missing), or an empty text.
std::string unwritableDirectoryReason(const std::string& directory) {
    if (std::string reason = makeDirectories(directory); !reason.empty()) {
        // The folder itself is named by the caller; a parent that failed is named here.
        if (reason.starts_with(directory + ": ")) reason.erase(0, directory.size() + 2);
        return reason;
    }
    std::error_code ignored;
    if (!std::filesystem::is_directory(directory, ignored)) return "not a directory";
    std::string probe = directory + "/.tq3-cli-check-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// Why the serial device cannot be opened for want of permission, with what mends it; empty
// when it can (a device that is missing is the link's to say, and to wait for).
std::string serialPermissionFault(const std::string& device) {
    if (::access(device.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return {};
    std::string group = "dialout";
    struct stat info {};
    if (::stat(device.c_str(), &info) == 0) {
        struct group entry {};
        struct group* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->gr_gid != 0)
            group = found->gr_name;
    }
    return std::string(std::strerror(EACCES)) + " (the station's user needs the group " + group +
           ": usermod -aG " + group + " USER, or SupplementaryGroups=" + group + " in its unit)";
}

// The checks of a live session before it takes a frame: the capture folder (made when
// missing) takes files, a SQLite archive opens for writing, the serial device may be opened.
// Each fault is one line naming the absolute path; false after one. A PostgreSQL server that is
// away is no fault: the archive's feed keeps the frames for it and says the outage.
bool passesStartupChecks(const CliOptions& options, const std::string& captures,
                         std::ostream& err) {
    const auto fault = [&err](const std::string& path, const std::string& reason) {
        errorLine(err) << "tq3-cli: " << path << ": " << reason << '\n';
        return false;
    };
    if (const std::string reason = unwritableDirectoryReason(captures); !reason.empty())
        return fault(captures, reason);
    const std::string& archive = options.archiveLocation;
    if (!archive.empty() && !isPostgresLocation(archive)) {
        std::string error;
        if (!openArchive(archive, error, ArchiveUse::shared)) {
            if (error.starts_with(archive + ": ")) error.erase(0, archive.size() + 2);
            return fault(absolutePath(archive), error);
        }
    }
    if (!options.liveDevice.empty())
        if (const std::string reason = serialPermissionFault(options.liveDevice); !reason.empty())
            return fault(absolutePath(options.liveDevice), reason);
    return true;
}

// Removes the daily capture files older than --keep-captures days, saying what went.
void removeOldCaptureFiles(const std::string& captures, int keepDays, std::ostream& err) {
    std::vector<std::string> faults;
    const int removed =
        removeOldCaptures(captures, keepDays, SystemUtcClock().utcClockText(), faults);
    if (removed > 0)
        err << "tq3-cli: " << captures << ": " << removed
            << (removed == 1 ? " capture file" : " capture files") << " older than " << keepDays
            << " days removed\n";
    for (const std::string& fault : faults)
        warningLine(err) << "tq3-cli: " << fault << '\n';
}

// "12 s", "4 min", "3 h", "2 days": the age of the last frame, coarse enough to change seldom.
std::string ageText(std::chrono::steady_clock::duration age) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min";
    if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " days";
}

// A live session's word to the service manager (when one listens): ready once the link is up,
// a status line as it changes, the watchdog's keep-alive from the link's own thread, so a
// session whose link thread hangs is restarted.
class ServiceReport {
public:
    // The manager waits this long for the link before it is told ready all the same: a TNC
    // that is off must not fail the station's start, and the status line says the link is
    // down.
    static constexpr std::chrono::seconds kReadyWithoutLink{30};
    static constexpr std::chrono::seconds kStatusEvery{2};

    // status: the status line of the moment.
    ServiceReport(asio::io_context& io, std::function<std::string()> status)
        : m_notifier(ServiceNotifier::fromEnvironment()), m_status(std::move(status)),
          m_readyTimer(io), m_statusTimer(io), m_watchdogTimer(io) {}

    void start() {
        if (!m_notifier.active()) return;
        m_readyTimer.expires_after(kReadyWithoutLink);
        m_readyTimer.async_wait([this](const std::error_code& error) {
            if (!error) tellReady();
        });
        tickStatus();
        if (m_notifier.watchdogInterval().count() > 0) keepAlive();
    }
    // The link is up (the archive was checked before it was started).
    void linkUp() {
        m_readyTimer.cancel();
        tellReady();
    }
    // The session ends: no more keep-alives, the manager is told.
    void stop() {
        m_readyTimer.cancel();
        m_statusTimer.cancel();
        m_watchdogTimer.cancel();
        m_notifier.stopping();
    }

private:
    void tellReady() {
        if (m_ready || !m_notifier.active()) return;
        m_ready = true;
        m_lastStatus = m_status();
        m_notifier.ready(m_lastStatus);
    }
    void tickStatus() {
        m_statusTimer.expires_after(kStatusEvery);
        m_statusTimer.async_wait([this](const std::error_code& error) {
            if (error) return;
            if (std::string text = m_status(); m_ready && text != m_lastStatus) {
                m_notifier.status(text);
                m_lastStatus = std::move(text);
            }
            tickStatus();
        });
    }
    void keepAlive() {
        m_notifier.watchdog();
        m_watchdogTimer.expires_after(m_notifier.watchdogInterval());
        m_watchdogTimer.async_wait([this](const std::error_code& error) {
            if (!error) keepAlive();
        });
    }

    ServiceNotifier m_notifier;
    std::function<std::string()> m_status;
    asio::steady_timer m_readyTimer;
    asio::steady_timer m_statusTimer;
    asio::steady_timer m_watchdogTimer;
    std::string m_lastStatus;
    bool m_ready = false;
};

// Live mode: the KISS server's frames logged, captured and exported until it closes (or, with
// reconnect, until a signal). Returns 1 when a start-up check failed or no connection could be
// made, else 0; *keepOutput tells whether the CSV is to be kept. output is null when no -o
// asked for the records.
int runLive(const CliOptions& options, const OptionsReread& reread, CsvOutput* output,
            CsvOutput* type2Output, std::ostream& err, bool* keepOutput) {
    const std::string& endpoint = options.liveEndpoint;
    asio::io_context io;
    // SIGINT and SIGTERM end the session as a close by the server would; SIGHUP keeps it and
    // rereads. Taken before the archive's and the uploads' threads start.
    std::atomic<bool> stopAsked = false;
    std::function<void()> onHangup;
    const StopSignals stopSignals([&](int signal) {
        if (signal == SIGHUP) {
            asio::post(io, [&onHangup] {
                if (onHangup) onHangup();
            });
            return;
        }
        stopAsked = true;
        io.stop();
    });
    const std::string captures =
        absolutePath(options.captureDirectory.empty()
                         ? stationCaptureDirectory(
                               UserEnvironment::fromProcess(),
                               std::getenv("STATE_DIRECTORY") ? std::getenv("STATE_DIRECTORY") : "")
                               .string()
                         : options.captureDirectory);
    *keepOutput = false;
    if (!passesStartupChecks(options, captures, err)) return 1;
    if (options.keepCaptureDays > 0) removeOldCaptureFiles(captures, options.keepCaptureDays, err);

    TelemetryState state(1);
    state.droppedRecordsReported = true; // records leave at once: none is ever lost
    CsvRecords csv(state, options.frameType, output, type2Output);
    ExportSink sink(state, csv, options.verbosity, err);
    sink.setStatusToStderr(true);
    csv.startOutputs();
    // Receptions leave as CSV lines first, then for the archive and the uploads.
    csv.consume(sink.receptions());
    SystemUtcClock clock;
    // The archive is written on a thread of its own, so a server that is away never holds up
    // the link; what it says (an outage, the catch-up) is written on this thread.
    ArchiveFeed archive(
        options.archiveLocation,
        [&io, &err](const std::string& reason) {
            asio::post(io, [&err, reason] { warningLine(err) << "tq3-cli: " << reason << '\n'; });
        },
        ArchiveUse::shared, FeedThread::worker);
    // Every reception is kept in the archive too, a batch per arrival.
    sink.receptions().add([&archive](const Reception& reception) { archive.push(reception); },
                          [&archive] { archive.flush(); });
    LimitAlarms alarms(readLiveLimits(options, err));
    sink.watchLimits(alarms);
    // The alarm command runs on a thread of its own; what it did is said on this thread.
    std::optional<AlarmCommand> alarmCommand;
    if (!options.alarmProgram.empty()) {
        if (options.alarmProgram.find('/') != std::string::npos &&
            ::access(options.alarmProgram.c_str(), X_OK) != 0)
            warningLine(err) << "tq3-cli: --on-alarm " << options.alarmProgram << ": "
                             << std::strerror(errno) << "; each alarm will say it was not run\n";
        alarmCommand.emplace(
            options.alarmProgram, std::chrono::seconds(options.alarmTimeoutSeconds),
            [&io, &err, program = options.alarmProgram](const AlarmCommandRun& run) {
                asio::post(io, [&err, lines = alarmRunLines(program, run), ok = run.succeeded()] {
                    for (std::size_t i = 0; i < lines.size(); ++i)
                        atPriority(err, ok ? LinePriority::info : LinePriority::warning)
                            << (i == 0 ? "tq3-cli: " : "") << lines[i] << '\n';
                });
            });
        sink.addAlarmConsumer(
            [&alarmCommand](const AlarmEvent& event) { alarmCommand->run(event); });
    }
    onHangup = [&] { rereadOnHangup(options, reread, alarms, err); };
    // Uploads run on a thread of their own with the archive as the outbox: the link only
    // hands frames over.
    std::optional<SidsUploader> uploader;
    if (!options.uploadUrl.empty()) {
        UploadTarget target{options.uploadUrl,
                            {options.callsign, options.latitudeDeg, options.longitudeDeg,
                             options.noradId, std::nullopt, std::nullopt, options.stationName}};
        uploader.emplace(
            options.archiveLocation, std::move(target), [&io, &err](const std::string& notice) {
                asio::post(io,
                           [&err, notice] { warningLine(err) << "tq3-cli: " << notice << '\n'; });
            });
        sink.receptions().add(
            [&uploader](const Reception& reception) { uploader->enqueue(reception); });
    }
    LiveArrivals arrivals(
        state, sink, clock, captures,
        linkSourceName(options.livePort ? options.liveHost : endpoint, options.livePort));
    // A capture file that cannot be written is said once, and once more when it can again;
    // the end counts the appends that failed.
    bool captureFailing = false;
    std::optional<std::chrono::steady_clock::time_point> lastFrame;
    std::optional<UtcInstant> lastFrameUtc;
    arrivals.onHandled = [&](const ArrivalResult& result) {
        lastFrame = std::chrono::steady_clock::now();
        lastFrameUtc = clock.now();
        const bool failed = !result.captureError.empty();
        if (failed && !captureFailing)
            warningLine(err) << "tq3-cli: " << result.capturePath << ": " << result.captureError
                             << "; frames go uncaptured until it can be written again\n";
        else if (!failed && captureFailing)
            err << "tq3-cli: " << result.capturePath << ": capture appends work again\n";
        captureFailing = failed;
    };

    // Records, alarms, the link and the status on MQTT, through the feed's own thread.
    std::unique_ptr<LiveMqtt> mqtt;
    if (!options.mqttUrl.empty()) {
        mqtt = LiveMqtt::start(options, io, err, [&] {
            return FeedStatus{lastFrameUtc,
                              options.archiveLocation.empty() ? -1 : [&] {
                                  const AddResult archived = archive.totals();
                                  return archived.added + archived.repeats;
                              }(),
                              uploader ? uploader->counts().queued : -1, 0};
        });
        if (!mqtt) return 1;
        mqtt->consume(sink.receptions(), state);
        sink.addAlarmConsumer([&](const AlarmEvent& event) { mqtt->alarm(alarmJson(event)); });
    }

    LiveLink link(io);
    link.setReconnect(options.reconnect);
    link.onArrival = [&arrivals](std::span<const std::uint8_t> bytes) { arrivals.take(bytes); };
    ServiceReport service(io, [&] {
        std::string text = link.state() == LinkState::Connected
                               ? "connected to " + endpoint
                               : "link down (" + endpoint +
                                     (link.errorText().empty() ? "" : ": " + link.errorText()) +
                                     ")";
        if (!options.archiveLocation.empty()) {
            const AddResult archived = archive.totals();
            const std::int64_t frames = archived.added + archived.repeats;
            text +=
                "; " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") + " archived";
        } else {
            text += "; " + std::to_string(arrivals.framesLogged()) + " frames received";
        }
        text += lastFrame ? "; last frame " +
                                ageText(std::chrono::steady_clock::now() - *lastFrame) + " ago"
                          : "; no frame yet";
        if (uploader) text += "; upload backlog " + std::to_string(uploader->counts().queued);
        return text;
    });
    int status = 0;
    int connections = 0;
    link.onStateChanged = [&](LinkState linkState) {
        if (linkState == LinkState::Connected) {
            ++connections;
            arrivals.restart();
            err << "tq3-cli: connected to " << endpoint << '\n';
            service.linkUp();
            if (mqtt) mqtt->linkChanged(FeedLinkState::connected);
            return;
        }
        if (linkState != LinkState::PeerClosing && linkState != LinkState::Error) return;
        const bool ends = !link.retrying();
        if (mqtt)
            mqtt->linkChanged(ends ? FeedLinkState::disconnected : FeedLinkState::reconnecting,
                              link.errorText());
        if (ends && connections == 0) status = 1;
        atPriority(err, status == 1 ? LinePriority::error : LinePriority::warning)
            << "tq3-cli: " << endpoint << ": " << link.errorText();
        if (!ends) {
            err << "; reconnecting in " << link.reconnectDelay().count() / 1000 << " s\n";
            return;
        }
        err << '\n';
        io.stop();
    };
    if (options.liveDevice.empty())
        link.connectTcp(options.liveHost, options.livePort);
    else
        link.open(serialTransport(options.liveDevice, options.baud));
    service.start();
    // Old captures go once a day while the session runs.
    asio::steady_timer pruning(io);
    std::function<void()> pruneDaily = [&] {
        pruning.expires_after(std::chrono::hours(24));
        pruning.async_wait([&](const std::error_code& error) {
            if (error) return;
            removeOldCaptureFiles(captures, options.keepCaptureDays, err);
            pruneDaily();
        });
    };
    if (options.keepCaptureDays > 0) pruneDaily();
    io.run();
    service.stop();
    pruning.cancel();
    onHangup = nullptr;
    link.onStateChanged = nullptr;
    link.close();
    *keepOutput = status == 0;
    if (status == 0) csv.flush();
    // Frames the archive never took (its server away to the end) fail the session.
    archive.finish();
    if (uploader) uploader->stop();
    if (alarmCommand) alarmCommand->finish();
    if (mqtt) mqtt->stop();
    io.restart();
    io.poll();
    if (uploader) {
        const SidsUploader::Counts counts = uploader->counts();
        err << "tq3-cli: " << SidsUploader::countsText(counts) << '\n';
        if (counts.queued > 0)
            err << "tq3-cli: the receptions queued wait in the outbox "
                << shownUrl(options.archiveLocation)
                << "; the next session or tq3-cli archive upload sends them\n";
        if (counts.unkept > 0) {
            errorLine(err) << "tq3-cli: " << counts.unkept
                           << (counts.unkept == 1 ? " reception" : " receptions")
                           << " could not be kept in the outbox; the capture files hold them, and "
                              "tq3-cli archive upload --own FILE sends them\n";
            status = 1;
        }
    }
    if (const std::size_t unarchived = archive.unarchived(); unarchived > 0) {
        errorLine(err) << "tq3-cli: " << unarchived
                       << (unarchived == 1 ? " frame is" : " frames are")
                       << " missing from the archive; the capture files in " << captures
                       << " hold them, and tq3-cli archive import adds them\n";
        status = 1;
    }
    if (const int failures = arrivals.captureFailures(); failures > 0) {
        errorLine(err) << "tq3-cli: " << failures
                       << (failures == 1 ? " capture append" : " capture appends")
                       << " failed: their frames are missing from the capture files\n";
        status = 1;
    }
    // A stop asked for always ends with the summary, also before the first connection.
    if (connections > 0 || stopAsked)
        sink.writeLiveSummary(endpoint, connections, arrivals.framesLogged());
    return status;
}

// Refuses an output that names an input: an input is never written over.
bool outputNamesAnInput(const CliOptions& options, const std::string& flag,
                        const std::string& outputPath, std::ostream& err) {
    if (outputPath.empty() || outputPath == "-") return false;
    for (const auto& input : options.inputs) {
        std::error_code ignored;
        // Standard input redirected from a file is that file.
        const std::string path = input == kStandardInputPath ? "/dev/stdin" : input;
        if (std::filesystem::equivalent(outputPath, path, ignored)) {
            err << "tq3-cli: " << flag << ' ' << outputPath << " names the input " << input
                << "; an input is never written over\n";
            return true;
        }
    }
    return false;
}

// Opens an output; false (said on err) when it cannot be written.
bool openOutput(CsvOutput& output, const std::string& path, bool append, std::ostream& err) {
    if (const std::string reason = output.open(append); !reason.empty()) {
        err << "tq3-cli: " << path << ": " << reason << '\n';
        return false;
    }
    return true;
}

// Keeps what an output got; false (said on err) when it could not be written.
bool finishOutput(CsvOutput& output, const std::string& path, std::ostream& err) {
    if (const std::string reason = output.finish(); !reason.empty()) {
        err << "tq3-cli: " << (path.empty() || path == "-" ? "stdout" : path) << ": " << reason
            << '\n';
        return false;
    }
    return true;
}
} // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto parsed = parseCliArgs(args, out, err);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const CliOptions& options = std::get<CliOptions>(parsed);
    if (options.command == CliOptions::Command::archiveImport ||
        options.command == CliOptions::Command::archiveExport ||
        options.command == CliOptions::Command::archiveSources ||
        options.command == CliOptions::Command::archivePasses ||
        options.command == CliOptions::Command::archiveCheck ||
        options.command == CliOptions::Command::archiveUpload ||
        options.command == CliOptions::Command::archiveOutbox)
        return runArchiveCommand(options, out, err);
    if (options.command == CliOptions::Command::fetch) return runFetchCommand(options, err);
    if (options.command == CliOptions::Command::predict) return runPredict(options, out, err);
    if (options.command == CliOptions::Command::tleUpdate) return runTleUpdate(options, out, err);

    const bool live = options.command == CliOptions::Command::live;
    if (!live && (outputNamesAnInput(options, "-o", options.outputPath, err) ||
                  outputNamesAnInput(options, "--type2-out", options.type2OutputPath, err)))
        return 2;

    const std::string type2Path = options.type2OutputPath == "-" ? "" : options.type2OutputPath;
    CsvOutput output(out, options.outputPath, 0);
    std::optional<CsvOutput> type2Output;
    if (!options.type2OutputPath.empty()) type2Output.emplace(out, type2Path, 1);
    // A live session writes records only where -o asks: a service's standard output is its
    // journal.
    CsvOutput* first = !live || options.outputGiven ? &output : nullptr;
    if (first && !openOutput(output, options.outputPath, live, err)) return 1;
    if (type2Output && !openOutput(*type2Output, options.type2OutputPath, live, err)) return 1;
    CsvOutput* second = type2Output ? &*type2Output : nullptr;
    bool keepOutput = true;
    // SIGHUP takes what the same command line gives now; what it says goes to err.
    const OptionsReread reread = [&args, &err]() -> std::optional<CliOptions> {
        std::ostringstream help;
        auto again = parseCliArgs(args, help, err);
        if (auto* fresh = std::get_if<CliOptions>(&again)) return std::move(*fresh);
        return std::nullopt;
    };
    int status = live ? runLive(options, reread, first, second, err, &keepOutput)
                      : runBatch(options, output, second, err, &keepOutput);
    if (!keepOutput) {
        output.discard();
        if (second) second->discard();
        return status;
    }
    if (first && !finishOutput(output, options.outputPath, err)) status = 1;
    if (second && !finishOutput(*second, options.type2OutputPath, err)) status = 1;
    return status;
}

} // namespace tq3
