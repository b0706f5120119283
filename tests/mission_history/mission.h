#pragma once
// A synthesized mission for the history tests: passes of telemetry frames a day, as an
// archive receives them, and the values the channels should read back.

#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "decoding/channel_table.h"
#include "samples/generator/frame_synth.h"
#include "sources/kiss_capture.h"

namespace tq3::test {

inline constexpr std::int64_t kDayMs = 24 * 3600 * 1000;
inline constexpr std::int64_t kMissionStartMs = 1772323200000; // 2026-03-01 00:00:00 UTC

struct MissionPlan {
    std::int64_t startMs = kMissionStartMs + 2 * 3600 * 1000; // first pass at 02:00
    int days = 30;
    int passesPerDay = 3;
    int framesPerPass = 40;
    std::int64_t frameSpacingMs = 15000; // a pass lasts ten minutes
    int firstIndex = 0;                  // frame numbering, so later batches stay distinct
};

// Reception instant of frame i of pass p of day d.
inline std::int64_t frameInstant(const MissionPlan& plan, int day, int pass, int frame) {
    return plan.startMs + day * kDayMs + pass * (kDayMs / plan.passesPerDay) +
           frame * plan.frameSpacingMs;
}

// The channel's value in an archived frame.
inline double channelValue(const ArchiveFrame& frame, int channel) {
    return readChannel(FrameBuffer(frame.ax25), channelInfo(channel));
}

struct Mission {
    std::vector<ArchiveFrame> frames;   // types 1, 2, 1, 1, 2 repeating, each frame distinct
    std::vector<std::int64_t> instants; // reception instant of each frame

    // (instant, value) of the channel's records received within [fromMs, toMs].
    std::vector<std::pair<double, double>> expected(int channel, std::int64_t fromMs,
                                                    std::int64_t toMs) const {
        std::vector<std::pair<double, double>> out;
        const std::size_t length = channelFrameType(channel) == 1 ? 152 : 164;
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (frames[i].ax25.size() == length && instants[i] >= fromMs && instants[i] <= toMs)
                out.emplace_back(static_cast<double>(instants[i]),
                                 channelValue(frames[i], channel));
        return out;
    }
};

// Appends the frames of one day of a plan (frames numbered on from those already there).
inline void appendMissionDay(const MissionPlan& plan, int day, Mission& mission) {
    int index = plan.firstIndex + static_cast<int>(mission.frames.size());
    for (int p = 0; p < plan.passesPerDay; ++p)
        for (int f = 0; f < plan.framesPerPass; ++f, ++index) {
            const std::int64_t ms = frameInstant(plan, day, p, f);
            const auto obc = static_cast<std::uint32_t>(index);
            ArchiveFrame& frame = mission.frames.emplace_back();
            frame.ax25 = index % 5 == 1 || index % 5 == 4 ? synth::type2Frame(obc, index)
                                                          : synth::type1Frame(obc, index);
            frame.rxText = numericTimestampText(static_cast<std::uint64_t>(ms));
            frame.source = "mission.kss";
            frame.instantMs = ms;
            mission.instants.push_back(ms);
        }
}

// The frames of a plan, reception times as a capture gives them.
inline Mission makeMission(const MissionPlan& plan) {
    Mission mission;
    for (int d = 0; d < plan.days; ++d)
        appendMissionDay(plan, d, mission);
    return mission;
}

} // namespace tq3::test
