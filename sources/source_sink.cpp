#include "sources/source_sink.h"

#include <cctype>

#include "sources/input_files.h"
#include "sources/kiss_capture.h"
#include "sources/satnogs_csv.h"
#include "sources/satnogs_json.h"

namespace tq3 {

void noteDroppedRecords(TelemetryState& state, SourceSink& sink) {
    if (state.droppedRecordsReported) return;
    if (state.type1Store.droppedCount() == 0 && state.type2Store.droppedCount() == 0) return;
    state.droppedRecordsReported = true;
    sink.appendLog("Record store full: older records were dropped, the newest " +
                   std::to_string(state.type1Store.capacity()) +
                   " of each frame type are kept\r\n");
}

InputSummary& InputSummary::operator+=(const InputSummary& other) {
    framesRead += other.framesRead;
    type1Records += other.type1Records;
    type2Records += other.type2Records;
    skipped += other.skipped;
    droppedRecords += other.droppedRecords;
    return *this;
}

namespace {
std::int64_t appendedSoFar(const RecordStore& store) {
    return store.count() + store.droppedCount();
}
} // namespace

StoreTally::StoreTally(const TelemetryState& state)
    : m_state(state), m_type1(appendedSoFar(state.type1Store)),
      m_type2(appendedSoFar(state.type2Store)),
      m_dropped(state.type1Store.droppedCount() + state.type2Store.droppedCount()) {}

void StoreTally::fill(InputSummary& summary) const {
    summary.type1Records = appendedSoFar(m_state.type1Store) - m_type1;
    summary.type2Records = appendedSoFar(m_state.type2Store) - m_type2;
    summary.droppedRecords =
        m_state.type1Store.droppedCount() + m_state.type2Store.droppedCount() - m_dropped;
}

std::optional<InputKind> inputKindOfName(std::string_view path) {
    const auto endsWith = [path](std::string_view suffix) {
        if (path.size() < suffix.size()) return false;
        const std::string_view tail = path.substr(path.size() - suffix.size());
        for (std::size_t i = 0; i < suffix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
        return true;
    };
    if (endsWith(".csv")) return InputKind::satnogsExport;
    if (endsWith(".json")) return InputKind::satnogsDbJson;
    if (endsWith(".kss")) return InputKind::kissCapture;
    return std::nullopt;
}

InputKind inputKindOfContent(std::span<const std::uint8_t> head) {
    // An export saved as UTF-16 holds NUL bytes, but begins with its byte order mark.
    const bool utf16 = head.size() >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) ||
                                            (head[0] == 0xFE && head[1] == 0xFF));
    if (!utf16 && looksLikeJson(head)) return InputKind::satnogsDbJson;
    if (!head.empty() && (utf16 || looksLikeTextExport(head))) return InputKind::satnogsExport;
    return InputKind::kissCapture;
}

InputKind inputKindOf(std::string_view path, std::span<const std::uint8_t> head) {
    return inputKindOfName(path).value_or(inputKindOfContent(head));
}

InputSummary readInput(const std::string& path, std::optional<InputKind> kind, StreamInputs streams,
                       TelemetryState& state, SourceSink& sink, const ReadProgress& progress) {
    const StoreTally tally(state);
    InputSummary summary;
    // The input's frames were heard there, unless it names each reception's station.
    state.currentSource = path == kStandardInputPath ? "standard input" : path;
    state.currentOrigin = ReceptionOrigin::importedFile;
    InputFile file(path, streams);
    // Enough of the start to tell text from KISS frames; a name that tells needs none.
    constexpr std::size_t kHeadBytes = 4096;
    if (!kind) kind = inputKindOfName(path);
    if (file.ok() && !kind) kind = inputKindOf(path, file.peek(kHeadBytes));
    summary.kind = kind.value_or(InputKind::kissCapture);
    const InputKind read = summary.kind;
    // An export is read last line first: a stream is held in a temporary file meanwhile.
    if (file.ok() && read == InputKind::satnogsExport) file.spoolStream();
    if (file.ok()) {
        if (read == InputKind::kissCapture) {
            summary = readKissCaptureFrom(file, state, sink);
        } else if (read == InputKind::satnogsExport) {
            summary = readSatnogsCsvFrom(file, state, sink, progress);
        } else {
            const SatnogsJsonPage page = readSatnogsJsonFrom(file, state, sink);
            summary = page.summary;
            // Unreadable JSON counts as empty: said like an input that could not be read.
            if (!page.ok() && file.ok()) sink.inputUnreadable(path, page.error);
        }
    }
    summary.kind = read;
    // An input that fails part way keeps what was read before.
    if (!file.ok()) sink.inputUnreadable(path, file.error());
    tally.fill(summary);
    sink.inputSummary(path, summary);
    return summary;
}

} // namespace tq3
