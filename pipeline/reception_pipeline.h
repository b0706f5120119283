#pragma once
// The one place a decoded reception fans out from: to the consumers a front end registers
// (tq3-cli's CSV lines, the archive feed, the uploader, a batch for a fetched page ...), in the
// order registered.
// The window and tq3-cli only choose the consumers; the readers and the live link hand every
// reception here, and nothing climbs back up to a front end on the way.

#include <functional>
#include <vector>

#include "decoding/reception.h"

namespace tq3 {

class ReceptionPipeline {
public:
    using Consumer = std::function<void(const Reception&)>;
    using ArrivalEnd = std::function<void()>;

    // Adds a consumer of every reception; arrivalEnd, when given, runs after each live
    // arrival (or the end of any run of receptions): a consumer that batches writes then.
    void add(Consumer take, ArrivalEnd arrivalEnd = {}) {
        m_consumers.push_back({std::move(take), std::move(arrivalEnd)});
    }
    // Hands reception to every consumer.
    void take(const Reception& reception) const {
        for (const auto& consumer : m_consumers)
            consumer.take(reception);
    }
    // A run of receptions has ended (a live arrival): consumers write what they gathered.
    void arrivalEnded() const {
        for (const auto& consumer : m_consumers)
            if (consumer.arrivalEnd) consumer.arrivalEnd();
    }
    bool empty() const { return m_consumers.empty(); }

private:
    struct Registered {
        Consumer take;
        ArrivalEnd arrivalEnd;
    };
    std::vector<Registered> m_consumers;
};

} // namespace tq3
