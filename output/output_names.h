#pragma once
// Names of the files the exports and the screenshot write, derived from the input file.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tq3 {

inline constexpr std::string_view kDefaultTlmName = "ferrix.tlm";
inline constexpr std::string_view kDefaultScreenshotName = "tq3_screenshot.bmp";

// The input path with its file name cut at the first "." and suffix appended; the directory
// part is kept as it is, dots and all (/sat/my.data/tq3.kss -> /sat/my.data/tq3.csv).
std::string exportPath(const std::string& inputPath, std::string_view suffix);

// imageDirectory (a plain prefix) glued to the input's file name, with "csv" and then "kss"
// in the file name made "bmp".
std::string bitmapPath(const std::string& imageDirectory, const std::string& inputPath);

// A live session's screenshot: each click its own file, named after the UTC time of
// clockText ("yyyy-MM-dd HH:mm:ss..." -> "tq3_screenshot_2026-12-14_16-39-22_UTC.bmp"); taken
// tells the names in use, which get "_2", "_3"... before ".bmp".
std::string liveScreenshotName(std::string_view clockText,
                               const std::function<bool(const std::string&)>& taken);

// The bitmap path with "bmp" in its file name made "png": the converter's output.
std::string pngName(const std::string& bitmapPath);

// True when both paths name the same file (they need not exist).
bool sameFile(const std::string& a, const std::string& b);

// path, or when it names the input file, a distinct name beside it: ".bmp" behind the bitmap's
// name.
std::string bitmapPathBesideInput(const std::string& path, const std::string& inputPath);

// An inclusive span of reception instants, UTC ms since the epoch.
struct TimeRange {
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::int64_t span() const { return toMs - fromMs; }
    bool contains(std::int64_t instantMs) const { return instantMs >= fromMs && instantMs <= toMs; }
    bool operator==(const TimeRange&) const = default;
};

// The smallest range holding both (b alone when a is none).
inline TimeRange spanning(const std::optional<TimeRange>& a, TimeRange b) {
    return a ? TimeRange{std::min(a->fromMs, b.fromMs), std::max(a->toMs, b.toMs)} : b;
}

// "yyyy-MM-dd HH:mm:ss" of an instant cut to length characters; the date left out when it is
// sameDayAs's.
std::string utcInstantText(std::int64_t ms, std::size_t length,
                           std::optional<std::int64_t> sameDayAs = std::nullopt);

// "yyyy-MM-dd HH:mm to yyyy-MM-dd HH:mm UTC" of a range (to the second under ten minutes; the
// second date left out on the same day; one instant once for a range of one).
std::string rangeText(TimeRange range);

// The title of an exported chart: satellite, channels and, when known, the UTC time range.
std::string chartTitle(std::span<const int> channels, std::optional<TimeRange> range);

// A file name (without suffix) for an export of channels over range: the channel names and,
// when known, the range's UTC start and end; only letters, digits, '-' and '_'.
std::string exportBaseName(std::span<const int> channels, std::optional<TimeRange> range);

// path when isTaken(path) is false; otherwise the first of "_export", "_export2", "_export3"...
// put before the file name's last suffix for which isTaken is false. isTaken says that a name
// holds data an export must never replace.
std::string firstFreeExportPath(const std::string& path,
                                const std::function<bool(const std::string&)>& isTaken);

} // namespace tq3
