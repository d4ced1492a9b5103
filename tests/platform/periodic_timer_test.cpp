#include "platform/periodic_timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::StartPeriodicTimer;
using platform::StopPeriodicTimer;
using platform::TimerId;
using Clock = std::chrono::steady_clock;

constexpr auto kPeriod = 20ms;

// Waits until done() holds, for at most a generous limit.
template <typename Done> bool WaitFor(Done done, std::chrono::seconds limit = 20s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Lets a few periods of another timer go by, so a tick that should not come
// has had its chance.
void LetPeriodsPass(int periods) {
    std::atomic<int> ticks{0};
    const TimerId id = StartPeriodicTimer(kPeriod, [&] { ++ticks; });
    ASSERT_NE(id, 0U);
    EXPECT_TRUE(WaitFor([&] { return ticks.load() >= periods; }));
    StopPeriodicTimer(id);
}

struct RejectCase {
    const char* name;
    std::chrono::nanoseconds period;
    bool withTick;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class PeriodicTimerRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(PeriodicTimerRejects, WhatCannotTick) {
    const RejectCase& c = GetParam();
    std::function<void()> tick;
    if (c.withTick) {
        tick = [] {};
    }
    EXPECT_EQ(StartPeriodicTimer(c.period, tick), 0U);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeriodicTimerRejects,
                         ::testing::Values(RejectCase{"zero_period", 0ns, true},
                                           RejectCase{"negative_period", -20ms, true},
                                           RejectCase{"no_tick", kPeriod, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeriodicTimer, EachTimerTicksOnAThreadOfItsOwnUntilStopped) {
    struct Seen {
        std::mutex mutex;
        std::set<std::thread::id> threads; // guarded by mutex
        std::atomic<int> ticks{0};
    };
    Seen first;
    Seen second;
    const auto tickOf = [](Seen& seen) {
        return [&seen] {
            {
                std::lock_guard lock(seen.mutex);
                seen.threads.insert(std::this_thread::get_id());
            }
            ++seen.ticks;
        };
    };
    const TimerId a = StartPeriodicTimer(kPeriod, tickOf(first));
    const TimerId b = StartPeriodicTimer(kPeriod, tickOf(second));
    ASSERT_NE(a, 0U);
    ASSERT_NE(b, 0U);
    EXPECT_NE(a, b);
    EXPECT_TRUE(WaitFor([&] { return first.ticks.load() >= 3 && second.ticks.load() >= 3; }));
    StopPeriodicTimer(a);
    StopPeriodicTimer(b);

    std::lock_guard lockFirst(first.mutex);
    std::lock_guard lockSecond(second.mutex);
    ASSERT_EQ(first.threads.size(), 1U);
    ASSERT_EQ(second.threads.size(), 1U);
    EXPECT_NE(*first.threads.begin(), *second.threads.begin());
    EXPECT_EQ(first.threads.count(std::this_thread::get_id()), 0U);
}

TEST(PeriodicTimer, StopReturnsOnlyAfterTheRunningTickHasFinished) {
    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;              // guarded by mutex
    bool blocked = false;       // guarded by mutex
    bool stopCalled = false;    // guarded by mutex
    bool stopReturned = false;  // guarded by mutex
    bool returnedEarly = false; // guarded by mutex
    int ticksAfterStop = 0;     // guarded by mutex

    const TimerId id = StartPeriodicTimer(kPeriod, [&] {
        std::unique_lock lock(mutex);
        if (stopReturned) {
            ++ticksAfterStop;
            return;
        }
        if (++ticks != 3) {
            return;
        }
        blocked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return stopCalled; });
        // A Stop that does not wait for this tick gets every chance to
        // return while it still runs.
        changed.wait_for(lock, 200ms, [&] { return stopReturned; });
        returnedEarly = stopReturned;
    });
    ASSERT_NE(id, 0U);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return blocked; }));
    }
    std::thread stopper([&] {
        {
            std::lock_guard lock(mutex);
            stopCalled = true;
        }
        changed.notify_all();
        StopPeriodicTimer(id);
        {
            std::lock_guard lock(mutex);
            stopReturned = true;
        }
        changed.notify_all();
    });
    stopper.join();
    LetPeriodsPass(5);

    std::lock_guard lock(mutex);
    EXPECT_FALSE(returnedEarly);
    EXPECT_EQ(ticksAfterStop, 0);
}

// Each tick starts at or after its deadline, and after a late tick the next
// deadline lies beyond the moment it ended; so however late a tick runs, at
// most one more starts within one period of its end, and ticks never overlap.
TEST(PeriodicTimer, SlowTickIsNotMadeUpWithABurst) {
    std::mutex mutex;
    std::vector<Clock::time_point> starts; // guarded by mutex
    Clock::time_point slowEnded;           // guarded by mutex
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};

    const TimerId id = StartPeriodicTimer(kPeriod, [&] {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            starts.push_back(Clock::now());
            index = starts.size();
        }
        if (index == 3) {
            std::this_thread::sleep_for(5 * kPeriod);
            std::lock_guard lock(mutex);
            slowEnded = Clock::now();
        }
        --running;
    });
    ASSERT_NE(id, 0U);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return starts.size() >= 8;
    }));
    StopPeriodicTimer(id);

    std::lock_guard lock(mutex);
    const auto soonAfter = std::count_if(starts.begin(), starts.end(), [&](Clock::time_point start) {
        return start >= slowEnded && start <= slowEnded + kPeriod;
    });
    EXPECT_LE(soonAfter, 1);
    EXPECT_EQ(mostAtOnce.load(), 1);
}

struct GridCase {
    const char* name;
    platform::TimerOptions options;
    std::chrono::nanoseconds period;
};

void PrintTo(const GridCase& c, std::ostream* os) {
    *os << c.name;
}

class PeriodicTimerGrid : public ::testing::TestWithParam<GridCase> {};

// However the thread waits for a deadline (waking early first, spinning
// through the lead, a lead longer than half the period), tick k never starts
// before k periods have passed since the timer was started.
TEST_P(PeriodicTimerGrid, NoTickStartsBeforeItsDeadline) {
    const GridCase& c = GetParam();
    constexpr std::size_t kTicks = 12;
    std::mutex mutex;
    std::vector<Clock::time_point> starts; // guarded by mutex
    const auto before = Clock::now();
    const TimerId id = platform::StartPeriodicTimerWith(c.options, c.period, [&] {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        starts.push_back(now);
    });
    ASSERT_NE(id, 0U);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return starts.size() >= kTicks;
    }));
    StopPeriodicTimer(id);

    std::lock_guard lock(mutex);
    ASSERT_GE(starts.size(), kTicks);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // Late ticks skip deadlines, so tick k is due k + 1 periods in at the earliest.
        EXPECT_GE(starts[k], before + static_cast<long>(k + 1) * c.period) << "tick " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeriodicTimerGrid,
                         ::testing::ValuesIn(std::vector<GridCase>{
                             {"default_lead", {}, kPeriod},
                             {"no_lead", {0ns, false}, kPeriod},
                             {"busy_wait_through_the_lead", {platform::DefaultWakeLead, true}, kPeriod},
                             {"lead_capped_at_half_a_short_period", {platform::DefaultWakeLead, false}, 1ms},
                             {"lead_longer_than_the_period", {50ms, true}, 2ms},
                         }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PeriodicTimer, StoppingZeroOrAnUnknownIdLeavesRunningTimersAlone) {
    std::atomic<int> ticks{0};
    const TimerId id = StartPeriodicTimer(kPeriod, [&] { ++ticks; });
    ASSERT_NE(id, 0U);
    StopPeriodicTimer(0);
    StopPeriodicTimer(std::numeric_limits<TimerId>::max());
    const int before = ticks.load();
    EXPECT_TRUE(WaitFor([&] { return ticks.load() >= before + 3; }));
    StopPeriodicTimer(id);
    StopPeriodicTimer(id);
}

} // namespace
