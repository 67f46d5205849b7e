#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/testing/child_process.h"

namespace {

// Jobs one after another are run by the one worker that stays: none starts a thread of its own.
TEST(WorkerPool, AWorkerThatStaysTakesTheNextJob) {
    platform::WorkerPool pool(4);
    for (int i = 0; i < 20; ++i) {
        std::promise<void> ran;
        ASSERT_TRUE(pool.TryPost([&] { ran.set_value(); }));
        ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The worker is waiting again before the next job comes.
        ASSERT_TRUE(platform::testing::WaitReal([&] { return pool.Idle() == 1; }));
    }
    EXPECT_EQ(pool.Workers(), 1u);
}

// A job that waits keeps no other waiting: another worker starts, up to the limit.
TEST(WorkerPool, ABusyWorkerKeepsNoJobWaitingUpToTheLimit) {
    // What the jobs use outlives the pool, whose end waits for its workers: a worker may still be
    // on its way out of a wait or a set_value when the test has seen what it waited for.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    std::atomic<bool> third{false};
    std::promise<void> ran;
    platform::WorkerPool pool(2);
    auto blocked = [&] {
        ++started;
        released.wait();
    };
    ASSERT_TRUE(pool.TryPost(blocked));
    ASSERT_TRUE(pool.TryPost(blocked));
    EXPECT_TRUE(platform::testing::WaitReal([&] { return started == 2; }));
    // Both busy, and no more may start: refused, and not run.
    EXPECT_FALSE(pool.TryPost([&] { third = true; }));
    release.set_value();
    // Free again: taken.
    EXPECT_TRUE(
        platform::testing::WaitReal([&] { return pool.TryPost([&] { ran.set_value(); }); }));
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(third);
    EXPECT_EQ(pool.Workers(), 2u);
}

// The jobs taken are run before the pool goes.
TEST(WorkerPool, TheJobsTakenRunBeforeThePoolGoes) {
    std::atomic<int> ran{0};
    {
        platform::WorkerPool pool(3);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.TryPost([&] { ++ran; }));
    }
    EXPECT_EQ(ran, 3);
}

}  // namespace
