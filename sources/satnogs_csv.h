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

// Drops line 0 and merges equal lines that stand next to each other. The result's element 0
// is the old line 1. Empty when there are fewer than two lines.
std::optional<std::vector<std::string_view>>
removeAdjacentDuplicates(const std::vector<std::string_view>& lines);

// The number spelled by the hexadecimal digits at the start of text (after an optional "0x"
// or "&H"), up to the first other character; 0 when there is none.
std::int32_t hexTextValue(std::string_view text);

// True for a line of a 19-character time, one separator and hexadecimal digits.
bool isFrameLine(std::string_view line);

// True when the bytes can be a text export: no NUL and no FEND byte.
bool looksLikeTextExport(std::span<const std::uint8_t> bytes);

// The content with every LF made CR LF, when it has no CR LF and at least one LF; else empty.
std::optional<std::vector<std::uint8_t>> repairLineEnds(std::span<const std::uint8_t> bytes);

// Reads the frame lines of an export's bytes, from the last line towards the first. Returns
// the frame lines read.
InputSummary readSatnogsCsv(std::span<const std::uint8_t> bytes, TelemetryState& state,
                            SourceSink& sink);

// Reads the file at path (an unreadable file counts as empty), then refreshes the window.
void readSatnogsCsvFile(const std::string& path, TelemetryState& state, SourceSink& sink);

} // namespace tq3
