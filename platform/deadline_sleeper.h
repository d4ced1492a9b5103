#pragma once

#include <chrono>
#include <memory>

namespace platform::detail {

// How the periodic timer's thread sleeps to a point of the steady clock;
// each system has its own. Made on the thread that sleeps, which it prepares
// for waking on time (its name, its priority, the timer resolution); that
// thread alone uses it.
class DeadlineSleeper {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineSleeper();
    ~DeadlineSleeper();
    DeadlineSleeper(const DeadlineSleeper&) = delete;
    DeadlineSleeper& operator=(const DeadlineSleeper&) = delete;

    // Returns at when or after it, never before.
    void SleepUntil(Clock::time_point when);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::detail
