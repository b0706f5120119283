#pragma once
// Names of the files the exports and the screenshot write, derived from the input file.

#include <functional>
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

// path when isTaken(path) is false; otherwise the first of "_export", "_export2", "_export3"...
// put before the file name's last suffix for which isTaken is false. isTaken says that a name
// holds data an export must never replace.
std::string firstFreeExportPath(const std::string& path,
                                const std::function<bool(const std::string&)>& isTaken);

} // namespace tq3
