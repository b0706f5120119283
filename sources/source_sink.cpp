#include "sources/source_sink.h"

#include "sources/input_files.h"

namespace tq3 {

void noteDroppedRecords(TelemetryState& state, SourceSink& sink) {
    if (state.droppedRecordsReported) return;
    if (state.type1Store.droppedCount() == 0 && state.type2Store.droppedCount() == 0) return;
    state.droppedRecordsReported = true;
    sink.appendLog("Record store full: older records were dropped, the newest " +
                   std::to_string(state.type1Store.capacity()) +
                   " of each frame type are kept\r\n");
}

void readInputFile(const std::string& path, ByteReader reader, TelemetryState& state, SourceSink& sink) {
    const FileBytes file = readFileBytes(path);
    if (!file.ok()) sink.inputUnreadable(path, file.error);
    reader(file.bytes(), state, sink);
    noteDroppedRecords(state, sink);
    sink.setBusy(false);
    sink.refreshAfterFile();
}

} // namespace tq3
