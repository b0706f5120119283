// The one worker: a thread of its own that takes what its owner hands over, in order, wakes for
// items, stop or a deadline, and lets the owner wait for room, for everything to be done, or
// for it to settle.
#include <atomic>
#include <future>
#include <mutex>
#include <numeric>

#include <gtest/gtest.h>

#include "pacing/worker.h"

using namespace tq3;
using namespace std::chrono_literals;

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kBound = 30s; // how long a wait that must end may take on a busy machine

// The items the worker took, in the order it took them, for the test's thread.
struct Taken {
    std::mutex mutex;
    std::vector<int> items;
    void add(const std::vector<int>& batch) {
        const std::lock_guard lock(mutex);
        items.insert(items.end(), batch.begin(), batch.end());
    }
    std::vector<int> all() {
        const std::lock_guard lock(mutex);
        return items;
    }
};

// A worker's usual life: take all that waits, handle it, say it is done, end on stop.
void takeUntilStopped(Worker<int>& worker, Taken& taken) {
    for (;;) {
        worker.waitForItems();
        std::vector<int> batch;
        const std::size_t count = worker.takeAll(batch);
        taken.add(batch);
        worker.done(count);
        if (worker.stopping() && worker.waiting() == 0) return;
    }
}

std::vector<int> upTo(int count, int from = 0) {
    std::vector<int> items(static_cast<std::size_t>(count));
    std::iota(items.begin(), items.end(), from);
    return items;
}
} // namespace

TEST(Worker, takesItemsInTheOrderTheyWereHandedOverOneByOneOrInBatches) {
    Worker<int> worker;
    Taken taken;
    worker.start([&] { takeUntilStopped(worker, taken); });
    int next = 0;
    for (int round = 0; round < 200; ++round) {
        if (round % 2 == 0) {
            ASSERT_EQ(worker.offer(next++), Worker<int>::Offered::taken);
        } else {
            std::vector<int> batch = upTo(round % 7 + 1, next);
            next += static_cast<int>(batch.size());
            ASSERT_TRUE(worker.handOver(batch));
            EXPECT_TRUE(batch.empty());
        }
    }
    worker.stop(); // what was handed over before the stop is taken all the same
    EXPECT_EQ(taken.all(), upTo(next));
    EXPECT_EQ(worker.offer(next), Worker<int>::Offered::stopping);
    std::vector<int> late{1, 2};
    EXPECT_FALSE(worker.handOver(late));
    EXPECT_EQ(late.size(), 2u); // refused, not lost
}

TEST(Worker, stopWakesAWorkerWhereverItWaits) {
    struct Case {
        const char* name;
        std::function<bool(Worker<int>&)> wait; // the worker's wait; what it returned
        bool returned;
    };
    const auto far = [] { return Clock::now() + 1h; };
    const Case cases[] = {
        {"for items", [](Worker<int>& w) { return w.waitForItems(); }, false},
        {"for items until a deadline", [&](Worker<int>& w) { return w.waitForItems(far()); },
         false},
        {"a pause", [&](Worker<int>& w) { return w.pauseUntil(far()); }, false},
        {"settled", [&](Worker<int>& w) { return w.settleAndWait(far()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Worker<int> worker;
        std::promise<bool> returned;
        std::atomic<bool> waiting = false;
        worker.start([&] {
            waiting = true;
            returned.set_value(c.wait(worker));
        });
        auto result = returned.get_future();
        const auto started = Clock::now();
        while (!waiting && Clock::now() - started < kBound)
            std::this_thread::yield();
        auto stopped = std::async(std::launch::async, [&] { worker.stop(); });
        ASSERT_EQ(stopped.wait_for(kBound), std::future_status::ready);
        ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(result.get(), c.returned);
    }
}

TEST(Worker, aDeadlineWakesAWorkerWithoutItemsAndAPauseLetsItemsWait) {
    Worker<int> worker;
    std::promise<bool> first;
    std::promise<void> offered;
    std::promise<std::pair<bool, std::size_t>> second;
    worker.start([&] {
        first.set_value(worker.waitForItems(Clock::now() + 20ms)); // nothing comes
        offered.get_future().wait();
        const bool paused = worker.pauseUntil(Clock::now() + 20ms); // runs to its deadline
        second.set_value({paused, worker.waiting()});
    });
    auto items = first.get_future();
    ASSERT_EQ(items.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(items.get());
    ASSERT_EQ(worker.offer(7), Worker<int>::Offered::taken);
    offered.set_value();
    auto paused = second.get_future();
    ASSERT_EQ(paused.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(paused.get(), std::make_pair(true, std::size_t{1}));
}

TEST(Worker, aBoundedQueueRefusesAnOfferAndMakesAHandOverWaitForRoom) {
    Worker<int> worker(2); // no thread: this test takes the items itself
    EXPECT_EQ(worker.offer(0), Worker<int>::Offered::taken);
    EXPECT_EQ(worker.offer(1), Worker<int>::Offered::taken);
    EXPECT_EQ(worker.offer(2), Worker<int>::Offered::full);
    EXPECT_EQ(worker.waiting(), 2u);

    std::atomic<bool> handing = false;
    auto handed = std::async(std::launch::async, [&] {
        std::vector<int> more{2};
        handing = true;
        return worker.handOver(more);
    });
    const auto started = Clock::now();
    while (!handing && Clock::now() - started < kBound)
        std::this_thread::yield();
    // The hand-over cannot have added its item: the queue is full until it is taken.
    std::vector<int> first;
    EXPECT_EQ(worker.takeAll(first), 2u);
    EXPECT_EQ(first, (std::vector<int>{0, 1}));
    ASSERT_EQ(handed.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(handed.get());
    std::vector<int> second;
    worker.takeAll(second);
    EXPECT_EQ(second, std::vector<int>{2});

    // A batch larger than the bound goes into an empty queue whole, never waiting forever.
    std::vector<int> large = upTo(5, 10);
    EXPECT_TRUE(worker.handOver(large));
    EXPECT_EQ(worker.waiting(), 5u);
}

TEST(Worker, drainWaitsUntilEverythingHandedOverIsDone) {
    Worker<int> worker;
    std::atomic<int> handled = 0;
    worker.start([&] {
        for (;;) {
            worker.waitForItems();
            std::vector<int> batch;
            const std::size_t count = worker.takeAll(batch);
            for (std::size_t i = 0; i < count; ++i) {
                std::this_thread::yield(); // some work per item
                ++handled;
            }
            worker.done(count);
            if (worker.stopping() && worker.waiting() == 0) return;
        }
    });
    for (int arrival = 0; arrival < 10; ++arrival) {
        std::vector<int> batch = upTo(500);
        ASSERT_TRUE(worker.handOver(batch));
        worker.drain();
        EXPECT_EQ(handled.load(), (arrival + 1) * 500);
    }
    worker.stop();

    // A worker that ended leaves nobody waiting for what it never took.
    Worker<int> ended;
    ended.start([] {});
    ASSERT_EQ(ended.offer(1), Worker<int>::Offered::taken);
    auto drained = std::async(std::launch::async, [&] { ended.drain(); });
    EXPECT_EQ(drained.wait_for(kBound), std::future_status::ready);
}

TEST(Worker, theOwnerWaitsUntilTheWorkerSettledAfterTakingWhatWasHandedOver) {
    Worker<int> worker;
    Taken taken;
    worker.start([&] {
        while (!worker.stopping()) {
            if (!worker.settleAndWait(Clock::now() + 1h)) continue;
            std::vector<int> batch;
            worker.takeAll(batch);
            taken.add(batch);
        }
    });
    ASSERT_TRUE(worker.waitUntilSettled(kBound));
    for (int item = 0; item < 50; ++item) {
        ASSERT_EQ(worker.offer(item), Worker<int>::Offered::taken);
        // Handed over, the item unsettles the worker until it has taken it.
        ASSERT_TRUE(worker.waitUntilSettled(kBound));
        EXPECT_EQ(taken.all(), upTo(item + 1));
    }
    worker.stop();
    EXPECT_TRUE(worker.waitUntilSettled(0ms)); // a stopped worker is waited for no more
}
