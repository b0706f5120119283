#include "app/cli.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include "sources/live_client.h"

#include "app/cli_archive.h"
#include "archive/archive_feed.h"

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
    "  -o FILE            write the CSV to FILE (replaced whole at the end) instead of stdout\n"
    "  --live HOST:PORT   receive from a KISS server until it closes the connection or a\n"
    "                     SIGINT/SIGTERM arrives; every frame is appended to the day's capture\n"
    "                     file DIR/yyyy-MM-dd_tq3.kss (UTC date)\n"
    "  --capture-dir DIR  where live capture files go (default: the current directory)\n"
    "  --reconnect        with --live: connect again after a close or an error (1 s, doubling\n"
    "                     to 30 s) and end only on a signal\n"
    "  --db DB            with --live: also keep each telemetry frame in the archive DB (a\n"
    "                     file or postgresql:// URL)\n"
    "  --help             show this text\n"
    "\n"
    "Inputs are read in alphabetical order of their full paths, ignoring case. Beacon texts,\n"
    "import counts and live frame lines go to stderr. Exit status: 0 done, 1 an input, the\n"
    "output or the connection failed, 2 bad usage.\n";

// Where the CSV goes: stdout as it is made, or FILE, replaced whole once all is written.
class CsvOutput {
public:
    CsvOutput(std::ostream& out, const std::string& path) : m_out(out), m_path(path) {}
    ~CsvOutput() { discard(); }
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;

    // Returns an empty text, or why FILE cannot be written. A regular FILE is replaced only by
    // finish(): the lines go to a temporary file beside it first. A device or pipe (say
    // /dev/stdout) is written directly.
    std::string open() {
        if (m_path.empty()) return {};
        std::error_code ignored;
        const auto target = std::filesystem::canonical(m_path, ignored); // through symlinks
        if (!target.empty()) m_path = target.string();
        struct stat info {};
        if (::stat(m_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
            return m_fd < 0 ? std::strerror(errno) : std::string();
        }
        m_temporary = m_path + ".XXXXXX";
        m_fd = ::mkstemp(m_temporary.data());
        if (m_fd < 0) {
            m_temporary.clear();
            return std::strerror(errno);
        }
        return {};
    }
    void write(const std::string& bytes) {
        if (m_path.empty()) {
            m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return;
        }
        for (std::size_t done = 0; done < bytes.size() && m_error.empty();) {
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) m_error = std::strerror(errno);
            else done += static_cast<std::size_t>(n);
        }
    }
    // Returns an empty text, or why the output could not be written (FILE then stays as it was).
    // Readers of FILE see the old file or the whole new one, never a part.
    std::string finish() {
        if (m_path.empty()) {
            m_out.flush();
            return m_out ? std::string{} : "write failed";
        }
        if (m_temporary.empty()) { // written directly
            if (::close(m_fd) != 0 && m_error.empty()) m_error = std::strerror(errno);
            m_fd = -1;
            return m_error;
        }
        struct stat old {};
        const mode_t mode = ::stat(m_path.c_str(), &old) == 0 ? (old.st_mode & 07777) : defaultMode();
        if (m_error.empty() && ::fchmod(m_fd, mode) != 0) m_error = std::strerror(errno);
        if (::close(m_fd) != 0 && m_error.empty()) m_error = std::strerror(errno);
        m_fd = -1;
        if (m_error.empty() && ::rename(m_temporary.c_str(), m_path.c_str()) != 0) m_error = std::strerror(errno);
        if (!m_error.empty()) ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return m_error;
    }
    // Leaves FILE as it was.
    void discard() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }

private:
    static mode_t defaultMode() {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }

    std::ostream& m_out;
    std::string m_path;
    std::string m_temporary; // the temporary file while it exists
    int m_fd = -1;
    std::string m_error;
};

// Writes each record of the exported frame type as a CSV line as soon as it is decoded, so
// no record is ever dropped and memory stays flat; log lines go to stderr.
class ExportSink : public SourceSink {
public:
    ExportSink(const TelemetryState& state, int frameType, CsvOutput& output, std::ostream& err)
        : m_state(state), m_frameType(frameType), m_output(output), m_err(err) {
        m_buffer.reserve(kFlushSize + 4096);
        appendCsvHeader(m_buffer, tableChannelNames());
    }
    void appendLog(std::string_view text) override {
        std::string lines(text);
        lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
        m_err << lines;
    }
    void frameDecoded(const DecodeOutcome& outcome) override {
        if (outcome.frameType != m_frameType) return;
        const RecordStore& store = m_frameType == 1 ? m_state.type1Store : m_state.type2Store;
        appendCsvLine(m_buffer, store.record(store.count()));
        if (m_buffer.size() >= kFlushSize) flush();
    }
    void setStatusLine(std::string_view text) override {
        if (m_statusToStderr) m_err << text << '\n';
    }
    void setStatusToStderr(bool on) { m_statusToStderr = on; }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        m_err << "tq3-cli: " << path << ": " << reason << '\n';
        m_failed = true;
    }
    void flush() {
        m_output.write(m_buffer);
        m_buffer.clear();
    }
    bool failed() const { return m_failed; }

private:
    static constexpr std::size_t kFlushSize = 1 << 20;
    const TelemetryState& m_state;
    int m_frameType;
    CsvOutput& m_output;
    std::ostream& m_err;
    std::string m_buffer;
    bool m_failed = false;
    bool m_statusToStderr = false;
};

bool endsWithCsv(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return tail == ".csv";
}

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

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) {
    stopRequested = 1;
}

// Restores the previous SIGINT/SIGTERM handlers when it goes.
class StopSignals {
public:
    StopSignals() {
        stopRequested = 0;
        m_int = std::signal(SIGINT, requestStop);
        m_term = std::signal(SIGTERM, requestStop);
    }
    ~StopSignals() {
        std::signal(SIGINT, m_int);
        std::signal(SIGTERM, m_term);
    }

private:
    void (*m_int)(int);
    void (*m_term)(int);
};

// Batch mode: the inputs in sorted order, records out as they are decoded.
int runBatch(Options options, CsvOutput& output, std::ostream& err) {
    for (auto& input : options.inputs) {
        std::error_code ignored;
        const auto absolute = std::filesystem::absolute(input, ignored);
        if (!absolute.empty()) input = absolute.lexically_normal().string();
    }
    sortInputPaths(options.inputs);
    // Records leave as CSV lines the moment they are decoded: one slot per store suffices.
    TelemetryState state(1);
    ExportSink sink(state, options.frameType, output, err);
    for (const auto& input : options.inputs) {
        state.currentInputPath = input;
        const FileBytes file = readFileBytes(input);
        if (!file.ok()) {
            sink.inputUnreadable(input, file.error);
            continue;
        }
        if (endsWithCsv(input)) {
            // Never touch the input: an LF-only export is split at LF in memory.
            const auto repaired = repairLineEnds(file.bytes());
            readSatnogsCsv(repaired ? std::span<const std::uint8_t>(*repaired) : file.bytes(),
                           state, sink);
        } else {
            readKissCapture(file.bytes(), state, sink);
        }
    }
    sink.flush();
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

    int argc = 1;
    char name[] = "tq3-cli";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);

    TelemetryState state(1);
    ExportSink sink(state, options.frameType, output, err);
    sink.setStatusToStderr(true);
    SystemUtcClock clock;
    ArchiveFeed archive(options.archiveLocation, [&err](const std::string& reason) {
        err << "tq3-cli: " << reason << '\n';
    });
    archive.setSource(endpoint);
    ArchivingSink archivingSink(sink, archive);
    LiveClient client(state, archivingSink, clock);
    client.setCaptureDirectory(QString::fromLocal8Bit(options.captureDirectory.c_str()));

    QEventLoop loop;
    StopSignals stopSignals;
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&loop] {
        if (stopRequested) loop.quit();
    });
    stopPoll.start(100);

    int status = 0;
    bool everConnected = false;
    int delayMs = 1000;
    QTimer retry;
    retry.setSingleShot(true);
    const auto connectNow = [&] { client.connectToServer(QString::fromStdString(host), port); };
    QObject::connect(&retry, &QTimer::timeout, &loop, connectNow);
    client.onStateChanged = [&](LinkState link) {
        if (link == LinkState::Connected) {
            everConnected = true;
            delayMs = 1000;
            err << "tq3-cli: connected to " << endpoint << '\n';
            return;
        }
        if (link != LinkState::PeerClosing && link != LinkState::Error) return;
        const std::string reason = link == LinkState::PeerClosing
                                       ? "the server closed the connection"
                                       : client.errorText().toStdString();
        if (options.reconnect) {
            err << "tq3-cli: " << endpoint << ": " << reason << "; reconnecting in "
                << delayMs / 1000 << " s\n";
            retry.start(delayMs);
            delayMs = std::min(delayMs * 2, 30'000);
        } else if (!everConnected) {
            err << "tq3-cli: " << endpoint << ": " << reason << '\n';
            status = 1;
            loop.quit();
        } else {
            err << "tq3-cli: " << endpoint << ": " << reason << '\n';
            loop.quit();
        }
    };
    connectNow();
    loop.exec();
    client.onStateChanged = nullptr;
    client.close();
    *keepOutput = status == 0;
    if (status == 0) sink.flush();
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
            return usageError(err, "unknown option '" + arg + "'");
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
    }

    CsvOutput output(out, options.outputPath);
    if (const std::string reason = output.open(); !reason.empty()) {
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
