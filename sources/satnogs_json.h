#pragma once
// The SatNOGS DB telemetry API's JSON: a list of receptions, or a page of them
// {"next": URL|null, "previous": ..., "results": [...]}. Each reception is an object with the
// frame as hexadecimal text ("frame"), its UTC reception time ("timestamp", ISO 8601), who
// heard it ("observer", callsign and locator) and, for a network station, "station_id".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decoding/frame_decoder.h"
#include "sources/input_files.h"
#include "sources/source_sink.h"

namespace tq3 {

// Every source that names a station of the SatNOGS DB begins so; a file path or a live
// endpoint never does.
inline constexpr std::string_view kSatnogsDbSourcePrefix = "SatNOGS DB: ";

// The archive source of a reception fetched from the DB: "SatNOGS DB: Q1AAA-JO51, station 1234",
// "SatNOGS DB: station 1234" or "SatNOGS DB: unknown observer". Control characters of the
// observer become '?'; it is cut at 80 characters.
std::string satnogsDbSource(std::string_view observer, std::optional<std::int64_t> stationId);

// The reception text of an API timestamp ("2023-01-20T10:49:12Z", with a fraction or a UTC
// offset too): "yyyy-MM-dd HH:mm:ss" in UTC, ".mmm" after it when the milliseconds are not
// zero; none when it is no such time.
std::optional<std::string> receptionTextOfTimestamp(std::string_view timestamp);
// The instant of an API timestamp; none when it is no such time or lies outside the years
// 1 .. 9999.
std::optional<UtcInstant> apiTimestampInstant(std::string_view timestamp);
// The reception text of an instant: "yyyy-MM-dd HH:mm:ss", ".mmm" after it unless zero.
std::string receptionTextOf(UtcInstant instant);

// What one JSON document gave.
struct SatnogsJsonPage {
    InputSummary summary; // receptions handed on (framesRead) and malformed ones (skipped)
    std::string next;     // a page's link to the next page; empty on the last page or a list
    std::string error;    // empty, or why the document was no list or page of receptions
                          // (with where): then nothing of it was handed on
    bool ok() const { return error.empty(); }
};

// Reads a list or a page of receptions. A malformed reception (no object, no hexadecimal
// frame, no time) is said through sink.inputWarning with its place ("reception 3") and
// skipped. Receptions are handed on oldest first (the API lists the newest first): each sets
// the state's reception time, instant and source (its station), as fetched from the DB.
// Holds the frames of one document (not its text) in memory.
SatnogsJsonPage readSatnogsJson(std::span<const std::uint8_t> bytes, TelemetryState& state,
                                SourceSink& sink);
// The same from an open input, read in pieces.
SatnogsJsonPage readSatnogsJsonFrom(InputFile& file, TelemetryState& state, SourceSink& sink);

// True when the first bytes (after blanks and a UTF-8 byte order mark) open a JSON list or
// object.
bool looksLikeJson(std::span<const std::uint8_t> head);

} // namespace tq3
