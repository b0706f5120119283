#pragma once
// Checks of a drawn series (keys and values, NaN breaking the line) against the records, and
// an exported CSV read back into records.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tq3::test {

using Records = std::vector<std::pair<double, double>>; // (instant, value)

// The passes each unbroken run of the line passes through, run by run.
inline std::vector<std::set<std::int64_t>>
runsByPass(const std::vector<double>& keys, const std::vector<double>& values,
           const std::function<std::int64_t(double)>& passOf) {
    std::vector<std::set<std::int64_t>> runs;
    bool inRun = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (std::isnan(values[i])) {
            inRun = false;
            continue;
        }
        if (!inRun) runs.emplace_back();
        inRun = true;
        runs.back().insert(passOf(keys[i]));
    }
    return runs;
}

// One run per pass that has records: no line across a gap, no pass in pieces.
inline void expectOneRunPerPass(const std::vector<double>& keys, const std::vector<double>& values,
                                const Records& records,
                                const std::function<std::int64_t(double)>& passOf) {
    std::set<std::int64_t> expected, drawn;
    for (const auto& record : records)
        expected.insert(passOf(record.first));
    for (const auto& run : runsByPass(keys, values, passOf)) {
        ASSERT_EQ(run.size(), 1u) << "a line crosses the gap after pass " << *run.begin();
        EXPECT_TRUE(drawn.insert(*run.begin()).second) << "pass drawn in pieces";
    }
    EXPECT_EQ(drawn, expected);
}

// Every record lies between the lowest and highest value drawn at the column nearest to it,
// and every value drawn was received. Returns the number of columns drawn.
inline std::size_t expectEnvelopeHolds(const std::vector<double>& keys,
                                       const std::vector<double>& values, const Records& records) {
    std::map<double, std::pair<double, double>> columns; // centre -> lowest, highest
    std::multiset<double> received;
    for (const auto& record : records)
        received.insert(record.second);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (std::isnan(values[i])) continue;
        EXPECT_TRUE(received.contains(values[i]))
            << "drawn value " << values[i] << " never received";
        auto [it, added] = columns.try_emplace(keys[i], values[i], values[i]);
        it->second.first = std::min(it->second.first, values[i]);
        it->second.second = std::max(it->second.second, values[i]);
    }
    for (const auto& [instant, value] : records) {
        auto it = columns.lower_bound(instant);
        if (it == columns.end() ||
            (it != columns.begin() && instant - std::prev(it)->first < it->first - instant))
            it = std::prev(it);
        EXPECT_LE(it->second.first, value) << "record at " << instant << " below its column";
        EXPECT_GE(it->second.second, value) << "record at " << instant << " above its column";
    }
    return columns.size();
}

// UTC ms of a time text "yyyy-MM-dd HH:mm:ss.zzz UTC"; NaN when it does not read so.
inline double utcMsOfTimeText(const std::string& text) {
    int y, mo, d, h, mi, s, ms, end = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d UTC%n", &y, &mo, &d, &h, &mi, &s,
                    &ms, &end) != 7 ||
        end != static_cast<int>(text.size()))
        return std::nan("");
    const std::chrono::sys_days day{std::chrono::year{y} / mo / d};
    return static_cast<double>(day.time_since_epoch().count()) * 86'400'000.0 +
           ((h * 60 + mi) * 60 + s) * 1000.0 + ms;
}

// A CSV export of histories read back: its header, its lines, and per channel column the
// records (instant, value) of its non-empty fields.
struct CsvReadBack {
    std::string header;
    std::size_t lines = 0; // after the header
    std::vector<Records> columns;
};
inline CsvReadBack readCsvBack(const std::string& csv, std::size_t channels) {
    CsvReadBack back;
    back.columns.resize(channels);
    for (std::size_t from = 0, end; (end = csv.find("\r\n", from)) != std::string::npos;
         from = end + 2) {
        const std::string line = csv.substr(from, end - from);
        if (from == 0) {
            back.header = line;
            continue;
        }
        ++back.lines;
        std::vector<std::string> fields;
        for (std::size_t at = 0, semicolon; (semicolon = line.find(';', at)) != std::string::npos;
             at = semicolon + 1)
            fields.push_back(line.substr(at, semicolon - at));
        EXPECT_EQ(fields.size(), channels + 1) << line;
        if (fields.size() != channels + 1) continue;
        const double instant = utcMsOfTimeText(fields[0]);
        EXPECT_FALSE(std::isnan(instant)) << line;
        for (std::size_t k = 0; k < channels; ++k)
            if (!fields[k + 1].empty())
                back.columns[k].emplace_back(instant, std::stod(fields[k + 1]));
    }
    return back;
}

} // namespace tq3::test
