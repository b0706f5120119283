#pragma once
// SatNOGS telemetry exports: lines "yyyy-MM-dd HH:mm:ss|HEX", newest first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/frame_decoder.h"
#include "sources/source_sink.h"

namespace tq3 {

// True for a line of a 19-character time, one separator and hexadecimal digits.
bool isFrameLine(std::string_view line);

// True when the bytes can be a text export: no NUL and no FEND byte.
bool looksLikeTextExport(std::span<const std::uint8_t> bytes);

// The content with every LF made CR LF, when it has no CR LF and at least one LF; else empty.
std::optional<std::vector<std::uint8_t>> repairLineEnds(std::span<const std::uint8_t> bytes);

// The bytes of an export, read at any offset: a file, or bytes in memory.
class TextSource {
public:
    virtual ~TextSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads the bytes at offset into out; returns how many (short only at the end or when the
    // source failed).
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // All bytes at once, when they are in memory already.
    virtual std::optional<std::span<const std::uint8_t>> whole() const { return std::nullopt; }
};

// Bytes an export reader holds at once besides one line.
inline constexpr std::size_t kSatnogsChunkBytes = 1 << 20;

// Reads the frame lines of an export, from the last line towards the first. Lines end at
// CR LF, LF or CR; a UTF-8 or UTF-16 byte order mark is read. A line whose frame part holds
// other than hexadecimal digits, or is longer than any frame, is skipped and counted. Holds
// at most chunkBytes and two lines in memory. Returns the frame lines read and skipped.
// progress, when given, hears of every 100th line.
InputSummary readSatnogsText(TextSource& text, TelemetryState& state, SourceSink& sink,
                             const ReadProgress& progress = {},
                             std::size_t chunkBytes = kSatnogsChunkBytes);

// The same over bytes in memory.
InputSummary readSatnogsCsv(std::span<const std::uint8_t> bytes, TelemetryState& state,
                            SourceSink& sink, const ReadProgress& progress = {});

// Reads an open regular export file.
InputSummary readSatnogsCsvFrom(InputFile& file, TelemetryState& state, SourceSink& sink,
                                const ReadProgress& progress = {});

} // namespace tq3
