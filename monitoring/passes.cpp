/*
 * Groups the archive's heard frames into passes, wherever the gap between frames exceeds gapMs,
 * and writes the pass log. findPasses streams the frames once. It counts frames and receptions and
 * collects each new source together with when and how it was first heard. orderTies reorders those
 * sources when a pass closes. The function then reads each requested channel once and folds its
 * samples into the lowest and highest of the pass they fall in. passAt looks a pass up by instant,
 * and passesCsvText formats the passes with one column pair per channel.
 */
#include "monitoring/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "decoding/channel_table.h"
#include "decoding/date_time.h"
#include "output/csv_export.h"

namespace tq3 {

namespace {
// NaN marks "no value yet". appendNumber writes it as an empty field, and the span updates treat
// it as unset.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

void appendNumber(std::string& out, double value) {
    if (!std::isnan(value)) appendGeneralNumberText(out, value);
    out += ';';
}

// When a pass's source was first heard: the instant of its first transmission, whether it
// kept that transmission's earliest reception (0) or heard it later (1).
struct FirstHeard {
    std::int64_t instantMs;
    int later;
};

// Orders the sources first heard at the same instant by their kept reception, then by their
// text: engines hand frames of one instant, and a frame's other receptions, in their own
// order, and the list is the same from every engine.
void orderTies(std::vector<std::string>& sources, const std::vector<FirstHeard>& heard) {
    // The sort works on indices so that sources[i] and heard[i] stay paired. Sources were appended
    // in first-heard order and instants never decrease, so only sources of the same instant
    // actually move.
    std::vector<std::size_t> order(sources.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(heard[a].instantMs, heard[a].later, sources[a]) <
               std::tie(heard[b].instantMs, heard[b].later, sources[b]);
    });
    std::vector<std::string> ordered;
    ordered.reserve(sources.size());
    for (const std::size_t i : order)
        ordered.push_back(std::move(sources[i]));
    sources = std::move(ordered);
}
} // namespace

bool findPasses(ArchiveReader& archive, std::int64_t fromMs, std::int64_t toMs, std::int64_t gapMs,
                std::span<const int> channels, std::vector<Pass>& passes, std::string& error,
                std::stop_token stop) {
    passes.clear();
    // This template of channels with NaN spans is copied into every new pass.
    std::vector<ChannelSpan> noSpans;
    for (const int channel : channels)
        noSpans.push_back({channel, kNoValue, kNoValue});
    const std::string* lastSource = nullptr; // the source the previous frame was first heard by
    std::vector<FirstHeard> heard;           // of each source of the last pass
    const bool read = archive.forEachHeardFrame(
        fromMs, toMs, false,
        [&](const ArchiveReader::HeardFrame& frame) {
            if (stop.stop_requested()) return false;
            // For example, with gapMs 600000, frames at 0 and 600000 stay in one pass, while a
            // frame at 600001 starts a new one. The closing pass's sources are ordered first,
            // because `heard` still describes that pass.
            if (passes.empty() || frame.instantMs - passes.back().endMs > gapMs) {
                if (!passes.empty()) orderTies(passes.back().sources, heard);
                passes.push_back({frame.instantMs, frame.instantMs, 0, 0, 0, {}, noSpans});
                heard.clear();
                lastSource = nullptr;
            }
            Pass& pass = passes.back();
            pass.endMs = frame.instantMs;
            (frame.frameType == 1 ? pass.type1Frames : pass.type2Frames) += 1;
            pass.receptions += frame.receptions;
            // Frames of a pass mostly come from the one station heard before: no search then.
            const bool sameAsBefore =
                lastSource && frame.sources.size() == 1 && *lastSource == frame.sources.front();
            // lastSource points into pass.sources, which push_back can reallocate. It is only
            // reassigned after the pushes, and a frame that matches lastSource pushes nothing.
            if (!sameAsBefore) {
                for (const auto& source : frame.sources)
                    if (std::find(pass.sources.begin(), pass.sources.end(), source) ==
                        pass.sources.end()) {
                        // A value of 0 means this source is the frame's first, the one that kept
                        // its earliest reception.
                        heard.push_back(
                            {frame.instantMs, &source == &frame.sources.front() ? 0 : 1});
                        pass.sources.push_back(source);
                    }
                const auto first =
                    std::find(pass.sources.begin(), pass.sources.end(), frame.sources.front());
                // The shortcut is kept only for a frame with a single source. After a frame with
                // several sources, the next frame searches again.
                lastSource = frame.sources.size() == 1 ? &*first : nullptr;
            }
            return true;
        },
        error);
    const auto stopped = [&] {
        passes.clear();
        error = "the reading of the passes was stopped";
        return false;
    };
    // A failed read leaves no passes, with error as the reader set it.
    if (!read) {
        passes.clear();
        return false;
    }
    // The last pass is never closed by a following frame, so its sources are ordered here.
    if (!passes.empty()) orderTies(passes.back().sources, heard);
    if (stop.stop_requested()) return stopped();
    std::vector<ChannelSample> samples;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (stop.stop_requested()) return stopped();
        if (!archive.readChannel(channels[c], std::max(fromMs, kNoInstant + 1), toMs, samples,
                                 error)) {
            passes.clear();
            return false;
        }
        // Both in time order: one walk along the passes.
        std::size_t at = 0;
        for (const ChannelSample& sample : samples) {
            while (at < passes.size() && passes[at].endMs < sample.instantMs)
                ++at;
            if (at == passes.size()) break;
            if (sample.instantMs < passes[at].startMs || std::isnan(sample.value)) continue;
            ChannelSpan& span = passes[at].spans[c];
            if (std::isnan(span.lowest) || sample.value < span.lowest) span.lowest = sample.value;
            if (std::isnan(span.highest) || sample.value > span.highest)
                span.highest = sample.value;
        }
    }
    return true;
}

int passAt(std::span<const Pass> passes, std::int64_t instantMs) {
    // The pass just before the first one starting after instantMs is the only candidate. For
    // passes [10, 20] and [50, 60]: 20 gives 0, 30 gives -1 (past 20), and 5 gives -1.
    const auto after = std::upper_bound(
        passes.begin(), passes.end(), instantMs,
        [](std::int64_t instant, const Pass& pass) { return instant < pass.startMs; });
    if (after == passes.begin()) return -1;
    const auto pass = std::prev(after);
    return instantMs <= pass->endMs ? static_cast<int>(pass - passes.begin()) : -1;
}

std::string passesCsvText(std::span<const Pass> passes, std::span<const int> channels) {
    // The header's channel columns come from `channels`, while each line's come from pass.spans.
    // Both must list the same channels for the columns to line up.
    std::string out = "start;end;duration_s;type1_frames;type2_frames;receptions;sources;";
    for (const int channel : channels) {
        const std::string name(channelInfo(channel).name);
        out += name + " lowest;" + name + " highest;";
    }
    out += "\r\n";
    for (const Pass& pass : passes) {
        out += isoUtcText(pass.startMs) + ';' + isoUtcText(pass.endMs) + ';';
        // For example, 90500 ms is written as 90.5.
        appendNumber(out, static_cast<double>(pass.durationMs()) / 1000.0);
        out += std::to_string(pass.type1Frames) + ';' + std::to_string(pass.type2Frames) + ';' +
               std::to_string(pass.receptions) + ';';
        std::string sources;
        for (const auto& source : pass.sources)
            sources += (sources.empty() ? "" : "|") + source;
        appendContainedField(out, sources);
        out += ';';
        for (const ChannelSpan& span : pass.spans) {
            appendNumber(out, span.lowest);
            appendNumber(out, span.highest);
        }
        out += "\r\n";
    }
    return out;
}

} // namespace tq3
