/*
 * Chooses tick instants and labels for a UTC time axis by trying candidate steps from one second
 * up to a century, finest first. For each step it builds aligned instants, using integer
 * arithmetic for fixed-length steps and the calendar for month steps. It labels them as precisely
 * as the step needs and measures whether neighbouring labels keep the requested spacing. The first
 * step whose two or more labels fit wins; otherwise fallbacks keep a single label.
 */
#include "mission_history/time_axis.h"

#include <array>
#include <cstdio>

#include "decoding/date_time.h"

namespace tq3 {

namespace {
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Steps of fixed length, then steps in calendar months.
constexpr std::array<std::int64_t, 21> kFixedSteps{
    kSecond,     2 * kSecond, 5 * kSecond,  10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,
    2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,        2 * kHour,
    3 * kHour,   6 * kHour,   12 * kHour,   kDay,         2 * kDay,     7 * kDay,     14 * kDay};
constexpr std::array<int, 9> kMonthSteps{1, 2, 3, 6, 12, 24, 60, 120, 1200};
// Puts weekly and fortnightly ticks on Mondays rather than on the Thursday the epoch fell on.
constexpr std::int64_t kMondayOffset = 4 * kDay; // 1970-01-01 was a Thursday

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity, unlike /: floorDiv(-7500, 5000) is -1 - 1 = -2, where -7500
    // / 5000 is -1.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

DateTime dateOf(std::int64_t ms) {
    // An instant the date conversion rejects is labelled with a default DateTime instead of
    // failing.
    return dateTimeOfMs(ms).value_or(DateTime{});
}

std::string format(const char* pattern, int a, int b, int c = 0) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// Labels of the instants for a step (ms, or months when months > 0).
std::vector<TimeTick> labelled(const std::vector<std::int64_t>& instants, std::int64_t step,
                               int months) {
    std::vector<TimeTick> ticks;
    ticks.reserve(instants.size());
    std::string previousDate;
    for (const std::int64_t t : instants) {
        const DateTime d = dateOf(t);
        std::string label;
        if (months >= 12)
            label = format("%04d", d.year, 0);
        else if (months > 0)
            label = format("%04d-%02d", d.year, d.month);
        else if (step >= kDay)
            label = dateText(d);
        else {
            // Seconds appear only while the step is under a minute; otherwise ticks in the same
            // minute would share a label.
            label = step < kMinute ? format("%02d:%02d:%02d", d.hour, d.minute, d.second)
                                   : format("%02d:%02d", d.hour, d.minute);
            const std::string date = dateText(d);
            // previousDate starts empty, so the first label carries its date, and later labels
            // carry it only when the day changes.
            if (date != previousDate) label += "\n" + date;
            previousDate = date;
        }
        ticks.push_back({t, std::move(label)});
    }
    return ticks;
}

std::vector<std::int64_t> fixedInstants(TimeRange range, std::int64_t step) {
    const std::int64_t offset = step >= 7 * kDay ? kMondayOffset : 0;
    std::vector<std::int64_t> instants;
    // The first multiple of step, shifted by offset, at or after fromMs, since -floorDiv(-x, step)
    // is a ceiling division: from 7500 ms with a 5 s step, floorDiv(-7500, 5000) is -2, so t
    // starts at 10000.
    for (std::int64_t t = -floorDiv(-(range.fromMs - offset), step) * step + offset;
         t <= range.toMs; t += step)
        instants.push_back(t);
    return instants;
}

std::vector<std::int64_t> monthInstants(TimeRange range, int months) {
    const DateTime start = dateOf(range.fromMs);
    int index = start.year * 12 + (start.month - 1); // months since year 0
    // Rounds down to a multiple of months so ticks fall on whole quarters, years or decades:
    // 2024-05 with 3 months is index 24292, less 1 gives 24291, which is April 2024; that lies
    // before fromMs and is skipped.
    index -= index % months;
    std::vector<std::int64_t> instants;
    for (;; index += months) {
        const std::int64_t t = daysSinceEpoch(index / 12, index % 12 + 1, 1).value_or(0) * kDay;
        if (t > range.toMs) break;
        if (t >= range.fromMs) instants.push_back(t);
    }
    return instants;
}

bool fits(const std::vector<TimeTick>& ticks, TimeRange range, double pixels,
          const LabelWidth& width, double spacing) {
    // Pixels per ms; a zero span is clamped to 1 so the division stays defined.
    const double perMs = pixels / static_cast<double>(std::max<std::int64_t>(range.span(), 1));
    double previousX = 0, previousHalf = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        double labelWidth = 0;
        std::string_view rest = ticks[i].label;
        // The widest line sets a label's width, since a two-line label stacks the time over the
        // date.
        for (std::size_t end; !rest.empty(); rest = end == rest.npos ? "" : rest.substr(end + 1)) {
            end = rest.find('\n');
            labelWidth = std::max(labelWidth, width(rest.substr(0, end)));
        }
        const double x = static_cast<double>(ticks[i].instantMs - range.fromMs) * perMs;
        // Labels are centred on their ticks, so neighbours need half of each width plus spacing:
        // labels 60 and 40 pixels wide with a spacing of 16 need 30 + 20 + 16 = 66 pixels between
        // ticks.
        if (i > 0 && x - previousX < previousHalf + labelWidth / 2 + spacing) return false;
        previousX = x;
        previousHalf = labelWidth / 2;
    }
    return true;
}
} // namespace

std::vector<TimeTick> timeTicks(TimeRange range, double pixels, const LabelWidth& width,
                                double spacing) {
    if (range.span() <= 0 || pixels <= 0) return {};
    // No step gets more than one label per 10 pixels: the narrowest label is wider.
    const double mostTicks = pixels / 10 + 1;
    const auto span = static_cast<double>(range.span());
    // The finest step that fits with two labels or more; else a step with a single label;
    // else, on an axis too narrow for two, the first label of the finest step alone.
    std::vector<TimeTick> single, alone;
    const auto consider = [&](std::vector<TimeTick> ticks) {
        if (ticks.empty()) return false;
        if (!fits(ticks, range, pixels, width, spacing)) {
            // Only the first label of the finest step that fails to fit is kept, as the last
            // resort.
            if (alone.empty()) alone.push_back(std::move(ticks.front()));
            return false;
        }
        if (ticks.size() >= 2) {
            single = std::move(ticks);
            return true;
        }
        // A step whose single label fits is kept in case no step gives two; the finest such step
        // wins.
        if (single.empty()) single = std::move(ticks);
        return false;
    };
    // Steps run from fine to coarse, so the first that fits with two labels is the finest. Steps
    // that would give more than mostTicks labels are skipped without being built: on 600 pixels
    // mostTicks is 61, so a one-hour range skips every step under a minute.
    for (const std::int64_t step : kFixedSteps)
        if (span / static_cast<double>(step) <= mostTicks &&
            consider(labelled(fixedInstants(range, step), step, 0)))
            return single;
    for (const int months : kMonthSteps)
        if (span / static_cast<double>(months * 28 * kDay) <= mostTicks &&
            consider(labelled(monthInstants(range, months), 0, months)))
            return single;
    return single.empty() ? alone : single;
}

} // namespace tq3
