#include "mission_history/pass_reader.h"

#include <chrono>
#include <memory>

#include "archive/archive.h"

namespace tq3 {

PassReader::PassReader(std::string location, std::int64_t gapMs,
                       std::function<void(PassReading)> onRead)
    : m_location(std::move(location)), m_gapMs(gapMs), m_onRead(std::move(onRead)),
      m_thread([this](std::stop_token stop) { run(std::move(stop)); }) {}

PassReader::~PassReader() {
    m_thread.request_stop(); // wakes the wait below and ends a pass search at its next frame
    m_thread.join();
}

std::uint64_t PassReader::request() {
    std::uint64_t generation;
    {
        const std::lock_guard lock(m_mutex);
        generation = ++m_generation;
    }
    m_requested.notify_one();
    return generation;
}

void PassReader::run(std::stop_token stop) {
    std::unique_ptr<ArchiveReader> archive;
    std::uint64_t answered = 0;
    for (;;) {
        PassReading reading;
        {
            std::unique_lock lock(m_mutex);
            if (!m_requested.wait(lock, stop, [&] { return m_generation > answered; })) return;
            reading.generation = answered = m_generation;
        }
        if (stop.stop_requested()) return; // the wait gives way to a request over a stop
        const auto start = std::chrono::steady_clock::now();
        // Opened here, not by the caller: a PostgreSQL connect may take seconds.
        if (!archive) archive = openArchive(m_location, reading.error, ArchiveUse::read);
        if (archive) {
            reading.mark = archive->changeMark();
            if (!findPasses(*archive, kNoInstant, INT64_MAX, m_gapMs, {}, reading.passes,
                            reading.error, stop) ||
                !loadThresholdSteps(*archive, reading.thresholds, reading.error, stop)) {
                reading.passes.clear();
                reading.thresholds = {};
                // A server that went away is connected to again at the next request.
                if (isPostgresLocation(m_location)) archive.reset();
            }
        }
        if (stop.stop_requested()) return;
        reading.costMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
        m_onRead(std::move(reading));
    }
}

} // namespace tq3
