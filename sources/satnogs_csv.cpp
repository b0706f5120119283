#include "sources/satnogs_csv.h"

#include <array>
#include <cstring>

#include "sources/frame_dispatch.h"
#include "sources/input_files.h"

namespace tq3 {

namespace {
constexpr std::size_t kTimeLength = 19;
constexpr std::size_t kHexStart = 20; // 0-based: the hexadecimal frame begins at character 21

constexpr std::array<std::int8_t, 256> makeHexDigits() {
    std::array<std::int8_t, 256> digits{};
    for (auto& d : digits)
        d = -1;
    for (int c = '0'; c <= '9'; ++c)
        digits[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        digits[c] = static_cast<std::int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        digits[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return digits;
}
constexpr auto kHexDigits = makeHexDigits();

int hexDigit(char c) {
    return kHexDigits[static_cast<unsigned char>(c)];
}

std::vector<std::string_view> splitAtCrLf(std::string_view text) {
    std::vector<std::string_view> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find("\r\n", start);
        if (found == std::string_view::npos) break;
        lines.push_back(text.substr(start, found - start));
        start = found + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The byte of a pair of characters, as hexTextValue reads it.
std::uint8_t pairValue(char high, char low) {
    const int h = hexDigit(high);
    if (h < 0) return 0;
    if ((high == '0' && (low == 'x' || low == 'X'))) return 0; // a "0x" prefix with no digits
    const int l = hexDigit(low);
    return static_cast<std::uint8_t>(l < 0 ? h : h * 16 + l);
}

bool isTimeText(std::string_view time) {
    static constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const char c = time[i];
        if (kPattern[i] == 'd' ? (c < '0' || c > '9') : c != kPattern[i]) return false;
    }
    return true;
}

void readFrameLine(std::string_view line, std::vector<std::uint8_t>& frame, TelemetryState& state,
                   SourceSink& sink) {
    state.currentRxTime.assign(line.substr(0, kTimeLength));
    const std::string_view hex =
        line.size() > kHexStart ? line.substr(kHexStart) : std::string_view{};
    frame.clear();
    std::size_t i = 0;
    for (; i + 1 < hex.size(); i += 2)
        frame.push_back(pairValue(hex[i], hex[i + 1]));
    if (i < hex.size()) frame.push_back(static_cast<std::uint8_t>(std::max(hexDigit(hex[i]), 0)));

    state.frameBuffer.store(1, frame);
    dispatchFileFrame(frame, frame, state, sink);
}
} // namespace

std::optional<std::vector<std::string_view>>
removeAdjacentDuplicates(const std::vector<std::string_view>& lines) {
    if (lines.size() < 2) return std::nullopt;
    std::vector<std::string_view> kept;
    kept.reserve(lines.size() - 1);
    kept.push_back(lines[1]);
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (lines[i] != kept.back()) kept.push_back(lines[i]);
    return kept;
}

std::int32_t hexTextValue(std::string_view text) {
    if (text.size() >= 2 && ((text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ||
                             (text[0] == '&' && (text[1] == 'h' || text[1] == 'H'))))
        text.remove_prefix(2);
    std::uint32_t value = 0;
    for (const char c : text) {
        const int d = hexDigit(c);
        if (d < 0) break;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(value);
}

bool isFrameLine(std::string_view line) {
    if (line.size() <= kHexStart || !isTimeText(line)) return false;
    for (const char c : line.substr(kHexStart))
        if (hexDigit(c) < 0) return false;
    return true;
}

bool looksLikeTextExport(std::span<const std::uint8_t> bytes) {
    return std::memchr(bytes.data(), 0x00, bytes.size()) == nullptr &&
           std::memchr(bytes.data(), 0xC0, bytes.size()) == nullptr;
}

std::optional<std::vector<std::uint8_t>> repairLineEnds(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.find("\r\n") != std::string_view::npos || text.find('\n') == std::string_view::npos)
        return std::nullopt;
    std::vector<std::uint8_t> repaired;
    repaired.reserve(bytes.size() + bytes.size() / 64 + 16);
    for (const std::uint8_t b : bytes) {
        if (b == '\n') repaired.push_back('\r');
        repaired.push_back(b);
    }
    return repaired;
}

InputSummary readSatnogsCsv(std::span<const std::uint8_t> bytes, TelemetryState& state,
                            SourceSink& sink) {
    InputSummary summary;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::string_view> lines = splitAtCrLf(text);
    const int lastIndex = static_cast<int>(lines.size()) - 1; // -1 for an empty file
    sink.appendLog("records from SatNOGS: " + std::to_string(lastIndex) + "\r\n");

    const std::string_view firstLine = lines.empty() ? std::string_view{} : lines.front();
    int keptLast = lastIndex; // M: the kept lines are numbered 1..M after the duplicate removal
    if (auto kept = removeAdjacentDuplicates(lines)) {
        // Only the last counter value can be seen: no events run during the removal.
        if (lastIndex >= 2) sink.setRecordCounter(std::to_string(lastIndex));
        kept->insert(kept->begin(), firstLine); // keep 1-based numbering
        lines = std::move(*kept);
        keptLast = static_cast<int>(lines.size()) - 1;
    }
    sink.appendLog("after removing duplicates: " + std::to_string(keptLast) + "\r\n\r\n");

    std::vector<std::uint8_t> frame;
    frame.reserve(512);
    // Real exports end without a final line break: their last line is a frame too.
    if (keptLast >= 1 && !lines[keptLast].empty()) {
        readFrameLine(lines[keptLast], frame, state, sink);
        ++summary.framesRead;
    }
    for (int n = keptLast - 1; n >= 1; --n) {
        if (n % 100 == 0) {
            sink.setRecordCounter(std::to_string(n));
            sink.letEventsRun();
        }
        readFrameLine(lines[n], frame, state, sink);
        ++summary.framesRead;
    }
    // Real exports have no header: a first line that is a frame is the newest frame.
    const bool firstIsDuplicate = keptLast >= 1 && firstLine == lines[1];
    if (lastIndex >= 0 && isFrameLine(firstLine) && !firstIsDuplicate) {
        readFrameLine(firstLine, frame, state, sink);
        ++summary.framesRead;
    }
    return summary;
}

void readSatnogsCsvFile(const std::string& path, TelemetryState& state, SourceSink& sink) {
    sink.setBusy(true);
    sink.letEventsRun();
    readInputFile(path, readSatnogsCsv, state, sink);
}

} // namespace tq3
