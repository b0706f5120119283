/*
 * Derives the names the exports write from the input path: the export path, the bitmap and PNG
 * paths, the screenshot names and a free export path. It also builds chart titles and file base
 * names from channels and a time range. Paths are handled as strings with '/' as the separator,
 * and only sameFile consults the file system. Whether a name is in use is asked of the caller's
 * taken or isTaken callback.
 */
#include "output/output_names.h"

#include <cctype>
#include <filesystem>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"

namespace tq3 {

namespace {
// Index of the first character of the file name.
std::size_t fileNameStart(const std::string& path) {
    // Only '/' counts as a separator, so a path with '\\' is taken as one file name.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The search starts at from, so the directory part is never changed. Each next search starts
// behind the inserted text, so "bmp" from "csv" is not matched again.
void replaceAll(std::string& text, std::size_t from, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what, from); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string normalised(const std::string& path) {
    // Errors from absolute and weakly_canonical are ignored. An empty result falls back to
    // comparing the path as given.
    std::error_code ignored;
    const auto full =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
    return full.empty() ? path : full.lexically_normal().string();
}
// path with text put before the file name's last suffix (at the end when it has none).
std::string withBeforeSuffix(const std::string& path, const std::string& text) {
    const std::size_t dot = path.rfind('.');
    // A dot before the file name belongs to a directory, so "/a.b/c" becomes "/a.b/c_export".
    if (dot == std::string::npos || dot < fileNameStart(path)) return path + text;
    return path.substr(0, dot) + text + path.substr(dot);
}
} // namespace

std::string exportPath(const std::string& inputPath, std::string_view suffix) {
    const std::size_t nameStart = fileNameStart(inputPath);
    // The cut is at the first dot of the name, so "tq3.raw.kss" keeps only "tq3". With no dot,
    // find returns npos, substr keeps the whole path, and the suffix is appended.
    const std::size_t dot = inputPath.find('.', nameStart);
    return inputPath.substr(0, dot) + std::string(suffix);
}

std::string bitmapPath(const std::string& imageDirectory, const std::string& inputPath) {
    std::string path = imageDirectory;
    const std::size_t nameStart = path.size();
    // Only the input's file name is appended. The replacements start at nameStart, so a "csv" or
    // "kss" in imageDirectory is left alone, while every occurrence in the name is replaced
    // ("mycsv.csv" becomes "mybmp.bmp").
    path += inputPath.substr(fileNameStart(inputPath));
    replaceAll(path, nameStart, "csv", "bmp");
    replaceAll(path, nameStart, "kss", "bmp");
    return path;
}

std::string liveScreenshotName(std::string_view clockText,
                               const std::function<bool(const std::string&)>& taken) {
    // A clock text shorter than 19 characters gives a shorter stamp.
    std::string stamp(clockText.substr(0, 19)); // to the second
    for (char& c : stamp)
        if (c == ' ')
            c = '_';
        else if (c == ':')
            c = '-'; // no colons: the name stays usable on any file system
    const std::string stem = "tq3_screenshot_" + stamp + "_UTC";
    std::string name = stem + ".bmp";
    for (int n = 2; taken(name) && n <= 10000; ++n)
        name = stem + "_" + std::to_string(n) + ".bmp";
    return name;
}

std::string pngName(const std::string& bitmapPath) {
    std::string name = bitmapPath;
    replaceAll(name, fileNameStart(name), "bmp", "png");
    return name;
}

bool sameFile(const std::string& a, const std::string& b) {
    // An empty path never matches anything, not even another empty path.
    return !a.empty() && !b.empty() && normalised(a) == normalised(b);
}

std::string bitmapPathBesideInput(const std::string& path, const std::string& inputPath) {
    // ".bmp" goes behind the whole name, so "x.bmp" becomes "x.bmp.bmp".
    return sameFile(path, inputPath) ? path + ".bmp" : path;
}

std::string firstFreeExportPath(const std::string& path,
                                const std::function<bool(const std::string&)>& isTaken) {
    if (!isTaken(path)) return path;
    std::string candidate;
    for (int n = 1; n <= 10000; ++n) { // a bound: the names are files of one directory
        // The first candidate is "_export" without a number and the second is "_export2", so
        // "a/log.csv" tries "a/log_export.csv" and then "a/log_export2.csv".
        candidate = withBeforeSuffix(path, n == 1 ? "_export" : "_export" + std::to_string(n));
        if (!isTaken(candidate)) break;
    }
    return candidate;
}

std::string utcInstantText(std::int64_t ms, std::size_t length,
                           std::optional<std::int64_t> sameDayAs) {
    const std::string text = millisecondTimeText(ms).substr(0, length);
    // The comparison covers the first 10 characters, the date. Size above 11 ensures there is a
    // time part to return from index 11.
    if (sameDayAs && text.size() > 11 &&
        millisecondTimeText(*sameDayAs).compare(0, 10, text, 0, 10) == 0)
        return text.substr(11);
    return text;
}

std::string rangeText(TimeRange range) {
    // A range under 600000 ms is written to the second (19 characters), and anything longer to the
    // minute (16).
    const std::size_t length = range.span() < 10 * 60 * 1000 ? 19 : 16; // to the second or minute
    if (range.span() == 0) return utcInstantText(range.fromMs, length) + " UTC";
    return utcInstantText(range.fromMs, length) + " to " +
           utcInstantText(range.toMs, length, range.fromMs) + " UTC";
}

std::string chartTitle(std::span<const int> channels, std::optional<TimeRange> range) {
    std::string title = "TQ-3";
    for (std::size_t k = 0; k < channels.size(); ++k)
        (title += k == 0 ? ": " : ", ") += channelInfo(channels[k]).name;
    return range ? title + ", " + rangeText(*range) : title;
}

std::string exportBaseName(std::span<const int> channels, std::optional<TimeRange> range) {
    constexpr std::size_t kNamed = 4; // more channels are counted, not named
    std::string name;
    // Keeps letters, digits and '-'. A space becomes '-' unless the name is empty or already ends
    // in '-', and every other character is dropped, so "Batt Temp (C)" becomes "Batt-Temp-C".
    const auto append = [&name](std::string_view part) {
        if (!name.empty()) name += '_';
        for (const char c : part)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-')
                name += c;
            else if (c == ' ' && !name.empty() && name.back() != '-')
                name += '-';
    };
    for (std::size_t k = 0; k < channels.size() && k < kNamed; ++k)
        append(channelInfo(channels[k]).name);
    // With six channels, four are named and "and-2-more" is appended.
    if (channels.size() > kNamed)
        append("and-" + std::to_string(channels.size() - kNamed) + "-more");
    if (name.empty()) name = "history";
    if (!range) return name;
    // 2026-03-01_0200_to_2026-03-31_0210_UTC
    const auto stamp = [](std::int64_t ms) {
        std::string t = millisecondTimeText(ms).substr(0, 16); // yyyy-MM-dd HH:mm
        // A time text shorter than 16 characters gives "unknown" in place of the stamp.
        if (t.size() < 16) return std::string("unknown");
        // Gives "yyyy-MM-dd_HHmm", because the colon between hours and minutes is dropped.
        return t.substr(0, 10) + "_" + t.substr(11, 2) + t.substr(14, 2);
    };
    return name + "_" + stamp(range->fromMs) + "_to_" + stamp(range->toMs) + "_UTC";
}

} // namespace tq3
