// Any bytes as limits.ini: the reader never crashes, every warning names a line of the text,
// and a limited channel's bands are ordered, so judging a value never contradicts itself.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "limits/channel_limits.h"

namespace {

// a <= b where both are limits; a missing limit (NaN) orders with anything.
bool ordered(double a, double b) {
    return std::isnan(a) || std::isnan(b) || a <= b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<tq3::LimitsWarning> warnings;
    const tq3::ChannelLimits limits = tq3::ChannelLimits::parse(text, warnings);
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const tq3::LimitsWarning& warning : warnings)
        if (warning.line < 1 || warning.line > lines) std::abort();
    for (const int channel : limits.limitedChannels()) {
        const tq3::LimitBand band = limits.band(channel, tq3::kNoBatteryThresholds);
        if (!ordered(band.redLow, band.yellowLow) || !ordered(band.yellowLow, band.yellowHigh) ||
            !ordered(band.yellowHigh, band.redHigh) || !ordered(band.redLow, band.redHigh))
            std::abort();
        (void)limits.judge(channel, 0.0, tq3::kNoBatteryThresholds);
    }
    return 0;
}
