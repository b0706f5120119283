// The one retry policy: doubling waits, and a server's asked wait between floor and ceiling.
#include <gtest/gtest.h>

#include "pacing/backoff.h"

using namespace tq3;
using namespace std::chrono_literals;

TEST(Backoff, waitsDoubleUpToTheLongestAndStartAgainAfterASuccess) {
    Backoff retry({500ms, 3000ms, 500ms, 60s});
    for (const auto expected : {500ms, 1000ms, 2000ms, 3000ms, 3000ms})
        EXPECT_EQ(retry.next(), expected);
    retry.reset();
    EXPECT_EQ(retry.current(), 0ms);
    EXPECT_EQ(retry.next(), 500ms);
}

TEST(Backoff, anAskedWaitIsHonouredButNeverBelowTheFloorNorBeyondTheCeiling) {
    struct Case {
        long retryAfterSeconds; // as a server's Retry-After gave it; -1 none
        std::chrono::milliseconds wait;
    };
    for (const Case c : {Case{0, 1000ms}, Case{1, 1000ms}, Case{7, 7000ms}, Case{3600, 60000ms},
                         Case{99'999'999'999, 60000ms}, Case{-1, 2000ms}}) {
        Backoff retry({2000ms, 8000ms, 1000ms, 60s});
        EXPECT_EQ(retry.next(askedWait(c.retryAfterSeconds)), c.wait) << c.retryAfterSeconds;
    }
    // An asked wait leaves the doubling where it was.
    Backoff retry({2000ms, 8000ms, 1000ms, 60s});
    retry.next();
    retry.next(askedWait(0));
    EXPECT_EQ(retry.next(), 4000ms);
}

TEST(Backoff, aFirstWaitBelowTheFloorIsRaisedToIt) {
    Backoff retry({0ms, 0ms, 250ms, 1s});
    EXPECT_EQ(retry.next(), 250ms);
    EXPECT_EQ(retry.next(), 250ms);
}
