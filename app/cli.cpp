#include "app/cli.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include "output/atomic_file.h"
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

// Log lines go to stderr as plain lines.
class StderrSink : public SourceSink {
public:
    explicit StderrSink(std::ostream& err) : m_err(err) {}
    void appendLog(std::string_view text) override {
        std::string lines(text);
        lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
        m_err << lines;
    }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        m_err << "tq3-cli: " << path << ": " << reason << '\n';
        m_failed = true;
    }
    bool failed() const { return m_failed; }

private:
    std::ostream& m_err;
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

    TelemetryState state(RecordStore::kUnbounded);
    StderrSink sink(err);
    for (const auto& input : inputs) {
        state.currentInputPath = input;
        FileBytes file = readFileBytes(input);
        if (!file.ok()) {
            sink.inputUnreadable(input, file.error);
            continue;
        }
        if (endsWithCsv(input)) {
            // Never touch the input: an LF-only export is split at LF in memory.
            if (auto repaired = repairLineEnds(file.bytes)) file.bytes = std::move(*repaired);
            readSatnogsCsv(file.bytes, state, sink);
        } else {
            readKissCapture(file.bytes, state, sink);
        }
    }

    const RecordStore& store = frameType == 1 ? state.type1Store : state.type2Store;
    const std::string csv = csvExportText(store, store.count(), tableChannelNames());
    if (outputPath.empty()) {
        out.write(csv.data(), static_cast<std::streamsize>(csv.size()));
        out.flush();
        if (!out) {
            err << "tq3-cli: stdout: write failed\n";
            return 1;
        }
    } else {
        const QString reason = writeFileAtomically(QString::fromLocal8Bit(outputPath.c_str()),
                                                   QByteArray(csv.data(), static_cast<qsizetype>(csv.size())));
        if (!reason.isEmpty()) {
            err << "tq3-cli: " << outputPath << ": " << reason.toLocal8Bit().constData() << '\n';
            return 1;
        }
    }
    return sink.failed() ? 1 : 0;
}

} // namespace tq3
