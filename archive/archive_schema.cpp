#include "archive/archive_schema.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "archive/archive.h"
#include "decoding/date_time.h"
#include "decoding/frame_decoder.h"

namespace tq3 {

namespace {
std::string snakeCase(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        else if (!out.empty() && out.back() != '_')
            out.push_back('_');
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out.front()))) out = "ch_" + out;
    return out;
}
} // namespace

const std::array<std::string, kChannelCount>& archiveColumnNames() {
    static const std::array<std::string, kChannelCount> names = [] {
        std::array<std::string, kChannelCount> out;
        std::set<std::string> taken;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const std::string base = snakeCase(channelInfo(channel).name);
            std::string name = base;
            for (int n = 2; !taken.insert(name).second; ++n)
                name = base + "_" + std::to_string(n);
            out[static_cast<std::size_t>(channel)] = name;
        }
        return out;
    }();
    return names;
}

std::string_view valueTableName(int frameType) {
    return frameType == 1 ? "type1" : "type2";
}
std::string valueColumns(int frameType, const std::string& suffix) {
    std::string out;
    for (int channel = firstChannelOfType(frameType); channel < endChannelOfType(frameType);
         ++channel)
        out += ", " + archiveColumnNames()[static_cast<std::size_t>(channel)] + suffix;
    return out;
}

int firstChannelOfType(int frameType) {
    return frameType == 1 ? 0 : kFirstType2Channel;
}
int endChannelOfType(int frameType) {
    return frameType == 1 ? kFirstType2Channel : kChannelCount;
}

std::int64_t parseReceptionInstant(std::string_view text) {
    return instantMs(receivedTimeInstant(text));
}

int telemetryFrameType(std::span<const std::uint8_t> ax25) {
    return recognizeFrame(FrameBuffer(ax25)).frameType;
}

void decodeFrameValues(std::span<const std::uint8_t> ax25, int frameType,
                       std::array<double, kChannelCount>& values) {
    // A record of its own per thread: engines decode on their writers' threads.
    thread_local TelemetryRecord record;
    if (decodeFrame(FrameBuffer(ax25), {}, record).frameType != frameType) return;
    std::copy(record.values.begin() + firstChannelOfType(frameType),
              record.values.begin() + endChannelOfType(frameType),
              values.begin() + firstChannelOfType(frameType));
}

void countSourceReceptions(std::vector<SourceReceptions>& out, std::string_view source,
                           std::string_view rxText, std::int64_t count) {
    if (out.empty() || out.back().source != source) out.push_back({std::string(source)});
    SourceReceptions& row = out.back();
    row.receptions += count;
    const std::int64_t instant = parseReceptionInstant(rxText);
    if (instant == kNoInstant) return;
    if (row.firstMs == kNoInstant || instant < row.firstMs) row.firstMs = instant;
    if (row.lastMs == kNoInstant || instant > row.lastMs) row.lastMs = instant;
}

void orderSources(std::vector<SourceReceptions>& sources) {
    std::sort(
        sources.begin(), sources.end(),
        [](const SourceReceptions& a, const SourceReceptions& b) { return a.source < b.source; });
}

std::string unknownVersionMessage(const std::string& location, long long version) {
    return location + ": the archive has layout version " + std::to_string(version) +
           ", this program reads version " + std::to_string(kArchiveSchemaVersion) +
           " only; use a program of that version or another archive";
}

} // namespace tq3

namespace tq3 {
std::int64_t frameKey(std::span<const std::uint8_t> ax25) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t byte : ax25)
        hash = (hash ^ byte) * 0x100000001b3ULL;
    hash ^= hash >> 33; // spread the low bits FNV leaves weak
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<std::int64_t>(hash);
}
} // namespace tq3
