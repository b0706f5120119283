#pragma once
// What an export, a snapshot or a bitmap must never be written over.

#include <string>
#include <vector>

namespace tq3 {

// True when the file at path exists and reads as a KISS capture (its first byte is FEND) or a
// SatNOGS export (one of its first two lines is a frame line). Only the file's start is read.
bool holdsRawTelemetry(const std::string& path);

// The names an output must not take: the files of the current selection and any file that
// holds raw telemetry. Earlier exports of ours are neither, so they are replaced.
class ExportGuard {
public:
    explicit ExportGuard(std::vector<std::string> selection) : m_selection(std::move(selection)) {}
    bool isTaken(const std::string& path) const;
    // path, or the first free "_export" name beside it.
    std::string freePath(const std::string& path) const;

private:
    std::vector<std::string> m_selection;
};

} // namespace tq3
