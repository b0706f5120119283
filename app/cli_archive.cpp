#include "app/cli_archive.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include "app/stop_signals.h"
#include "archive/archive_feed.h"
#include "archive/archive_schema.h"
#include "output/atomic_file.h"
#include "output/csv_export.h"
#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"
#include "sources/source_sink.h"

namespace tq3 {

namespace {
constexpr const char* kArchiveUsage =
    "usage: tq3-cli archive import [--db DB] INPUT...\n"
    "       tq3-cli archive export [--db DB] [--type 1|2] [--from TIME] [--to TIME] [-o FILE]\n"
    "\n"
    "import keeps every telemetry frame of the inputs (KISS captures, SatNOGS exports *.csv)\n"
    "once in the archive, with its earliest reception, and prints how many transmissions were\n"
    "new and how many were repeats. export writes the archived frames of one type (default 1)\n"
    "received between --from and --to (\"yyyy-MM-dd[ HH:mm:ss[.zzz]]\", UTC, both included)\n"
    "as CSV in order of reception, to stdout or FILE.\n"
    "\n"
    "  --db DB   archive file (SQLite) or postgresql:// URL; default: archive.sqlite in the\n"
    "            user's data directory\n"
    "\n"
    "Exit status: 0 done, 1 an input or the archive failed, 2 bad usage.\n";

int usage(std::ostream& err, const std::string& what) {
    err << "tq3-cli: " << what << "\n" << kArchiveUsage;
    return 2;
}

// An instant for --from/--to: a reception time, or a date alone (its midnight).
std::int64_t parseBound(const std::string& text) {
    const std::int64_t instant = parseReceptionInstant(text);
    if (instant != kNoInstant || text.size() != 10) return instant;
    return parseReceptionInstant(text + " 00:00:00");
}

struct ArchiveOptions {
    std::string command;
    std::string db = defaultArchiveLocation();
    int frameType = 1;
    std::int64_t fromMs = kNoInstant;
    std::int64_t toMs = INT64_MAX;
    std::string outputPath;
    std::vector<std::string> inputs;
};

// Feeds the archive and reports unreadable inputs on stderr.
class ImportSink : public SourceSink {
public:
    ImportSink(ArchiveFeed& feed, std::ostream& err) : m_feed(feed), m_err(err) {}
    void telemetryFrameDispatched(std::span<const std::uint8_t> ax25,
                                  std::string_view rxTime) override {
        m_feed.push(ax25, rxTime);
    }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        m_err << "tq3-cli: " << path << ": " << reason << '\n';
        m_failed = true;
    }
    bool failed() const { return m_failed; }

private:
    ArchiveFeed& m_feed;
    std::ostream& m_err;
    bool m_failed = false;
};

// The inputs as real paths, each file once (however it is named).
std::vector<std::string> distinctInputs(const std::vector<std::string>& inputs) {
    std::vector<std::string> distinct;
    for (const auto& input : inputs) {
        std::error_code failed;
        auto path = std::filesystem::canonical(input, failed);
        if (failed) path = std::filesystem::absolute(input, failed).lexically_normal();
        const std::string name = failed ? input : path.string();
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    }
    return distinct;
}

int runImport(ArchiveOptions options, std::ostream& out, std::ostream& err) {
    for (const auto& input : options.inputs) {
        std::error_code ignored;
        if (!isPostgresLocation(options.db) &&
            std::filesystem::equivalent(options.db, input, ignored)) {
            err << "tq3-cli: --db " << options.db << " names the input " << input
                << "; the archive is never imported into itself\n";
            return 2;
        }
    }
    options.inputs = distinctInputs(options.inputs);
    sortInputPaths(options.inputs);
    const ScratchRemovalOnStop stopGuard; // before the feed's threads start
    ArchiveFeed feed(
        options.db, [&err](const std::string& reason) { err << "tq3-cli: " << reason << '\n'; },
        ArchiveUse::bulkImport);
    if (feed.failed()) return 1;
    ImportSink sink(feed, err);
    for (const auto& input : options.inputs) {
        if (feed.failed()) break;
        TelemetryState state(1); // each file starts without a reception time
        state.currentInputPath = input;
        feed.setSource(input);
        // Streamed as batch mode reads it: a large input is never held whole in memory, and
        // an export's line ends are taken as they stand.
        readInput(input, inputKindOfPath(input), StreamInputs::waited, state, sink);
        feed.flush();
    }
    if (!feed.finish()) {
        // The archive holds every frame read before the failed batch and none after it.
        const AddResult kept = feed.totals();
        err << "tq3-cli: the import stopped at its first failed batch; "
            << (kept.added + kept.repeats == 0
                    ? std::string("nothing was archived")
                    : std::to_string(kept.added) + " new transmissions and " +
                          std::to_string(kept.repeats) + " repeats were archived")
            << "; importing again completes it\n";
        return 1;
    }
    out << feed.totals().added << " new transmissions, " << feed.totals().repeats << " repeats\n";
    return sink.failed() ? 1 : 0;
}

int runExport(const ArchiveOptions& options, std::ostream& out, std::ostream& err) {
    std::string error;
    const auto archive = openArchive(options.db, error, ArchiveUse::read);
    if (!archive) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    AtomicFile file(options.outputPath);
    if (!options.outputPath.empty()) {
        if (const std::string reason = file.open(); !reason.empty()) {
            err << "tq3-cli: " << options.outputPath << ": " << reason << '\n';
            return 1;
        }
    }
    std::string buffer;
    const auto writeOut = [&] {
        if (options.outputPath.empty())
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        else
            file.write(buffer);
        buffer.clear();
    };
    appendCsvHeader(buffer, tableChannelNames());
    TelemetryRecord record;
    const bool read = archive->forEachFrame(
        options.frameType, options.fromMs, options.toMs,
        [&](const Archive::StoredFrame& frame) {
            if (!decodeFrame(FrameBuffer(frame.ax25), frame.rxText, record)) return true;
            appendCsvLine(buffer, record);
            if (buffer.size() >= (1 << 20)) writeOut();
            return true;
        },
        error);
    if (!read) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    writeOut();
    if (options.outputPath.empty()) {
        out.flush();
        if (!out) {
            err << "tq3-cli: stdout: write failed\n";
            return 1;
        }
    } else if (const std::string reason = file.commit(); !reason.empty()) {
        err << "tq3-cli: " << options.outputPath << ": " << reason << '\n';
        return 1;
    }
    return 0;
}
} // namespace

int runArchiveCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return usage(err, "archive needs import or export");
    if (args[0] == "--help" || args[0] == "-h") {
        out << kArchiveUsage;
        return 0;
    }
    ArchiveOptions options;
    options.command = args[0];
    if (options.command != "import" && options.command != "export")
        return usage(err, "archive takes import or export, not '" + options.command + "'");
    const bool exporting = options.command == "export";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kArchiveUsage;
            return 0;
        }
        const bool exportOption =
            arg == "--type" || arg == "--from" || arg == "--to" || arg == "-o";
        if (arg == "--db" || (exporting && exportOption)) {
            if (i + 1 >= args.size()) return usage(err, arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--db") {
                options.db = value;
            } else if (arg == "-o") {
                options.outputPath = value;
            } else if (arg == "--type") {
                if (value != "1" && value != "2")
                    return usage(err, "--type takes 1 or 2, not '" + value + "'");
                options.frameType = value[0] - '0';
            } else {
                const std::int64_t bound = parseBound(value);
                if (bound == kNoInstant)
                    return usage(err, arg + " takes a UTC time, not '" + value + "'");
                (arg == "--from" ? options.fromMs : options.toMs) = bound;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(err, "unknown option '" + arg + "' for archive " + options.command);
        } else if (exporting) {
            return usage(err, "archive export reads no input files");
        } else {
            options.inputs.push_back(arg);
        }
    }
    if (options.db.empty()) return usage(err, "--db needs a value");
    if (exporting) return runExport(options, out, err);
    if (options.inputs.empty()) return usage(err, "no input file");
    return runImport(options, out, err);
}

} // namespace tq3
