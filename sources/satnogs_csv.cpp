#include "sources/satnogs_csv.h"

#include <algorithm>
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

bool isTimeText(std::string_view time) {
    static constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const char c = time[i];
        if (kPattern[i] == 'd' ? (c < '0' || c > '9') : c != kPattern[i]) return false;
    }
    return true;
}

// The longest line that can carry a frame: time, separator, two digits per byte.
constexpr std::size_t kMaxLineLength = kHexStart + 2 * kMaxFrameBytes;

// A line as the reader hands it on: its text, or only the mark that it was too long.
// Lines are handed out in pairs (a line and the one before it), so a view of a line in
// memory or a copy of it (read from a file) must outlive the next line's reading: Lines are
// never moved.
struct Line {
    std::string_view text; // into the text in memory, or into storage
    std::string storage;
    bool tooLong = false;
    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    bool operator==(const Line& other) const {
        return !tooLong && !other.tooLong && text == other.text;
    }
};

// Two lines: the later one and the one before it, swapped by index.
class LinePair {
public:
    Line& later() { return m_lines[m_later]; }
    Line& earlier() { return m_lines[1 - m_later]; }
    void stepBack() { m_later = 1 - m_later; } // the earlier line becomes the later one

private:
    Line m_lines[2];
    int m_later = 0;
};

// Every non-empty line sets the reception time; a frame line is decoded, any other line is
// skipped and counted.
void readFrameLine(const Line& line, std::vector<std::uint8_t>& frame, TelemetryState& state,
                   SourceSink& sink, InputSummary& summary) {
    if (line.tooLong) {
        ++summary.skipped;
        return;
    }
    const std::string_view text = line.text;
    if (text.empty()) return;
    state.currentRxTime.assign(text.substr(0, kTimeLength));
    state.currentRxInstant = receivedTimeInstant(state.currentRxTime);
    const std::string_view hex = text.size() > kHexStart ? text.substr(kHexStart) : "";
    // Digits are checked as they are turned into bytes: a negative digit marks a non-digit.
    frame.resize((hex.size() + 1) / 2);
    int anyBad = hex.empty() ? -1 : 0;
    std::size_t i = 0;
    for (; i + 1 < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        anyBad |= high | low;
        frame[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (i < hex.size()) {
        const int last = hexDigit(hex[i]);
        anyBad |= last;
        frame[i / 2] = static_cast<std::uint8_t>(last);
    }
    if (anyBad < 0) {
        ++summary.skipped;
        return;
    }

    ++summary.framesRead;
    dispatchFileFrame(frame, frame, state, sink);
}

// Bytes in memory as a text source.
class MemoryText : public TextSource {
public:
    explicit MemoryText(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(out.size(), m_bytes.size() - std::min(offset, size())));
        if (n > 0) std::memcpy(out.data(), m_bytes.data() + offset, n);
        return n;
    }
    std::optional<std::span<const std::uint8_t>> whole() const override { return m_bytes; }

private:
    std::span<const std::uint8_t> m_bytes;
};

// The text of a file.
class FileText : public TextSource {
public:
    explicit FileText(InputFile& file) : m_file(file) {}
    std::uint64_t size() const override { return m_file.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return m_file.readAt(offset, out);
    }

private:
    InputFile& m_file;
};

// UTF-16 text after its byte order mark, one byte per code unit: a unit outside ASCII becomes
// a character that is no hexadecimal digit, so its line is skipped.
class Utf16Text : public TextSource {
public:
    Utf16Text(TextSource& text, bool bigEndian) : m_text(text), m_bigEndian(bigEndian) {}
    std::uint64_t size() const override { return (m_text.size() - 2) / 2; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        m_units.resize(out.size() * 2);
        const std::size_t n = m_text.readAt(2 + offset * 2, m_units) / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned high = m_units[2 * i + (m_bigEndian ? 0 : 1)];
            const unsigned low = m_units[2 * i + (m_bigEndian ? 1 : 0)];
            out[i] = high == 0 && low < 0x80 ? static_cast<std::uint8_t>(low) : '?';
        }
        return n;
    }

private:
    TextSource& m_text;
    bool m_bigEndian;
    std::vector<std::uint8_t> m_units;
};

// The lines of a text from the last towards the first, split at CR LF, LF or CR. A text of n
// line ends has n + 1 lines (the last may be empty); an empty text has none. Holds at most one
// chunk and the line being cut.
class BackwardLines {
public:
    BackwardLines(TextSource& text, std::uint64_t begin, std::size_t chunkBytes)
        : m_text(text), m_begin(begin), m_end(text.size()), m_chunkBytes(chunkBytes) {
        if (const auto whole = text.whole()) {
            m_data = whole->data();
            m_bufferStart = 0;
            m_whole = true;
        } else {
            m_bufferStart = m_end;
        }
        m_done = m_end <= m_begin;
    }

    // The next line towards the first; false when none is left or the text could not be read.
    bool previous(Line& line) {
        if (m_done) return false;
        std::uint64_t p = m_end;
        if (m_lfEnded && p > m_begin) { // the LF may be the second byte of CR LF
            if (!reach(p - 1)) return false;
            if (byteAt(p - 1) == '\r') m_end = --p;
        }
        m_lfEnded = false;
        bool dropped = false;
        for (;;) {
            if (p == m_begin) {
                m_done = true;
                break;
            }
            if (p - 1 < m_bufferStart) {
                if (m_end - p > kMaxLineLength) { // too long for a frame: keep nothing of it
                    dropped = true;
                    m_buffer.clear();
                    m_data = m_buffer.data();
                    m_bufferStart = p;
                }
                if (!reach(p - 1)) return false;
            }
            const std::uint64_t low = std::max(m_begin, m_bufferStart);
            const std::uint64_t lf = lastBefore(m_lastLf, '\n', low, p);
            const std::uint64_t cr = lastBefore(m_lastCr, '\r', low, p);
            const std::uint64_t lineEnd = lf == kNone ? cr : cr == kNone ? lf : std::max(lf, cr);
            if (lineEnd != kNone) {
                p = lineEnd + 1;
                break;
            }
            p = low;
        }
        const std::uint64_t lineStart = p;
        line.tooLong = dropped || m_end - lineStart > kMaxLineLength;
        line.text = {};
        if (!line.tooLong) {
            line.text = {reinterpret_cast<const char*>(m_data + (lineStart - m_bufferStart)),
                         static_cast<std::size_t>(m_end - lineStart)};
            if (!m_whole) { // the buffer moves on: keep a copy
                line.storage.assign(line.text);
                line.text = line.storage;
            }
        }
        if (!m_done) {
            m_lfEnded = byteAt(lineStart - 1) == '\n';
            m_end = lineStart - 1;
        }
        return true;
    }
    bool failed() const { return m_failed; }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    // What a search for one byte found: its last position in [from, to) of the text, or kNone.
    struct Found {
        std::uint64_t position = kNone;
        std::uint64_t from = 0, to = 0; // to == 0: nothing searched yet
    };

    std::uint8_t byteAt(std::uint64_t position) const { return m_data[position - m_bufferStart]; }

    // The last position of byte in [from, to) (held in the buffer), or kNone. A search that
    // found nothing is remembered, so a text without that byte is searched through once.
    std::uint64_t lastBefore(Found& found, std::uint8_t byte, std::uint64_t from,
                             std::uint64_t to) {
        if (from >= found.from && to <= found.to &&
            (found.position == kNone || found.position < to))
            return found.position != kNone && found.position >= from ? found.position : kNone;
        const void* hit = ::memrchr(m_data + (from - m_bufferStart), byte, to - from);
        found = {hit ? m_bufferStart + static_cast<std::uint64_t>(
                                           static_cast<const std::uint8_t*>(hit) - m_data)
                     : kNone,
                 from, to};
        return found.position;
    }

    // Loads chunks before the buffer until it holds position; keeps the bytes up to m_end.
    bool reach(std::uint64_t position) {
        while (position < m_bufferStart) {
            const std::uint64_t start =
                m_bufferStart - std::min<std::uint64_t>(m_chunkBytes, m_bufferStart - m_begin);
            const auto length = static_cast<std::size_t>(m_bufferStart - start);
            const auto kept = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_end, m_bufferStart + m_buffer.size()) - m_bufferStart);
            m_spare.resize(length + kept);
            if (m_text.readAt(start, {m_spare.data(), length}) != length) {
                m_failed = true; // the file shrank or failed while it was read
                m_done = true;
                return false;
            }
            std::copy_n(m_buffer.data(), kept, m_spare.data() + length);
            std::swap(m_buffer, m_spare);
            m_data = m_buffer.data();
            m_bufferStart = start;
        }
        return true;
    }

    TextSource& m_text;
    std::uint64_t m_begin; // first byte of the first line (after a byte order mark)
    std::uint64_t m_end;   // end of the next line to hand out
    std::size_t m_chunkBytes;
    std::vector<std::uint8_t> m_buffer, m_spare;
    const std::uint8_t* m_data = nullptr; // byte m_bufferStart of the text
    std::uint64_t m_bufferStart = 0;
    Found m_lastLf, m_lastCr;
    bool m_whole = false;   // the whole text stands in memory: lines are views of it
    bool m_lfEnded = false; // the line handed out last ended at an LF
    bool m_done = false;
    bool m_failed = false;
};

// Where the lines begin, and the text to read them from (UTF-16 turned into bytes).
struct MarkedText {
    std::uint64_t begin = 0;
    std::optional<Utf16Text> utf16;
};

void readByteOrderMark(TextSource& text, MarkedText& marked) {
    std::array<std::uint8_t, 3> mark{};
    const auto n = text.readAt(0, std::span(mark).first(std::min<std::size_t>(3, text.size())));
    if (n >= 2 && ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF)))
        marked.utf16.emplace(text, mark[0] == 0xFE);
    else if (n == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        marked.begin = 3;
}
} // namespace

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

InputSummary readSatnogsText(TextSource& rawText, TelemetryState& state, SourceSink& sink,
                             const ReadProgress& progress, std::size_t chunkBytes) {
    InputSummary summary;
    MarkedText marked;
    readByteOrderMark(rawText, marked);
    TextSource& text = marked.utf16 ? static_cast<TextSource&>(*marked.utf16) : rawText;

    // First pass: count the lines and the lines equal to the one before them. Line 0 (a
    // header, or the newest frame) is never merged with line 1.
    std::int64_t lines = 0;
    std::int64_t duplicates = 0;
    bool lastPairEqual = false; // line 1 equals line 0
    {
        BackwardLines reader(text, marked.begin, chunkBytes);
        LinePair pair;
        while (reader.previous(pair.earlier())) {
            lastPairEqual = lines > 0 && pair.earlier() == pair.later();
            if (lastPairEqual) ++duplicates;
            ++lines;
            pair.stepBack();
        }
        if (reader.failed()) return summary; // the source says why
    }
    if (lastPairEqual) --duplicates;
    const std::int64_t lastIndex = std::max<std::int64_t>(lines - 1, 0);
    sink.appendLog("records from SatNOGS: " + std::to_string(lastIndex) + "\r\n");
    const std::int64_t keptLast = lines >= 2 ? lastIndex - duplicates : lastIndex;
    sink.appendLog("after removing duplicates: " + std::to_string(keptLast) + "\r\n\r\n");

    // Second pass: a line is read once the line before it is known (a duplicate of it is
    // not). Kept lines are numbered keptLast down to 1; line 0 comes last.
    BackwardLines reader(text, marked.begin, chunkBytes);
    std::vector<std::uint8_t> frame;
    frame.reserve(512);
    LinePair pair;
    std::int64_t index = lines - 1; // of the later line
    std::int64_t n = keptLast;      // kept number of the later line
    const bool any = reader.previous(pair.later());
    while (any && index >= 1) {
        if (!reader.previous(pair.earlier())) break;
        const Line& later = pair.later();
        if (index == 1 || !(later == pair.earlier())) {
            // Real exports end without a final line break: their last line is a frame too.
            if (n == keptLast) {
                if (!later.text.empty() || later.tooLong)
                    readFrameLine(later, frame, state, sink, summary);
            } else {
                if (n % 100 == 0 && progress)
                    progress(static_cast<std::uint64_t>(keptLast - n),
                             static_cast<std::uint64_t>(keptLast));
                readFrameLine(later, frame, state, sink, summary);
            }
            --n;
        }
        pair.stepBack();
        --index;
    }
    if (reader.failed()) return summary;
    // Real exports have no header: a first line that is a frame is the newest frame. It stands
    // in the later place now, line 1 in the earlier.
    const Line& first = pair.later();
    const bool firstIsDuplicate = lines >= 2 && first == pair.earlier();
    if (any && index == 0 && isFrameLine(first.text) && !firstIsDuplicate)
        readFrameLine(first, frame, state, sink, summary);
    return summary;
}

InputSummary readSatnogsCsv(std::span<const std::uint8_t> bytes, TelemetryState& state,
                            SourceSink& sink, const ReadProgress& progress) {
    MemoryText text(bytes);
    return readSatnogsText(text, state, sink, progress);
}

InputSummary readSatnogsCsvFrom(InputFile& file, TelemetryState& state, SourceSink& sink,
                                const ReadProgress& progress) {
    FileText text(file);
    return readSatnogsText(text, state, sink, progress);
}

} // namespace tq3
