#include "platform/main_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

using platform::MainQueue;

class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue.BindToCurrentThread();
        queue.SetWakeHandler({});
        queue.Drain();
    }
    void TearDown() override {
        queue.SetWakeHandler({});
        while (queue.Drain() > 0) {
        }
    }

    // Drains until ready, with a generous deadline so a fault fails instead of hanging.
    template <typename T> bool DrainUntilReady(std::future<T>& f) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            queue.Drain();
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        return true;
    }

    MainQueue& queue = MainQueue::Instance();
};

TEST_F(MainQueueTest, SynchronizeFromAWorkerRunsOnTheMainThreadAndBlocksUntilDone) {
    const auto mainId = std::this_thread::get_id();
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    auto worker = std::async(std::launch::async, [&] {
        EXPECT_FALSE(queue.IsMainThread());
        queue.Synchronize([&] {
            EXPECT_FALSE(returned.load());
            ranOn = std::this_thread::get_id();
        });
        returned = true;
        return ranOn;
    });
    ASSERT_TRUE(DrainUntilReady(worker));
    EXPECT_EQ(worker.get(), mainId);
    EXPECT_TRUE(returned.load());
}

TEST_F(MainQueueTest, AnExceptionRaisedBySynchronizeIsRaisedAgainInTheCaller) {
    auto worker = std::async(std::launch::async, [&] {
        try {
            queue.Synchronize([] { throw std::runtime_error("callback failed"); });
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    });
    ASSERT_TRUE(DrainUntilReady(worker));
    EXPECT_EQ(worker.get(), "callback failed");
}

TEST_F(MainQueueTest, SynchronizeOnTheMainThreadRunsTheCallDirectly) {
    bool ran = false;
    queue.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(queue.Pending(), 0u);
}

TEST_F(MainQueueTest, WakeHandlerRunsAfterQueuingWithNoLockHeld) {
    std::size_t pendingSeenByWake = 0;
    int wakes = 0;
    // Pending() takes the queue's lock: a wake called under it would deadlock.
    queue.SetWakeHandler([&] {
        pendingSeenByWake = queue.Pending();
        ++wakes;
    });
    int ran = 0;
    std::thread poster([&] { queue.Post([&] { ++ran; }); });
    poster.join();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(pendingSeenByWake, 1u);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(queue.Drain(), 1u);
    EXPECT_EQ(ran, 1);
}

TEST_F(MainQueueTest, DrainRunsOnlyCallsQueuedBeforeItStartedInOrder) {
    std::string order;
    queue.Post([&] {
        order += 'a';
        queue.Post([&] { order += 'c'; });
    });
    queue.Post([&] { order += 'b'; });
    EXPECT_EQ(queue.Drain(), 2u);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(queue.Drain(), 1u);
    EXPECT_EQ(order, "abc");
}

TEST_F(MainQueueTest, AnExceptionFromAPostedCallLeavesDrainAndKeepsTheRestQueued) {
    bool secondRan = false;
    queue.Post([] { throw std::runtime_error("posted"); });
    queue.Post([&] { secondRan = true; });
    EXPECT_THROW(queue.Drain(), std::runtime_error);
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(queue.Drain(), 1u);
    EXPECT_TRUE(secondRan);
}

TEST_F(MainQueueTest, DrainUntilRunsSynchronizeCallsUntilDoneIsNotified) {
    constexpr int kCalls = 100;
    int ranOnMain = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kCalls; ++i) {
            queue.Synchronize([&] { ranOnMain += queue.IsMainThread() ? 1 : 0; });
        }
        done = true;
        queue.Notify();
    });
    queue.DrainUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(ranOnMain, kCalls);
}

TEST_F(MainQueueTest, DrainUntilOffTheMainThreadWaitsWithoutRunningCalls) {
    bool ran = false;
    queue.Post([&] { ran = true; });
    std::atomic<bool> done{false};
    std::thread waiter([&] { queue.DrainUntil([&] { return done.load(); }); });
    done = true;
    queue.Notify();
    waiter.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.Drain(), 1u);
}

TEST_F(MainQueueTest, APosterRunsItsCallsWhileItLivesAndDropsThemOnceItIsGone) {
    int ranWhileAlive = 0;
    int ranAfterGone = 0;
    {
        platform::MainQueuePoster poster;
        std::thread worker([&] {
            poster.Post([&] { ++ranWhileAlive; });
            poster.Post([&] { ++ranAfterGone; });
        });
        worker.join();
        ASSERT_EQ(queue.Pending(), 2u);
        EXPECT_EQ(queue.Drain(), 2u);
        EXPECT_EQ(ranWhileAlive, 1);
        EXPECT_EQ(ranAfterGone, 1);
        // Still queued when the poster goes.
        poster.Post([&] { ++ranAfterGone; });
    }
    EXPECT_EQ(queue.Drain(), 1u);
    EXPECT_EQ(ranAfterGone, 1);
}

} // namespace
