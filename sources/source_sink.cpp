#include "sources/source_sink.h"

namespace tq3 {

void noteDroppedRecords(TelemetryState& state, SourceSink& sink) {
    if (state.droppedRecordsReported) return;
    if (state.type1Store.droppedCount() == 0 && state.type2Store.droppedCount() == 0) return;
    state.droppedRecordsReported = true;
    sink.appendLog("Record store full: older records were dropped, the newest " +
                   std::to_string(state.type1Store.capacity()) +
                   " of each frame type are kept\r\n");
}

} // namespace tq3
