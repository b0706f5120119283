/*
 * Matches predicted passes against heard ones and writes both kinds of list as CSV.
 * predictedStretches widens each predicted pass by the margin and joins the results into
 * stretches. comparePasses first enters every predicted pass as missed, at the same index it has
 * in predicted. It then walks the heard passes alongside the predicted ones, both in time order,
 * and attaches each heard pass to the predicted pass it shares the most time with. A heard pass
 * that shares none is appended as unpredicted. comparedPassesCsvText reuses passesCsvText for a
 * heard pass's fields and puts the prediction's columns in front.
 */
#include "monitoring/pass_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "decoding/date_time.h"

namespace tq3 {

std::vector<std::pair<std::int64_t, std::int64_t>>
predictedStretches(std::span<const PredictedPass> predicted, std::int64_t marginMs) {
    std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
    for (const PredictedPass& pass : predicted) {
        const std::int64_t first = pass.aosMs - marginMs, last = pass.losMs + marginMs;
        // Stretches that overlap or touch are joined; [100, 200] followed by [201, 300] becomes
        // [100, 300]. The max keeps the stretch's end when a later pass ends earlier.
        if (!stretches.empty() && first <= stretches.back().second + 1)
            stretches.back().second = std::max(stretches.back().second, last);
        else
            stretches.emplace_back(first, last);
    }
    return stretches;
}

namespace {
// Adds what was heard in more to pass, as if both had been one pass.
void takeInto(Pass& pass, const Pass& more) {
    pass.startMs = std::min(pass.startMs, more.startMs);
    pass.endMs = std::max(pass.endMs, more.endMs);
    pass.type1Frames += more.type1Frames;
    pass.type2Frames += more.type2Frames;
    pass.receptions += more.receptions;
    for (const std::string& source : more.sources)
        if (std::find(pass.sources.begin(), pass.sources.end(), source) == pass.sources.end())
            pass.sources.push_back(source);
    // Spans are paired by index, so both passes must carry the same channels in the same order. A
    // NaN in other compares false and leaves the span unchanged.
    for (std::size_t c = 0; c < pass.spans.size() && c < more.spans.size(); ++c) {
        ChannelSpan& span = pass.spans[c];
        const ChannelSpan& other = more.spans[c];
        if (std::isnan(span.lowest) || other.lowest < span.lowest) span.lowest = other.lowest;
        if (std::isnan(span.highest) || other.highest > span.highest) span.highest = other.highest;
    }
}

// How long [a1, a2] and [b1, b2] share; negative when they do not touch.
std::int64_t overlap(std::int64_t a1, std::int64_t a2, std::int64_t b1, std::int64_t b2) {
    // For example, [0, 10] and [5, 20] give 10 - 5 = 5. Sharing a single instant gives 0.
    return std::min(a2, b2) - std::max(a1, b1);
}

// ISO 8601 UTC to the nearest second.
std::string secondText(std::int64_t ms) {
    // Halves round upward on both signs. The -499 makes up for division truncating toward zero.
    // For example, 1499 gives 1000, 1500 gives 2000, and -1500 gives -1999 / 1000 = -1, that is
    // -1000.
    return isoUtcText((ms >= 0 ? ms + 500 : ms - 499) / 1000 * 1000);
}

void appendDegrees(std::string& out, double degrees) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", degrees);
    out += text;
}
} // namespace

std::vector<ComparedPass> comparePasses(std::span<const PredictedPass> predicted,
                                        std::span<const Pass> heard, std::int64_t marginMs) {
    std::vector<ComparedPass> compared;
    // There is at most one entry per predicted pass and one per heard pass.
    compared.reserve(predicted.size() + heard.size());
    for (const PredictedPass& pass : predicted)
        compared.push_back({ComparedPass::Kind::missed, pass, std::nullopt});
    const std::size_t predictedCount = compared.size();
    // Both in time order: the predicted passes a heard one can touch start at `first`.
    std::size_t first = 0;
    for (const Pass& pass : heard) {
        // A predicted pass whose widened LOS lies before this heard pass's start cannot touch any
        // later heard pass either, so `first` only moves forward.
        while (first < predicted.size() && predicted[first].losMs + marginMs < pass.startMs)
            ++first;
        std::size_t best = predicted.size();
        // Starting at -1 lets a shared time of 0 still match. The strict > keeps the earliest of
        // equally shared predicted passes.
        std::int64_t bestShared = -1;
        for (std::size_t p = first;
             p < predicted.size() && predicted[p].aosMs - marginMs <= pass.endMs; ++p) {
            const std::int64_t shared =
                overlap(predicted[p].aosMs - marginMs, predicted[p].losMs + marginMs, pass.startMs,
                        pass.endMs);
            if (shared > bestShared) {
                bestShared = shared;
                best = p;
            }
        }
        // When no predicted pass was reached, the heard pass goes after the predicted entries as
        // unpredicted. This keeps compared[best] pointing at the right predicted pass.
        if (best == predicted.size()) {
            compared.push_back({ComparedPass::Kind::unpredicted, std::nullopt, pass});
            continue;
        }
        ComparedPass& match = compared[best];
        // A second heard pass inside the same predicted pass is folded into the first, so each
        // predicted pass stays on one line.
        if (match.heard)
            takeInto(*match.heard, pass);
        else
            match.heard = pass;
        match.kind = ComparedPass::Kind::heard;
    }
    // The unpredicted ones are in time order already: merged into the predicted ones.
    std::inplace_merge(
        compared.begin(), compared.begin() + static_cast<long>(predictedCount), compared.end(),
        [](const ComparedPass& a, const ComparedPass& b) { return a.startMs() < b.startMs(); });
    return compared;
}

std::string comparedPassesCsvText(std::span<const ComparedPass> passes,
                                  std::span<const int> channels) {
    // Today's log gives the header and each heard pass's fields; a missed pass has none.
    const std::string header = passesCsvText({}, channels);
    std::string out = "prediction;aos;los;max_elevation;" + header;
    for (const ComparedPass& pass : passes) {
        out += pass.kind == ComparedPass::Kind::heard    ? "heard;"
               : pass.kind == ComparedPass::Kind::missed ? "missed;"
                                                         : "unpredicted;";
        if (pass.predicted) {
            out +=
                secondText(pass.predicted->aosMs) + ';' + secondText(pass.predicted->losMs) + ';';
            appendDegrees(out, pass.predicted->maxElevationDeg);
            out += ';';
        } else {
            // These are the empty prediction columns: AOS, LOS and elevation.
            out += ";;;";
        }
        if (pass.heard) {
            const std::string line = passesCsvText({&*pass.heard, 1}, channels);
            out.append(line, header.size());
        } else {
            // No reception: times and sources empty, no frames, no channel values.
            out += ";;;0;0;0;;";
            // Each channel gets two empty fields: lowest and highest.
            for (std::size_t c = 0; c < channels.size(); ++c)
                out += ";;";
            out += "\r\n";
        }
    }
    return out;
}

std::string predictedPassesCsvText(std::span<const PredictedPass> passes) {
    std::string out = "aos;los;max_elevation_time;max_elevation;aos_azimuth;los_azimuth\r\n";
    for (const PredictedPass& pass : passes) {
        out += secondText(pass.aosMs) + ';' + secondText(pass.losMs) + ';' +
               secondText(pass.maxElevationMs) + ';';
        appendDegrees(out, pass.maxElevationDeg);
        out += ';';
        appendDegrees(out, pass.aosAzimuthDeg);
        out += ';';
        appendDegrees(out, pass.losAzimuthDeg);
        out += "\r\n";
    }
    return out;
}

} // namespace tq3
