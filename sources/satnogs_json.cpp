/*
 * Reads SatNOGS DB telemetry JSON and hands each well-formed frame to the frame dispatcher. The
 * JSON can be a bare list of receptions or a page whose "results" array holds them. Collector runs
 * inside the JSON parser's callback: it decodes each reception object as the object closes, then
 * tells the parser to discard it, so only the decoded frames and a deduplicated list of source
 * names stay in memory. readDocument parses either a byte span or FileBytesIterator, which pulls
 * an InputFile through a 64 KiB buffer. Only if the whole document parses does readDocument replay
 * the receptions, oldest first, into the telemetry state.
 */
#include "sources/satnogs_json.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "decoding/date_time.h"
#include "sources/frame_dispatch.h"

namespace tq3 {

namespace {
using Json = nlohmann::json;

// One well-formed reception, kept until the document has been read.
struct ListedReception {
    // The frame bytes decoded from the reception's hexadecimal "frame" text, two characters per
    // byte.
    std::vector<std::uint8_t> ax25;
    UtcInstant instant;
    std::string rxText; // formatted from instant
    // Indexes m_sources, so a station heard many times stores its name only once.
    std::size_t source; // index into the document's sources
};

// Gives the value of one hexadecimal digit in either case; -1 marks any other character, and
// take() then skips the reception.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads exactly n digits at text[at]; -1 when they are not there.
int digitsAt(std::string_view text, std::size_t at, std::size_t n) {
    // The length check keeps the loop inside text: digitsAt("12:3", 2, 2) returns -1 at the colon,
    // and digitsAt("07", 0, 2) gives 7.
    if (at + n > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The document's receptions and what became of the malformed ones, built while it is parsed.
class Collector {
public:
    explicit Collector(SourceSink& sink) : m_sink(sink) {}

    // The parser's callback: keeps the receptions' frames, drops their objects at once.
    bool event(int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        // A top-level array is the list shape: its elements, at depth 1, are the receptions, and
        // collecting starts at once.
        if (depth == 0 && event == E::array_start) {
            m_shape = Shape::list;
            m_entryDepth = 1;
            m_inList = true;
            return true;
        }
        // A top-level object is a page; receptions are collected only once the "results" key opens
        // an array.
        if (depth == 0 && event == E::object_start) {
            m_shape = Shape::page;
            return true;
        }
        // Depth 1 in a page holds the page's own members: keys, and the values or containers that
        // follow them.
        if (m_shape == Shape::page && depth == 1) {
            if (event == E::key) {
                // The last key read tells which member the next array or value belongs to.
                m_key = parsed.is_string() ? parsed.get<std::string>() : std::string();
                return true;
            }
            if (event == E::array_start && m_key == "results") {
                m_hasResults = true;
                m_entryDepth = 2;
                m_inList = true;
                return true;
            }
            // Only the "results" array can close here with m_inList set, since its entries lie one
            // level deeper; returning false stops the parser keeping that array.
            if (event == E::array_end && m_inList) {
                m_inList = false;
                return false; // the emptied list is not needed
            }
            // Only a string link is kept; null on the last page, or any other type, leaves the
            // link empty. Returning false keeps the value out of the parsed result.
            if (event == E::value && m_key == "next") {
                m_next = parsed.is_string() ? parsed.get<std::string>() : std::string();
                return false;
            }
        }
        // Everything nested inside an entry, and anything outside the list, passes through
        // untouched until its entry closes.
        if (!m_inList || depth != m_entryDepth) return true;
        // At object_end the parser has built the whole entry in parsed, so take() can read it
        // before false discards it.
        if (event == E::object_end) {
            ++m_entries;
            take(parsed);
            return false;
        }
        // A scalar element or a nested array still counts as an entry, so warning numbers match
        // list positions: in [{...}, 5, {...}] the 5 is "reception 2".
        if (event == E::array_end || event == E::value) {
            ++m_entries;
            skip("is no object");
            return false;
        }
        return true;
    }

    // True when the document was a list, or a page with a list of results.
    bool isReceptionList() const {
        // A page without a "results" array, or a top-level scalar, is not a reception list even
        // when it parsed.
        return m_shape == Shape::list || (m_shape == Shape::page && m_hasResults);
    }
    const std::string& next() const { return m_next; }
    std::vector<ListedReception>& receptions() { return m_receptions; }
    const std::vector<std::string>& sources() const { return m_sources; }
    std::int64_t skipped() const { return m_skipped; }

private:
    enum class Shape { none, list, page };

    // m_entries has already been advanced for the current entry, so the warning names the entry's
    // 1-based place.
    void skip(const std::string& why) {
        ++m_skipped;
        m_sink.inputWarning("reception " + std::to_string(m_entries) + " " + why +
                            "; it is skipped");
    }

    void take(const Json& entry) {
        const auto frame = entry.find("frame");
        // Each check returns through skip(), so a reception is counted once and none of it is
        // kept.
        if (frame == entry.end() || !frame->is_string()) return skip("has no frame text");
        const auto& hex = frame->get_ref<const std::string&>();
        // An empty, odd-length or oversized frame text is refused before any byte is decoded; for
        // example "C0F" has 3 characters, which is not whole bytes.
        if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * kMaxFrameBytes)
            return skip("has a frame of " + std::to_string(hex.size()) +
                        " characters, not whole bytes of a frame");
        ListedReception reception;
        reception.ax25.resize(hex.size() / 2);
        // Decodes pairs high nibble first: "C0" gives 12 × 16 + 0 = 192.
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = hexValue(hex[i]), low = hexValue(hex[i + 1]);
            if (high < 0 || low < 0) return skip("has a frame that is not hexadecimal");
            reception.ax25[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
        }
        const auto timestamp = entry.find("timestamp");
        std::optional<UtcInstant> instant;
        // A missing or non-string timestamp leaves instant empty and gets the same warning as an
        // unparseable one.
        if (timestamp != entry.end() && timestamp->is_string())
            instant = apiTimestampInstant(timestamp->get_ref<const std::string&>());
        if (!instant) return skip("has no UTC timestamp such as 2023-01-20T10:49:12Z");
        reception.instant = *instant;
        // The text is made while the reception is taken, so the replay loop only copies it into
        // the state.
        reception.rxText = receptionTextOf(*instant);

        std::string observer;
        if (const auto o = entry.find("observer"); o != entry.end() && o->is_string())
            observer = o->get<std::string>();
        std::optional<std::int64_t> station;
        // The station is taken only when it is an integer; a string or a fractional number counts
        // as no station.
        if (const auto s = entry.find("station_id"); s != entry.end() && s->is_number_integer())
            station = s->get<std::int64_t>();
        std::string source = satnogsDbSource(observer, station);
        // Consecutive receptions from one source take the fast path. Otherwise a linear search
        // reuses a known index or appends: with sources ["A", "B"], "A" gets index 0, and a new
        // "C" gets index 2, its position once pushed.
        if (m_sources.empty() || m_sources.back() != source) {
            const auto known = std::find(m_sources.begin(), m_sources.end(), source);
            reception.source = static_cast<std::size_t>(known - m_sources.begin());
            if (known == m_sources.end()) m_sources.push_back(std::move(source));
        } else {
            reception.source = m_sources.size() - 1;
        }
        m_receptions.push_back(std::move(reception));
    }

    SourceSink& m_sink;
    Shape m_shape = Shape::none;
    int m_entryDepth = -1;
    bool m_inList = false;
    bool m_hasResults = false;
    std::string m_key;  // the page's key being read
    std::string m_next; // the page's "next" link
    std::int64_t m_entries = 0;
    std::int64_t m_skipped = 0;
    std::vector<ListedReception> m_receptions;
    std::vector<std::string> m_sources;
};

// The parser's complaint without the library's tag ("parse error at line 2, column 5: ...",
// "number overflow parsing '1E400'"), cut short: it may quote a whole malformed token.
std::string parseErrorText(const Json::exception& error) {
    // Caps the text so one long malformed token cannot flood the message.
    constexpr std::size_t longestText = 200;
    std::string text = error.what();
    // The library prefixes its messages with a bracketed exception tag; removing everything up to
    // and including "] " leaves the readable complaint.
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    if (text.size() > longestText) text = text.substr(0, longestText) + "...";
    return text;
}

template <typename Iterator>
SatnogsJsonPage readDocument(Iterator begin, Iterator end, TelemetryState& state,
                             SourceSink& sink) {
    SatnogsJsonPage page;
    Collector collector(sink);
    try {
        // The callback sees each event as it is parsed. The final true makes a syntax error throw,
        // and the catch below turns it into page.error.
        const Json emptied = Json::parse(
            begin, end,
            [&collector](int depth, Json::parse_event_t event, Json& parsed) {
                return collector.event(depth, event, parsed);
            },
            true);
        (void)emptied; // the receptions were taken while it was parsed
    } catch (const Json::exception& error) {
        // A syntax error, or a number beyond the range of a double.
        page.error = "not JSON: " + parseErrorText(error);
        // Receptions collected before the error are not dispatched, but their skip warnings were
        // already sent, so the skipped count is still reported.
        page.summary.skipped = collector.skipped();
        return page;
    }
    page.summary.skipped = collector.skipped();
    if (!collector.isReceptionList()) {
        page.error = "holds no list of receptions (neither a list nor a page with \"results\")";
        return page;
    }
    page.next = collector.next();
    // Oldest first, as the API lists the newest first.
    auto& receptions = collector.receptions();
    // Every reception of the document is marked as fetched from the DB, replacing the origin
    // readInput set for the file.
    state.currentOrigin = ReceptionOrigin::fetchedDb;
    // Receptions are stored in document order, so iterating backwards hands on the oldest first.
    for (auto it = receptions.rbegin(); it != receptions.rend(); ++it) {
        // Source, reception text and instant are set before each dispatch, so each frame goes with
        // its own reception's values.
        state.currentSource = collector.sources()[it->source];
        state.currentRxTime = it->rxText;
        state.currentRxInstant = it->instant;
        ++page.summary.framesRead;
        dispatchFileFrame(it->ax25, it->ax25, state, sink);
    }
    return page;
}

// The bytes of an input, one at a time, read in pieces: the JSON parser's input.
class FileBytesIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // All copies of the iterator share one Reader, so advancing any copy advances them all, which
    // is all an input iterator promises.
    struct Reader {
        InputFile& file;
        std::vector<char> buffer = std::vector<char>(1 << 16);
        std::size_t at = 0, size = 0;
        bool ended = false;
        bool fill() {
            // Bytes remain in the buffer, so no read is needed.
            if (at < size) return true;
            if (ended) return false;
            size = file.read({reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()});
            at = 0;
            // A read of zero bytes marks the end for good; later calls never read again.
            ended = size == 0;
            return !ended;
        }
    };

    FileBytesIterator() = default; // the end
    explicit FileBytesIterator(Reader& reader) : m_reader(&reader) {}
    // Dereferencing refills first, because operator++ only advances the position and can leave it
    // one past the loaded bytes.
    const char& operator*() const {
        m_reader->fill();
        return m_reader->buffer[m_reader->at];
    }
    FileBytesIterator& operator++() {
        ++m_reader->at;
        return *this;
    }
    FileBytesIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    // Two iterators are equal when both are at the end or both are not, so comparing with the
    // default end iterator asks whether more bytes exist. That comparison may itself read the next
    // piece.
    bool operator==(const FileBytesIterator& other) const { return atEnd() == other.atEnd(); }
    bool operator!=(const FileBytesIterator& other) const { return !(*this == other); }

private:
    // A default-constructed iterator has no reader and is always at the end.
    bool atEnd() const { return !m_reader || !m_reader->fill(); }
    Reader* m_reader = nullptr;
};
} // namespace

std::string satnogsDbSource(std::string_view observer, std::optional<std::int64_t> stationId) {
    std::string shown;
    // The observer is cut to 80 characters, then control characters and DEL become '?'. Bytes from
    // 0x80 up pass through unchanged, so multibyte characters are kept byte for byte.
    for (const char c : observer.substr(0, 80))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    // Trailing spaces are dropped, so an observer made only of spaces counts as none.
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    std::string source(kSatnogsDbSourcePrefix);
    if (!shown.empty()) source += shown;
    if (stationId)
        source += (shown.empty() ? "station " : ", station ") + std::to_string(*stationId);
    // All receptions with neither an observer nor a station share this one source.
    if (shown.empty() && !stationId) source += "unknown observer";
    return source;
}

// Expects a date, then 'T', 't' or a space, then a time, in exactly 19 characters, followed by an
// optional fraction and zone. A field that is not all digits reads as -1 and fails the range
// checks.
std::optional<UtcInstant> apiTimestampInstant(std::string_view text) {
    // yyyy-MM-ddTHH:mm:ss
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2),
              hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2),
              second = digitsAt(text, 17, 2);
    const auto days = daysSinceEpoch(year, month, day);
    // A date without days from daysSinceEpoch is refused along with out-of-range times; second 60
    // is refused too.
    if (year < 1 || !days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        // Fraction digits weigh 100, 10 and 1 ms, then 0: ".5" gives 500 ms and ".123456" gives
        // 123 ms. A comma also works as the decimal sign.
        std::int64_t scale = 100;
        const std::size_t first = ++at;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            millis += (text[at] - '0') * scale; // finer digits than ms are dropped
            scale /= 10;
        }
        // A point or comma with no digit after it is refused.
        if (at == first) return std::nullopt;
    }
    std::int64_t offsetMinutes = 0;
    const std::string_view zone = text.substr(at);
    // An empty zone covers text that ends after the seconds or the fraction.
    if (zone == "Z" || zone == "z" || zone.empty()) {
        // UTC (the API always says Z; a time without a zone is taken as UTC)
    } else if (zone[0] == '+' || zone[0] == '-') {
        const int hours = digitsAt(zone, 1, 2);
        int minutes = 0;
        // Offsets may be +HH, +HHMM or +HH:MM; any other length is refused.
        if (zone.size() == 6 && zone[3] == ':')
            minutes = digitsAt(zone, 4, 2);
        else if (zone.size() == 5)
            minutes = digitsAt(zone, 3, 2);
        else if (zone.size() != 3)
            return std::nullopt;
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
        // The offset is subtracted below to reach UTC. "12:49:12+02:00" has offsetMinutes 120 and
        // gives 10:49:12 UTC; "-01:30" gives -90, which adds 90 minutes.
        offsetMinutes = (hours * 60 + minutes) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const std::int64_t ms = (*days * 86400 + hour * 3600 + minute * 60 + second) * 1000 + millis -
                            offsetMinutes * 60'000;
    // The range check runs on the final milliseconds, because an offset can move a time across the
    // edge, as with "0001-01-01T00:30:00+01:00".
    if (millisecondTimeText(ms).empty()) return std::nullopt; // outside the years 1 .. 9999
    return utcInstantOfMs(ms);
}

std::string receptionTextOf(UtcInstant instant) {
    std::string text = millisecondTimeText(instant.time_since_epoch().count());
    // Whole-second times drop ".000", so the text matches a timestamp written without a fraction.
    if (text.ends_with(".000")) text.resize(text.size() - 4);
    return text;
}

std::optional<std::string> receptionTextOfTimestamp(std::string_view timestamp) {
    const std::optional<UtcInstant> instant = apiTimestampInstant(timestamp);
    if (!instant) return std::nullopt;
    return receptionTextOf(*instant);
}

bool looksLikeJson(std::span<const std::uint8_t> head) {
    std::size_t at = 0;
    // The UTF-8 byte order mark is skipped before the blanks.
    if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) at = 3;
    while (at < head.size() &&
           (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
        ++at;
    // Empty input, or input made only of blanks, is not JSON.
    return at < head.size() && (head[at] == '[' || head[at] == '{');
}

SatnogsJsonPage readSatnogsJson(std::span<const std::uint8_t> bytes, TelemetryState& state,
                                SourceSink& sink) {
    // The parser reads the span's bytes directly, so the whole document must already be in memory.
    return readDocument(bytes.begin(), bytes.end(), state, sink);
}

SatnogsJsonPage readSatnogsJsonFrom(InputFile& file, TelemetryState& state, SourceSink& sink) {
    // The reader lives on this frame for the whole parse; the first iterator points at it, and the
    // end iterator has no reader.
    FileBytesIterator::Reader reader{file};
    return readDocument(FileBytesIterator(reader), FileBytesIterator(), state, sink);
}

} // namespace tq3
