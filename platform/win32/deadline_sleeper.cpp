#include "platform/deadline_sleeper.h"

#include "platform/win32/unique_handle.h"

#include <windows.h>

// Needs windows.h before it.
#include <timeapi.h>

namespace platform::detail {
namespace {

// Older headers lack it; Windows 10 1803 and later know it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

// Relative due times are counted in 100 ns units, negative.
constexpr auto kTimerUnit = std::chrono::nanoseconds(100);

} // namespace

struct DeadlineSleeper::State {
    win32::UniqueHandle timer;
    // Where the system refuses a high-resolution timer, the whole system's
    // timer interrupt is raised to 1 ms instead, for as long as this lives:
    // otherwise a plain timer wakes on the 15.6 ms tick, a whole frame late.
    bool raisedResolution = false;
};

DeadlineSleeper::DeadlineSleeper() : state_(std::make_unique<State>()) {
    // Below real-time class, so the rest of the system stays responsive, but
    // ahead of every normal thread of the process's class.
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    state_->timer.Reset(
        ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
    if (!state_->timer) {
        state_->raisedResolution = ::timeBeginPeriod(1) == TIMERR_NOERROR;
        state_->timer.Reset(::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS));
    }
}

DeadlineSleeper::~DeadlineSleeper() {
    if (state_->raisedResolution) {
        ::timeEndPeriod(1);
    }
}

// A waitable timer's absolute times follow the wall clock, which can be set
// or adjusted; relative times from the steady clock cannot jump. A wake-up
// a little before the deadline on the steady clock (the two clocks round
// differently) only sleeps again for the rest.
void DeadlineSleeper::SleepUntil(Clock::time_point when) {
    for (;;) {
        const auto left = when - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        const auto units = (std::chrono::duration_cast<std::chrono::nanoseconds>(left) + kTimerUnit -
                            std::chrono::nanoseconds(1)) /
                           kTimerUnit;
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(units);
        if (state_->timer && ::SetWaitableTimer(state_->timer.Get(), &due, 0, nullptr, nullptr, FALSE) != 0) {
            ::WaitForSingleObject(state_->timer.Get(), INFINITE);
        } else {
            ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
    }
}

} // namespace platform::detail
