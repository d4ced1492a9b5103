#include "platform/periodic_timer.h"

#include "platform/deadline_sleeper.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

using Clock = detail::DeadlineSleeper::Clock;

// A wake-up that follows a pass of the kernel's memory-sampling daemon
// (DAMON's kdamond, a few milliseconds every half second or so) first pays to
// get back into this process's address space: 0.4 to 1 ms, more the more
// memory the process maps, before any of its code runs. Sleeping to a point
// this far before the deadline lets that cost land on the early wake-up; the
// second sleep, to the deadline itself, then returns promptly. Half the
// period at most, so a short period still spends most of it asleep.
std::chrono::nanoseconds WakeLead(const TimerOptions& options, std::chrono::nanoseconds period) {
    return std::clamp(options.wakeLead, std::chrono::nanoseconds::zero(), period / 2);
}

struct Timer {
    Timer(const TimerOptions& options, std::chrono::nanoseconds period, std::function<void()> tick)
        : period(period), lead(WakeLead(options, period)), busyWaitLead(options.busyWaitLead),
          tick(std::move(tick)) {}

    const std::chrono::nanoseconds period;
    const std::chrono::nanoseconds lead;
    const bool busyWaitLead;
    const std::function<void()> tick;
    std::atomic<bool> stopping{false}; // set by Stop, read by the timer thread
    // Set by Start before the id is handed out, used by the one Stop that
    // takes the timer out of the registry.
    std::thread thread;
};

class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    Registry(Registry&&) = delete;
    Registry& operator=(Registry&&) = delete;

    // Timers still running when the program ends are stopped, so no thread
    // outlives the objects its tick uses.
    ~Registry() {
        std::unordered_map<TimerId, std::shared_ptr<Timer>> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(timers_);
        }
        for (auto& [id, timer] : left) {
            Finish(*timer);
        }
    }

    std::mutex& Mutex() { return mutex_; }

    // Caller holds Mutex().
    TimerId Add(std::shared_ptr<Timer> timer) {
        do {
            ++nextId_;
        } while (nextId_ == 0 || timers_.count(nextId_) != 0);
        timers_.emplace(nextId_, std::move(timer));
        return nextId_;
    }

    // Caller holds Mutex().
    std::shared_ptr<Timer> Take(TimerId id) {
        const auto found = timers_.find(id);
        if (found == timers_.end()) {
            return nullptr;
        }
        std::shared_ptr<Timer> timer = std::move(found->second);
        timers_.erase(found);
        return timer;
    }

    static void Finish(Timer& timer) {
        timer.stopping.store(true);
        if (timer.thread.get_id() == std::this_thread::get_id()) {
            // Stopped from its own tick: the thread ends once the tick returns.
            timer.thread.detach();
            return;
        }
        timer.thread.join();
    }

private:
    std::mutex mutex_;
    std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_; // guarded by mutex_
    TimerId nextId_ = 0;                                         // guarded by mutex_
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Returns at the deadline or just after it, never before.
void WaitForDeadline(detail::DeadlineSleeper& sleeper, const Timer& timer, Clock::time_point deadline) {
    if (timer.lead > std::chrono::nanoseconds::zero()) {
        sleeper.SleepUntil(deadline - timer.lead);
        if (timer.busyWaitLead) {
            while (Clock::now() < deadline) {
            }
            return;
        }
    }
    sleeper.SleepUntil(deadline);
}

// The thread keeps its own reference to the timer, so a timer stopped from
// its own tick outlives that tick.
void Run(const std::shared_ptr<Timer>& timer, Clock::time_point origin) {
    detail::DeadlineSleeper sleeper;

    // Deadlines are absolute points of one grid, so the tempo never drifts.
    std::int64_t deadline = 1;
    while (!timer->stopping.load()) {
        WaitForDeadline(sleeper, *timer, origin + deadline * timer->period);
        if (timer->stopping.load()) {
            break;
        }
        timer->tick();
        // Deadlines that have passed meanwhile are skipped, not made up with
        // a burst of ticks: at most one tick per deadline, on the same grid.
        const std::int64_t passed = (Clock::now() - origin) / timer->period;
        deadline = std::max(deadline + 1, passed + 1);
    }
}

} // namespace

TimerId StartPeriodicTimer(std::chrono::nanoseconds period, std::function<void()> tick) {
    return StartPeriodicTimerWith(TimerOptions{}, period, std::move(tick));
}

TimerId StartPeriodicTimerWith(const TimerOptions& options, std::chrono::nanoseconds period,
                               std::function<void()> tick) {
    if (period <= std::chrono::nanoseconds::zero() || !tick) {
        return 0;
    }
    auto timer = std::make_shared<Timer>(options, period, std::move(tick));
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.Mutex());
    TimerId id = 0;
    try {
        id = registry.Add(timer);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    try {
        timer->thread = std::thread(Run, timer, Clock::now());
    } catch (const std::system_error&) {
        registry.Take(id);
        return 0;
    }
    return id;
}

void StopPeriodicTimer(TimerId id) {
    if (id == 0) {
        return;
    }
    std::shared_ptr<Timer> timer;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.Mutex());
        timer = registry.Take(id);
    }
    if (timer) {
        Registry::Finish(*timer);
    }
}

} // namespace platform
