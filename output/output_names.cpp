#include "output/output_names.h"

#include <filesystem>

namespace tq3 {

namespace {
// Index of the first character of the file name.
std::size_t fileNameStart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

void replaceAll(std::string& text, std::size_t from, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what, from); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

std::string normalised(const std::string& path) {
    std::error_code ignored;
    const auto full =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
    return full.empty() ? path : full.lexically_normal().string();
}
// path with text put before the file name's last suffix (at the end when it has none).
std::string withBeforeSuffix(const std::string& path, const std::string& text) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < fileNameStart(path)) return path + text;
    return path.substr(0, dot) + text + path.substr(dot);
}
} // namespace

std::string exportPath(const std::string& inputPath, std::string_view suffix) {
    const std::size_t nameStart = fileNameStart(inputPath);
    const std::size_t dot = inputPath.find('.', nameStart);
    return inputPath.substr(0, dot) + std::string(suffix);
}

std::string bitmapPath(const std::string& imageDirectory, const std::string& inputPath) {
    std::string path = imageDirectory;
    const std::size_t nameStart = path.size();
    path += inputPath.substr(fileNameStart(inputPath));
    replaceAll(path, nameStart, "csv", "bmp");
    replaceAll(path, nameStart, "kss", "bmp");
    return path;
}

std::string liveScreenshotName(std::string_view clockText,
                               const std::function<bool(const std::string&)>& taken) {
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
    return !a.empty() && !b.empty() && normalised(a) == normalised(b);
}

std::string bitmapPathBesideInput(const std::string& path, const std::string& inputPath) {
    return sameFile(path, inputPath) ? path + ".bmp" : path;
}

std::string firstFreeExportPath(const std::string& path,
                                const std::function<bool(const std::string&)>& isTaken) {
    if (!isTaken(path)) return path;
    std::string candidate;
    for (int n = 1; n <= 10000; ++n) { // a bound: the names are files of one directory
        candidate = withBeforeSuffix(path, n == 1 ? "_export" : "_export" + std::to_string(n));
        if (!isTaken(candidate)) break;
    }
    return candidate;
}

} // namespace tq3
