#include "app/cli.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include <QSaveFile>

#include "output/csv_export.h"
#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"

namespace tq3 {

namespace {
constexpr const char* kUsage =
    "usage: tq3-cli [--type 1|2] [-o FILE] INPUT...\n"
    "\n"
    "Decodes TQ-3 telemetry from KISS capture files and SatNOGS exports (*.csv) and writes\n"
    "the records of one frame type as CSV (';'-separated, CR LF) to stdout or FILE.\n"
    "\n"
    "  --type 1|2   frame type whose records are written (default 1)\n"
    "  -o FILE      write the CSV to FILE (replaced whole) instead of stdout\n"
    "  --help       show this text\n"
    "\n"
    "Inputs are read in alphabetical order of their full paths, ignoring case. Beacon texts\n"
    "and import counts go to stderr. Exit status: 0 done, 1 an input or the output failed,\n"
    "2 bad usage.\n";

// Where the CSV goes: stdout as it is made, or FILE, replaced whole once all is written.
class CsvOutput {
public:
    CsvOutput(std::ostream& out, const std::string& path) : m_out(out), m_path(path) {
        if (!path.empty()) m_file.setFileName(QString::fromLocal8Bit(path.c_str()));
    }
    // Returns an empty text, or why FILE cannot be written.
    std::string open() {
        if (m_path.empty() || m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return {};
        return m_file.errorString().toLocal8Bit().toStdString();
    }
    void write(const std::string& bytes) {
        if (m_path.empty()) {
            m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        } else if (m_file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            m_writeFailed = true;
        }
    }
    // Returns an empty text, or why the output could not be written (FILE then stays as it was).
    std::string finish() {
        if (m_path.empty()) {
            m_out.flush();
            return m_out ? std::string{} : "write failed";
        }
        if (m_writeFailed) {
            const std::string reason = m_file.errorString().toLocal8Bit().toStdString();
            m_file.cancelWriting();
            return reason;
        }
        if (!m_file.commit()) return m_file.errorString().toLocal8Bit().toStdString();
        return {};
    }
    const std::string& name() const { return m_path; }

private:
    std::ostream& m_out;
    std::string m_path;
    QSaveFile m_file;
    bool m_writeFailed = false;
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
};

bool endsWithCsv(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".csv";
}

int usageError(std::ostream& err, const std::string& what) {
    err << "tq3-cli: " << what << "\n" << kUsage;
    return 2;
}
} // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    int frameType = 1;
    std::string outputPath;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        }
        if (arg == "--type" || arg == "-o") {
            if (i + 1 >= args.size()) return usageError(err, arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "-o") {
                outputPath = value;
            } else if (value == "1" || value == "2") {
                frameType = value[0] - '0';
            } else {
                return usageError(err, "--type takes 1 or 2, not '" + value + "'");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(err, "unknown option '" + arg + "'");
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return usageError(err, "no input file");

    for (auto& input : inputs) {
        std::error_code ignored;
        const auto absolute = std::filesystem::absolute(input, ignored);
        if (!absolute.empty()) input = absolute.lexically_normal().string();
    }
    sortInputPaths(inputs);

    CsvOutput output(out, outputPath);
    if (const std::string reason = output.open(); !reason.empty()) {
        err << "tq3-cli: " << outputPath << ": " << reason << '\n';
        return 1;
    }
    // Records leave as CSV lines the moment they are decoded: one slot per store suffices.
    TelemetryState state(1);
    ExportSink sink(state, frameType, output, err);
    for (const auto& input : inputs) {
        state.currentInputPath = input;
        const FileBytes file = readFileBytes(input);
        if (!file.ok()) {
            sink.inputUnreadable(input, file.error);
            continue;
        }
        if (endsWithCsv(input)) {
            // Never touch the input: an LF-only export is split at LF in memory.
            const auto repaired = repairLineEnds(file.bytes());
            readSatnogsCsv(repaired ? std::span<const std::uint8_t>(*repaired) : file.bytes(), state, sink);
        } else {
            readKissCapture(file.bytes(), state, sink);
        }
    }
    sink.flush();
    if (const std::string reason = output.finish(); !reason.empty()) {
        err << "tq3-cli: " << (outputPath.empty() ? "stdout" : outputPath) << ": " << reason << '\n';
        return 1;
    }
    return sink.failed() ? 1 : 0;
}

} // namespace tq3
