#pragma once
// The one retry policy of the station: waits that start short and double up to a longest one,
// and a server's own wish (Retry-After) honoured between a floor and a ceiling, so an answer of
// "0" or a date in the past never makes a loop spin.

#include <algorithm>
#include <chrono>
#include <optional>

namespace tq3 {

struct BackoffPolicy {
    std::chrono::milliseconds first{1000};   // the first wait after a failure
    std::chrono::milliseconds longest{30'000}; // doubling stops here
    std::chrono::milliseconds floor{1000};   // no wait is shorter, whatever a server asks
    std::chrono::milliseconds longestAsked{std::chrono::hours(1)}; // an asked wait beyond this
                                                                   // is taken as this
};

class Backoff {
public:
    explicit Backoff(BackoffPolicy policy = {}) : m_policy(policy) {}

    // The wait before the next try: first, then doubled each time up to longest; never under
    // the floor.
    std::chrono::milliseconds next() {
        m_wait = m_wait.count() == 0 ? m_policy.first : std::min(m_wait * 2, m_policy.longest);
        m_wait = std::max(m_wait, m_policy.floor);
        return m_wait;
    }
    // The wait a server asked for (none: next()), kept between the floor and longestAsked.
    std::chrono::milliseconds next(std::optional<std::chrono::milliseconds> asked) {
        if (!asked) return next();
        return std::clamp(*asked, m_policy.floor, std::max(m_policy.floor, m_policy.longestAsked));
    }
    // A success: the next failure waits first again.
    void reset() { m_wait = std::chrono::milliseconds{0}; }
    // The last wait next() gave; 0 after reset.
    std::chrono::milliseconds current() const { return m_wait; }
    const BackoffPolicy& policy() const { return m_policy; }

private:
    BackoffPolicy m_policy;
    std::chrono::milliseconds m_wait{0};
};

// The wait a Retry-After of seconds asks for; none for a negative count (none asked).
inline std::optional<std::chrono::milliseconds> askedWait(long seconds) {
    if (seconds < 0) return std::nullopt;
    return std::chrono::seconds(std::min<long>(seconds, 10L * 24 * 3600));
}

} // namespace tq3
