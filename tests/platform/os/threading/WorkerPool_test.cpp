/*
 * Checks a pool of threads that takes work through Queue and reports on it through WaitIdle and
 * its counters. WaitIdle returns once the queued items have finished, which is when the tests read
 * their results. Items capture locals by reference, so a test has to wait, or destroy the pool,
 * before those locals go.
 */
#include "platform/os/threading/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

#include "platform/base/Log.h"

using Platform::WorkerPool;

TEST(WorkerPool, RunsEveryQueuedItemOnAWorkerThread) {
    WorkerPool pool(4);
    EXPECT_EQ(pool.ThreadCount(), 4u);
    // Atomic because up to four workers increment at once.
    std::atomic<int> done{0};
    std::atomic<int> onMainThread{0};
    const auto mainThread = std::this_thread::get_id();
    for (int i = 0; i < 200; ++i) {
        pool.Queue([&] {
            if (std::this_thread::get_id() == mainThread) ++onMainThread;
            ++done;
        });
    }
    pool.WaitIdle();
    EXPECT_EQ(done.load(), 200);
    EXPECT_EQ(onMainThread.load(), 0);
    EXPECT_EQ(pool.PendingCount(), 0u);
}

TEST(WorkerPool, PendingCountCoversWaitingAndRunningItems) {
    WorkerPool pool(1);
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.Queue([&started, released] {
        started.set_value();
        released.wait();
    });
    pool.Queue([] {});
    pool.Queue([] {});
    // The counts are exact only once the first item is known to run. It blocks the sole worker,
    // leaving one item busy and two waiting.
    started.get_future().wait();
    EXPECT_EQ(pool.PendingCount(), 3u);
    EXPECT_EQ(pool.BusyCount(), 1u);
    // WaitIdle could not return while the first item is still blocked.
    release.set_value();
    pool.WaitIdle();
    EXPECT_EQ(pool.PendingCount(), 0u);
    EXPECT_EQ(pool.BusyCount(), 0u);
}

TEST(WorkerPool, AnEscapingExceptionIsLoggedAndThePoolGoesOn) {
    // Declared before the pool, so it is destroyed after it.
    Platform::LogCapture log;
    WorkerPool pool(2);
    std::atomic<int> after{0};
    pool.Queue([] { throw std::runtime_error("broken archive"); });
    // Returning at all shows that an item that threw counts as finished.
    pool.WaitIdle();
    pool.Queue([&] { ++after; });
    pool.WaitIdle();
    EXPECT_EQ(after.load(), 1);
    EXPECT_TRUE(log.Contains(Platform::LogLevel::Error, "broken archive"));
}

TEST(WorkerPool, DestructionRunsItemsStillQueued) {
    std::atomic<int> done{0};
    {
        WorkerPool pool(1);
        for (int i = 0; i < 50; ++i) pool.Queue([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 50);
}

TEST(WorkerPool, TheSharedPoolIsOneInstanceWithWorkers) {
    WorkerPool& shared = WorkerPool::Shared();
    EXPECT_EQ(&shared, &WorkerPool::Shared());
    EXPECT_GE(shared.ThreadCount(), 2u);
    std::atomic<bool> ran{false};
    shared.Queue([&] { ran = true; });
    shared.WaitIdle();
    EXPECT_TRUE(ran.load());
}
