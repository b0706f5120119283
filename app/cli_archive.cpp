/*
 * Implements the tool's archive commands. runArchiveCommand copies the parsed command line into an
 * ArchiveOptions and dispatches to import, export, sources, passes, check, upload or outbox.
 * Import streams each distinct input through readInput into an ImportSink, which pushes every
 * reception into an ArchiveFeed that is flushed after each input. The read commands open the
 * archive read-only, build CSV text and hand it to writeWhole; export instead streams in chunks
 * through the same stdout-or-AtomicFile choice. Upload can first adopt, requeue and record own
 * recordings through OwnRecordingSink, then uploadOutbox sends while progress goes to err.
 */
#include "app/cli_archive.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include <unistd.h>

#include "app/cli_fetch.h"
#include "app/cli_predict.h"
#include "app/stop_signals.h"
#include "archive/archive_feed.h"
#include "archive/archive_schema.h"
#include "decoding/date_time.h"
#include "exchange/outbox_upload.h"
#include "limits/channel_limits.h"
#include "monitoring/limit_check.h"
#include "monitoring/pass_comparison.h"
#include "monitoring/passes.h"
#include "network/url_text.h"
#include "output/atomic_file.h"
#include "output/csv_export.h"
#include "places/user_places.h"
#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"
#include "sources/source_sink.h"

namespace tq3 {

namespace {
// Settings used by import, export, sources and outbox; runArchiveCommand fills every field from
// CliOptions, so these defaults apply only to a bare instance.
struct ArchiveOptions {
    std::string db;
    // Passed unchanged to forEachFrame to choose which stored frames export reads.
    int frameType = 1;
    // The window defaults to everything from kNoInstant up to the largest instant.
    std::int64_t fromMs = kNoInstant;
    std::int64_t toMs = INT64_MAX;
    // Empty means standard output, both in writeWhole and in runExport.
    std::string outputPath;
    std::vector<std::string> inputs; // in the order given; "-" is standard input
    std::optional<InputKind> format; // none: by name, else by content
    bool verbose = false;            // a line per input
};

// Feeds the archive and reports unreadable inputs, and inputs without telemetry, on stderr.
class ImportSink : public SourceSink {
public:
    // The reception callback holds a reference to feed, so the feed must outlive this sink; each
    // frame reaches the archive as soon as the reader yields it.
    ImportSink(ArchiveFeed& feed, bool verbose, std::ostream& err)
        : m_feed(feed), m_verbose(verbose), m_err(err) {
        receptions().add([&feed](const Reception& reception) { feed.push(reception); });
    }
    // Names the input given by the last setInput, so setInput must come before each readInput or
    // warnings carry the previous input's name.
    void inputWarning(std::string_view text) override {
        m_err << "tq3-cli: " << shownName(m_input) << ": " << text << '\n';
    }
    // The input read next.
    void setInput(const std::string& path) { m_input = path; }
    // Besides failing the whole run, the path is remembered so the summary that follows for the
    // same input does not add a second "no telemetry" line.
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        m_err << "tq3-cli: " << shownName(path) << ": " << reason << '\n';
        m_failed = true;
        m_unreadable = path;
    }
    // Any kind other than the two SatNOGS kinds is reported as a KISS capture; the count adds type
    // 1 and type 2 records, e.g. 40 and 3 give "43 telemetry frames".
    void inputSummary(const std::string& path, const InputSummary& summary) override {
        if (m_verbose)
            m_err << "tq3-cli: " << shownName(path) << ": "
                  << (summary.kind == InputKind::satnogsExport   ? "SatNOGS export, "
                      : summary.kind == InputKind::satnogsDbJson ? "SatNOGS DB JSON, "
                                                                 : "KISS capture, ")
                  << summary.type1Records + summary.type2Records << " telemetry frames\n";
        // An input that was reported unreadable and then summarised without telemetry gets only
        // its unreadable message, because m_unreadable equals its path.
        if (summary.hasTelemetry())
            m_anyTelemetry = true;
        else if (m_unreadable != path)
            m_err << "tq3-cli: " << shownName(path) << ": no TQ-3 telemetry frames\n";
        // Cleared after each summary so the mark applies only to the input just finished.
        m_unreadable.clear();
    }
    bool failed() const { return m_failed; }
    // True once an input gave a telemetry frame.
    bool anyTelemetry() const { return m_anyTelemetry; }

private:
    // Maps the standard-input marker to readable text for messages; other paths pass through as
    // given.
    static std::string shownName(const std::string& path) {
        return path == kStandardInputPath ? "standard input" : path;
    }
    ArchiveFeed& m_feed;
    bool m_verbose;
    std::ostream& m_err;
    bool m_failed = false;
    bool m_anyTelemetry = false;
    std::string m_unreadable; // the input being read, once reported unreadable
    std::string m_input;      // the input being read
};

// The inputs as real paths, each file once (however it is named), in the order given; a
// file's real path is its source in the archive.
std::vector<std::string> distinctInputs(const std::vector<std::string>& inputs) {
    std::vector<std::string> distinct;
    for (const auto& input : inputs) {
        if (input == kStandardInputPath) { // read once, whatever it is
            if (std::find(distinct.begin(), distinct.end(), input) == distinct.end())
                distinct.push_back(input);
            continue;
        }
        std::error_code failed;
        auto path = std::filesystem::canonical(input, failed);
        // absolute overwrites failed, so the test below sees only this second attempt's outcome.
        if (failed) path = std::filesystem::absolute(input, failed).lexically_normal();
        const std::string name = failed ? input : path.string();
        if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
            distinct.push_back(name);
    }
    return distinct;
}

// Takes the options by value because the input list is replaced by its distinct form.
int runImport(ArchiveOptions options, std::ostream& out, std::ostream& err) {
    // Checked on the inputs as written, before deduplication; equivalent reports an error and
    // false when either path does not exist, so a new archive file never trips it, and a location
    // isPostgresLocation accepts is skipped.
    for (const auto& input : options.inputs) {
        std::error_code ignored;
        if (!isPostgresLocation(options.db) &&
            std::filesystem::equivalent(options.db, input, ignored)) {
            err << "tq3-cli: --db " << shownUrl(options.db) << " names the input " << input
                << "; the archive is never imported into itself\n";
            return 2;
        }
    }
    options.inputs = distinctInputs(options.inputs);
    // Declared before the feed, so it is also destroyed after it.
    const ScratchRemovalOnStop stopGuard; // before the feed's threads start
    ArchiveFeed feed(
        options.db, [&err](const std::string& reason) { err << "tq3-cli: " << reason << '\n'; },
        ArchiveUse::bulkImport);
    // The reason was already written by the callback passed to the feed.
    if (feed.failed()) return 1;
    ImportSink sink(feed, options.verbose, err);
    for (const auto& input : options.inputs) {
        // Once a batch has failed no further input is read; finish below reports what was kept.
        if (feed.failed()) break;
        TelemetryState state(1); // each file starts without a reception time
        state.currentInputPath = input;
        sink.setInput(input);
        // Streamed as batch mode reads it: a large input is never held whole in memory, and
        // an export's line ends are taken as they stand.
        readInput(input, options.format, StreamInputs::waited, state, sink);
        // Pushes the frames gathered for this input before the next one starts.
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
    // Totals print only after finish succeeded.
    out << feed.totals().added << " new transmissions, " << feed.totals().repeats << " repeats\n";
    // Exit 1 even when the archive was written, if any input was unreadable or none had telemetry;
    // e.g. one capture without TQ-3 frames prints "0 new transmissions, 0 repeats" and returns 1.
    return sink.failed() || !sink.anyTelemetry() ? 1 : 0;
}

} // namespace

// Empty path writes to out, flushes and tests the stream state; otherwise the text goes through
// AtomicFile, whose open and commit each return an empty reason on success. Returns 0 or 1 as an
// exit status.
int writeWhole(const std::string& text, const std::string& outputPath, std::ostream& out,
               std::ostream& err) {
    if (outputPath.empty()) {
        out << text;
        out.flush();
        if (!out) {
            err << "tq3-cli: stdout: write failed\n";
            return 1;
        }
        return 0;
    }
    AtomicFile file(outputPath);
    std::string reason = file.open();
    if (reason.empty()) {
        file.write(text);
        reason = file.commit();
    }
    if (!reason.empty()) {
        err << "tq3-cli: " << outputPath << ": " << reason << '\n';
        return 1;
    }
    return 0;
}

namespace {
// "source;receptions;first_reception;last_reception" and a line per source (CR LF), times in
// UTC ISO 8601 (empty when unknown); a source's text is contained like any outside text.
int runSources(const ArchiveOptions& options, std::ostream& out, std::ostream& err) {
    std::string error;
    // Read-only open; a failed open's error already names the location, so it is written alone.
    const auto archive = openArchive(options.db, error, ArchiveUse::read);
    if (!archive) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    std::vector<SourceReceptions> sources;
    if (!archive->listSources(sources, error)) {
        err << "tq3-cli: " << shownUrl(options.db) << ": " << error << '\n';
        return 1;
    }
    // Every line, header included, ends in CR LF.
    std::string text = "source;receptions;first_reception;last_reception\r\n";
    for (const auto& source : sources) {
        appendContainedField(text, source.source);
        text += ';' + std::to_string(source.receptions) + ';';
        // An unknown time leaves its field empty, e.g. a source with 3 receptions and no known
        // times gives "name;3;;".
        if (source.firstMs != kNoInstant) text += isoUtcText(source.firstMs);
        text += ';';
        if (source.lastMs != kNoInstant) text += isoUtcText(source.lastMs);
        text += "\r\n";
    }
    return writeWhole(text, options.outputPath, out, err);
}

// Streams instead of building the whole text, so a large archive is never held in memory at once.
int runExport(const ArchiveOptions& options, std::ostream& out, std::ostream& err) {
    std::string error;
    const auto archive = openArchive(options.db, error, ArchiveUse::read);
    if (!archive) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    // Built even for standard output but opened only for a real path; opening before the archive
    // is read makes an unwritable output fail before any scanning.
    AtomicFile file(options.outputPath);
    if (!options.outputPath.empty()) {
        if (const std::string reason = file.open(); !reason.empty()) {
            err << "tq3-cli: " << options.outputPath << ": " << reason << '\n';
            return 1;
        }
    }
    std::string buffer;
    // Sends the buffer to whichever destination is chosen and empties it, so the buffer is reused.
    const auto writeOut = [&] {
        if (options.outputPath.empty())
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        else
            file.write(buffer);
        buffer.clear();
    };
    appendCsvHeader(buffer, tableChannelNames());
    // One record is reused for every frame; decodeFrame fills it each time.
    TelemetryRecord record;
    const bool read = archive->forEachFrame(
        options.frameType, options.fromMs, options.toMs,
        [&](const Archive::StoredFrame& frame) {
            const FrameRecognition decoded =
                decodeFrame(FrameBuffer(frame.ax25), frame.rxText, record);
            // A frame that does not decode is skipped, not treated as an error.
            if (!decoded) return true;
            // The archive's stored instant becomes the record's reception time.
            record.rxInstant = knownInstantOfMs(frame.instantMs);
            appendCsvLine(buffer, record, decoded.frameType);
            // Writes out at 1 MiB (1,048,576 bytes), bounding memory to roughly one chunk plus one
            // line.
            if (buffer.size() >= (1 << 20)) writeOut();
            return true;
        },
        error);
    // Returns before commit, so commit is never called after a failed read.
    if (!read) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    // Writes the last, partial chunk, which may be just the header when no frame matched.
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
// The limits of the file named (which must exist) or of the default one (built-in rules only
// when it does not); its bad lines are said on err. Empty and reason when the file cannot be
// read.
std::optional<ChannelLimits> readLimits(const std::string& named, std::ostream& err,
                                        std::string& reason) {
    const std::string path =
        named.empty()
            ? limitsFilePlace(executableDirectory(), UserEnvironment::fromProcess()).string()
            : named;
    std::error_code ignored;
    // Only a named file must exist; a missing default file is left to readFile.
    if (!named.empty() && !std::filesystem::exists(named, ignored)) {
        reason = named + ": no such file";
        return std::nullopt;
    }
    std::vector<LimitsWarning> warnings;
    ChannelLimits limits = ChannelLimits::readFile(path, warnings);
    for (const LimitsWarning& warning : warnings) {
        // A warning with no positive line number is taken as the whole file failing; warnings tied
        // to a line are printed and reading continues.
        if (warning.line <= 0) {
            reason = limitsWarningText(path, warning);
            return std::nullopt;
        }
        err << "tq3-cli: " << limitsWarningText(path, warning) << '\n';
    }
    return limits;
}

// archive passes --tle: the predicted passes of the period beside the heard ones, heard found
// again within each predicted pass and between them, so that none straddles a pass's edge.
int writeComparedPasses(const CliOptions& options, ArchiveReader& archive,
                        const std::vector<Pass>& heard, std::span<const int> channels,
                        std::ostream& out, std::ostream& err) {
    // The period asked for, else the one the receptions span.
    const bool none = heard.empty() && !options.fromGiven && !options.toGiven;
    // For example, with no period given and heard passes spanning 1000 to 5000 ms, the period is
    // 1000..5000; with only a from given and nothing heard, both ends are that from.
    const std::int64_t toMs = options.toGiven ? options.toMs
                              : heard.empty() ? options.fromMs
                                              : heard.back().endMs;
    const std::int64_t fromMs = options.fromGiven ? options.fromMs
                                : heard.empty()   ? toMs
                                                  : heard.front().startMs;
    std::vector<PredictedPass> predicted;
    std::string error;
    if (!none) {
        const std::optional<Sgp4> orbit = readOrbit(options, fromMs, toMs, err);
        if (!orbit) return 1;
        const GroundStation station{options.latitudeDeg, options.longitudeDeg, options.altitudeM};
        if (!predictPasses(*orbit, station, fromMs, toMs, options.minElevationDeg, predicted,
                           error)) {
            err << "tq3-cli: " << options.tlePath << ": " << error << '\n';
            return 1;
        }
    }
    // Minutes to milliseconds, e.g. 2.5 minutes gives 150000.
    const auto gapMs = static_cast<std::int64_t>(options.gapMinutes * 60'000.0);
    std::vector<Pass> split, found;
    // Searches one stretch clamped to the asked period and appends its passes to split; an empty
    // stretch succeeds without searching, and false only means findPasses failed, with error set.
    const auto findIn = [&](std::int64_t first, std::int64_t last) {
        first = std::max(first, options.fromMs);
        last = std::min(last, options.toMs);
        if (first > last) return true;
        if (!findPasses(archive, first, last, gapMs, channels, found, error)) return false;
        split.insert(split.end(), found.begin(), found.end());
        return true;
    };
    // Walks forward alternating gaps and predicted stretches; e.g. stretches 100..200 and 300..400
    // from cursor 0 search 0..99, 100..200, 201..299, 300..400, then 401 to the end below.
    std::int64_t cursor = options.fromMs;
    for (const auto& [first, last] : predictedStretches(predicted, kPredictedPassMarginMs)) {
        if (first > cursor && !findIn(cursor, first - 1)) break;
        // The max keeps an overlapping stretch from searching time already covered.
        if (!findIn(std::max(first, cursor), last)) break;
        cursor = std::max(cursor, last + 1);
    }
    // After a failed search error is set, so the final search is skipped and the error reported.
    if (!error.empty() || !findIn(cursor, options.toMs)) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    const std::vector<ComparedPass> compared = comparePasses(predicted, split);
    return writeWhole(comparedPassesCsvText(compared, channels), options.outputPath, out, err);
}

// Limits are read first because their limited channels choose which channels the passes cover.
int runPasses(const CliOptions& options, std::ostream& out, std::ostream& err) {
    std::string error;
    const auto limits = readLimits(options.limitsPath, err, error);
    if (!limits) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    const auto archive = openArchive(options.archiveLocation, error, ArchiveUse::read);
    if (!archive) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    const std::vector<int> channels = limits->limitedChannels();
    std::vector<Pass> passes;
    const auto gapMs = static_cast<std::int64_t>(options.gapMinutes * 60'000.0);
    if (!findPasses(*archive, options.fromMs, options.toMs, gapMs, channels, passes, error)) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    // With a TLE the heard passes found here only bound the period; writeComparedPasses searches
    // the archive again stretch by stretch.
    if (!options.tlePath.empty())
        return writeComparedPasses(options, *archive, passes, channels, out, err);
    const std::string text = passesCsvText(passes, channels);
    return writeWhole(text, options.outputPath, out, err);
}

// Every outcome, errors included, becomes a report on out, and its status is the exit code; err
// gets only the limits file's line warnings.
int runCheck(const CliOptions& options, std::ostream& out, std::ostream& err) {
    const auto finish = [&out](const CheckReport& report) {
        out << report.text;
        out.flush();
        return static_cast<int>(report.status);
    };
    std::string error;
    const auto limits = readLimits(options.limitsPath, err, error);
    if (!limits) return finish(unknownReport(error));
    const auto archive = openArchive(options.archiveLocation, error, ArchiveUse::read);
    if (!archive) return finish(unknownReport(error));
    // Without any period the newest records are judged; otherwise every record in the period is
    // searched for excursions.
    if (!options.fromGiven && !options.toGiven) {
        std::vector<JudgedRecord> judged;
        if (!judgeNewestRecords(*archive, *limits, judged, error))
            return finish(unknownReport(error));
        return finish(newestRecordsReport(judged));
    }
    std::vector<Excursion> excursions;
    long long judged = 0;
    if (!findExcursions(*archive, *limits, options.fromMs, options.toMs, excursions, judged, error))
        return finish(unknownReport(error));
    return finish(excursionsReport(excursions, judged, options.fromMs, options.toMs));
}

// Keeps the telemetry frames of the station's own recordings in the archive and records them
// as own receptions, a batch at a time.
class OwnRecordingSink : public SourceSink {
public:
    // The callback captures this, so the sink must stay where it was built; frames are written
    // each time kBatch accumulate.
    OwnRecordingSink(Archive& archive, std::string station, std::ostream& err)
        : m_archive(archive), m_station(std::move(station)), m_err(err) {
        receptions().add([this](const Reception& reception) {
            m_frames.push_back(archiveFrameOf(reception));
            if (m_frames.size() >= kBatch) flush();
        });
    }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        m_err << "tq3-cli: " << path << ": " << reason << '\n';
        m_failed = true;
    }
    // Writes the frames collected; false once anything failed. A frame without a usable
    // reception time is archived but cannot be shared: it is counted, not recorded as own.
    bool flush() {
        // After a failure nothing more is written and every call returns false; an empty batch
        // succeeds at once.
        if (m_frames.empty() || m_failed) return !m_failed;
        // Every frame is archived, timed or not; only those add succeeds for are recorded as own.
        const AddResult added = m_archive.add(m_frames);
        std::string error = added.error;
        // Moves timed frames to the front; e.g. a batch of 10 with 3 untimed adds 3 to
        // m_withoutTime and records 7.
        const auto timeless = std::remove_if(m_frames.begin(), m_frames.end(), [](const auto& f) {
            return !sidsTimestamp(f.instantMs);
        });
        m_withoutTime += m_frames.end() - timeless;
        m_frames.erase(timeless, m_frames.end());
        // Own receptions are recorded only when the frames themselves were added.
        if (error.empty()) m_archive.addOwnReceptions(m_frames, m_station, error);
        if (!error.empty()) {
            m_err << "tq3-cli: " << error << '\n';
            m_failed = true;
        } else {
            m_recorded += static_cast<std::int64_t>(m_frames.size());
        }
        m_frames.clear();
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    std::int64_t recorded() const { return m_recorded; }
    std::int64_t withoutTime() const { return m_withoutTime; }

private:
    static constexpr std::size_t kBatch = 4096;
    Archive& m_archive;
    const std::string m_station; // the outbox's name of the station whose recordings these are
    std::ostream& m_err;
    std::vector<ArchiveFrame> m_frames;
    std::int64_t m_recorded = 0;
    std::int64_t m_withoutTime = 0;
    bool m_failed = false;
};

// archive upload --dry-run: the form of each reception of the station that waits for the
// server, a block each, on out; nothing posted, nothing recorded.
int showForms(ArchiveOutbox& archive, const UploadTarget& target, std::ostream& out,
              std::ostream& err) {
    // Pages through waiting receptions 256 at a time, each call continuing after the id of the
    // last reception seen, until a page comes back empty.
    const std::string server = serverKey(target.url);
    const std::string& station = stationKey(target.station);
    std::vector<ArchiveOutbox::OwnReception> batch;
    std::int64_t cursor = 0, shown = 0, timeless = 0;
    std::string error;
    for (;;) {
        if (!archive.unsentReceptions(server, station, cursor, 256, batch, error)) {
            err << "tq3-cli: " << error << '\n';
            return 1;
        }
        if (batch.empty()) break;
        for (const ArchiveOutbox::OwnReception& reception : batch) {
            cursor = reception.id;
            const std::optional<std::string> timestamp = sidsTimestamp(reception.instantMs);
            // A reception with no usable time cannot be formed, so it is counted and left out.
            if (!timestamp) {
                ++timeless;
                continue;
            }
            out << "# reception " << reception.id << " of " << station << ", POST to "
                << shownUrl(target.url) << '\n';
            for (const auto& [name, value] : sidsFields(target.station, reception.ax25, *timestamp))
                out << name << '=' << value << '\n';
            out << '\n';
            ++shown;
        }
    }
    out.flush();
    // The count goes to err so out holds only the forms.
    err << "tq3-cli: " << shown << " receptions would be posted"
        << (timeless > 0 ? ", " + std::to_string(timeless) + " without a reception time not"
                         : std::string())
        << "; nothing was posted or recorded\n";
    // Tested after the summary so a failed stdout still ends with an exit status of 1.
    if (!out) {
        err << "tq3-cli: stdout: write failed\n";
        return 1;
    }
    return 0;
}

// archive upload: unowned receptions adopted and refusals requeued when asked, the own
// recordings named recorded, then the station's receptions in the outbox are sent.
int runUpload(const CliOptions& cli, std::ostream& out, std::ostream& err) {
    std::string error;
    // A dry run only reads: it makes no archive and no outbox.
    const auto archive =
        openArchive(cli.archiveLocation, error, cli.dryRun ? ArchiveUse::read : ArchiveUse::shared);
    if (!archive) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    UploadTarget target{cli.uploadUrl,
                        {cli.callsign, cli.latitudeDeg, cli.longitudeDeg, cli.noradId, std::nullopt,
                         std::nullopt, cli.stationName}};
    const std::string& station = stationKey(target.station);
    // Returns before adopt, requeue and own recordings, so a dry run changes nothing.
    if (cli.dryRun) return showForms(*archive, target, out, err);
    if (cli.adopt) {
        std::int64_t adopted = 0;
        if (!archive->adoptReceptions(station, adopted, error)) {
            err << "tq3-cli: " << error << '\n';
            return 1;
        }
        err << "tq3-cli: " << adopted << " own receptions of no station filed under " << station
            << '\n';
    }
    if (cli.requeue) {
        std::int64_t requeued = 0;
        // Both steps share one message; requeueRefused runs only after adoptServerKey succeeded.
        if (!adoptServerKey(*archive, cli.uploadUrl, error) ||
            !archive->requeueRefused(serverKey(cli.uploadUrl), station, requeued, error)) {
            err << "tq3-cli: " << error << '\n';
            return 1;
        }
        err << "tq3-cli: " << requeued << " refused receptions of " << station << " wait again for "
            << shownUrl(cli.uploadUrl) << '\n';
    }
    std::int64_t withoutTime = 0;
    // Own recordings are archived before sending, so their receptions can join this upload.
    if (!cli.ownRecordings.empty()) {
        OwnRecordingSink sink(*archive, station, err);
        for (const auto& input : distinctInputs(cli.ownRecordings)) {
            TelemetryState state(1);
            state.currentInputPath = input;
            readInput(input, cli.format, StreamInputs::waited, state, sink);
            // Flushes each input's last partial batch and stops at the first failure.
            if (!sink.flush()) break;
        }
        if (sink.failed()) return 1;
        withoutTime = sink.withoutTime();
        if (cli.verbosity > 0)
            err << "tq3-cli: " << sink.recorded() << " telemetry frames of own recordings\n";
    }
    // On a terminal, progress rewrites one line with a carriage return; otherwise a line is
    // printed on every callback when verbose, or once 100 more answers arrived, e.g. lines at 130
    // and then at 230 or later.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const auto progressText = [](const OutboxUploadTotals& totals) {
        return std::to_string(totals.sent) + " sent, " + std::to_string(totals.refused) +
               " refused";
    };
    std::int64_t shown = 0;
    OutboxUploadTotals totals = uploadOutbox(
        *archive, target, OutboxUploadPolicy{},
        [&](const OutboxUploadTotals& now) {
            const std::int64_t done = now.sent + now.refused;
            if (terminal) {
                err << "\rtq3-cli: upload: " << progressText(now) << std::flush;
            } else if (cli.verbosity > 0 || done - shown >= 100) {
                err << "tq3-cli: upload: " << progressText(now) << '\n';
                shown = done;
            }
        },
        [&](const std::string& notice) {
            // The carriage return starts the notice at the line's start, over any progress text.
            err << (terminal ? "\r" : "") << "tq3-cli: " << shownUrl(cli.uploadUrl) << ": "
                << notice << '\n';
        });
    // Ends the in-place progress line before the summary.
    if (terminal && totals.sent + totals.refused > 0) err << '\n';
    // Recorded frames without a time count as refused locally, so they keep the run from
    // succeeding.
    totals.refusedLocally += withoutTime;
    if (!totals.failure.empty()) err << "tq3-cli: " << totals.failure << '\n';
    if (!totals.away.empty())
        err << "tq3-cli: " << shownUrl(cli.uploadUrl) << ": given up for now: " << totals.away
            << '\n';
    out << totals.sent << " sent, " << totals.refused << " refused";
    if (!totals.lastRefusal.empty()) out << " (" << totals.lastRefusal << ")";
    out << ", " << totals.refusedLocally << " without a reception time, " << totals.unsent
        << " left unsent";
    if (totals.elsewhere > 0) out << ", " << totals.elsewhere << " posted by another uploader";
    out << '\n';
    // Any refusal, unsent reception or untimed frame makes the exit status 1.
    const bool allSent = totals.failure.empty() && totals.unsent == 0 && totals.refused == 0 &&
                         totals.refusedLocally == 0;
    return allSent ? 0 : 1;
}
// archive outbox: "server;station;waiting;accepted;refused;refusals" and a line per station
// and server that answered one of its receptions (CR LF); a station no server answered yet
// has an empty server. Receptions of no station are said on err too.
int runOutbox(const ArchiveOptions& options, std::ostream& out, std::ostream& err) {
    std::string error;
    const auto archive = openArchive(options.db, error, ArchiveUse::read);
    if (!archive) {
        err << "tq3-cli: " << error << '\n';
        return 1;
    }
    OutboxListing listing;
    if (!archive->listOutbox(listing, error)) {
        err << "tq3-cli: " << shownUrl(options.db) << ": " << error << '\n';
        return 1;
    }
    std::string text = "server;station;waiting;accepted;refused;refusals\r\n";
    const auto line = [&text](const std::string& server, const std::string& station,
                              std::int64_t waiting, std::int64_t accepted, std::int64_t refused,
                              const std::string& refusals) {
        appendContainedField(text, server);
        text += ';';
        appendContainedField(text, station);
        text += ';' + std::to_string(waiting) + ';' + std::to_string(accepted) + ';' +
                std::to_string(refused) + ';';
        appendContainedField(text, refusals);
        text += "\r\n";
    };
    // Each station gives one line per server that answered it; its refusals from that server are
    // joined with " | ", e.g. "bad frame (2) | HTTP 500 (1)" when the second reason is empty.
    for (const OutboxListing::Station& station : listing.stations) {
        bool answered = false;
        for (const OutboxListing::Answers& answers : listing.answers) {
            if (answers.station != station.station) continue;
            answered = true;
            std::string refusals;
            for (const OutboxListing::Refusals& refusal : listing.refusals) {
                if (refusal.server != answers.server || refusal.station != station.station)
                    continue;
                if (!refusals.empty()) refusals += " | ";
                refusals += (refusal.reason.empty() ? "HTTP " + std::to_string(refusal.status)
                                                    : refusal.reason) +
                            " (" + std::to_string(refusal.count) + ")";
            }
            // Waiting is what neither accepted nor refused, e.g. 10 receptions, 6 accepted and 1
            // refused give 3.
            line(answers.server, station.station,
                 station.receptions - answers.accepted - answers.refused, answers.accepted,
                 answers.refused, refusals);
        }
        // A station no server answered is listed with an empty server and all its receptions
        // waiting.
        if (!answered) line({}, station.station, station.receptions, 0, 0, {});
        // The stationless group is still listed; the note on err only explains it.
        if (station.station.empty())
            err << "tq3-cli: " << station.receptions
                << " own receptions belong to no station (recorded by an older program) and are "
                   "never posted; archive upload --adopt files them under the station uploading\n";
    }
    return writeWhole(text, options.outputPath, out, err);
}
} // namespace

// Passes, check and upload take CliOptions directly; the other commands use the copied options,
// and any command not matched here runs the import.
int runArchiveCommand(const CliOptions& cli, std::ostream& out, std::ostream& err) {
    ArchiveOptions options;
    options.db = cli.archiveLocation;
    options.frameType = cli.frameType;
    options.fromMs = cli.fromMs;
    options.toMs = cli.toMs;
    options.outputPath = cli.outputPath;
    options.inputs = cli.inputs;
    options.format = cli.format;
    options.verbose = cli.verbosity > 0;
    if (cli.command == CliOptions::Command::archivePasses) return runPasses(cli, out, err);
    if (cli.command == CliOptions::Command::archiveCheck) return runCheck(cli, out, err);
    if (cli.command == CliOptions::Command::archiveExport) return runExport(options, out, err);
    if (cli.command == CliOptions::Command::archiveSources) return runSources(options, out, err);
    if (cli.command == CliOptions::Command::archiveUpload) return runUpload(cli, out, err);
    if (cli.command == CliOptions::Command::archiveOutbox) return runOutbox(options, out, err);
    return runImport(options, out, err);
}

} // namespace tq3
