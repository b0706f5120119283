/*
 * Decides which paths an output may not be written to: the selected inputs, compared with
 * sameFile, and any file whose first 4096 bytes look like raw telemetry. freePath passes isTaken
 * to firstFreeExportPath to get a path that the guard allows.
 */
#include "window/export_guard.h"

#include <fstream>
#include <string_view>

#include "output/output_names.h"
#include "sources/satnogs_csv.h"

namespace tq3 {

bool holdsRawTelemetry(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string start(4096, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // At most 4096 bytes are read, and gcount shrinks the buffer to what the file actually held.
    start.resize(static_cast<std::size_t>(in.gcount()));
    if (start.empty()) return false;
    if (static_cast<unsigned char>(start.front()) == 0xC0) return true;
    // A header line may stand before the first frame line.
    std::string_view rest(start);
    // Only the first two lines are tried, and a line cut off by the 4096-byte limit is tested as
    // it stands; CR LF counts as one break.
    for (int line = 0; line < 2 && !rest.empty(); ++line) {
        const std::size_t end = rest.find_first_of("\r\n");
        if (isFrameLine(rest.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
        if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    }
    return false;
}

bool ExportGuard::isTaken(const std::string& path) const {
    for (const std::string& input : m_selection)
        if (sameFile(path, input)) return true;
    return holdsRawTelemetry(path);
}

std::string ExportGuard::freePath(const std::string& path) const {
    return firstFreeExportPath(path, [this](const std::string& p) { return isTaken(p); });
}

} // namespace tq3
