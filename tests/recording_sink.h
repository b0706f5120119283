/*
 * Stands in for the program's sink in tests: each override appends what it is told to a public
 * field, in call order, so a test can read back the log text, warnings, decode outcomes and
 * summaries afterwards. The constructor also registers a handler on receptions(), so each
 * dispatched reception adds its AX.25 bytes and its instant at the same index of two parallel
 * vectors.
 */
#pragma once
// A source sink that records what a source reported, for tests.

#include <string>
#include <vector>

#include "sources/source_sink.h"

namespace tq3::test {

class RecordingSink : public SourceSink {
public:
    RecordingSink() {
        receptions().add([this](const Reception& reception) {
            // Building the vector from begin and end copies the AX.25 bytes, so a frame stays
            // readable after the reception that carried it is gone.
            telemetryFrames.emplace_back(reception.ax25.begin(), reception.ax25.end());
            receptionInstants.push_back(reception.instant);
        });
    }
    void appendLog(std::string_view text) override { log += text; }
    void inputWarning(std::string_view text) override { warnings.emplace_back(text); }
    void setStatusLine(std::string_view text) override { statusLines.emplace_back(text); }
    void frameDecoded(const DecodeOutcome& outcome) override { decoded.push_back(outcome); }
    void refreshAfterArrival() override { ++arrivalRefreshes; }
    void inputUnreadable(const std::string& path, const std::string& reason) override {
        unreadable.push_back(path + ": " + reason);
    }
    void inputSummary(const std::string& path, const InputSummary& summary) override {
        summaries.emplace_back(path, summary);
    }

    std::string log;
    std::vector<std::string> statusLines;
    std::vector<DecodeOutcome> decoded;
    std::vector<std::vector<std::uint8_t>> telemetryFrames; // AX.25 bytes, as dispatched
    std::vector<std::optional<UtcInstant>> receptionInstants; // of each, as dispatched
    std::vector<std::string> unreadable;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, InputSummary>> summaries;
    int arrivalRefreshes = 0;
};

} // namespace tq3::test
