#include "platform/deadline_sleeper.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace platform::detail {
namespace {

// libstdc++'s steady_clock reads CLOCK_MONOTONIC, the clock the thread
// sleeps on.
static_assert(DeadlineSleeper::Clock::is_steady);

// Above every ordinary thread, below the kernel's interrupt threads (50), so
// the serial driver's interrupt work still comes first.
constexpr int kRealtimePriority = 10;

timespec ToTimespec(DeadlineSleeper::Clock::time_point at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec result{};
    result.tv_sec = static_cast<time_t>(seconds.count());
    result.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
    return result;
}

} // namespace

struct DeadlineSleeper::State {};

DeadlineSleeper::DeadlineSleeper() {
    ::pthread_setname_np(::pthread_self(), "periodic-timer");
    // The default slack of 50 us would be added to every wake-up.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Refused without the privilege; the clock then runs at normal priority.
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
}

DeadlineSleeper::~DeadlineSleeper() = default;

void DeadlineSleeper::SleepUntil(Clock::time_point when) {
    const timespec at = ToTimespec(when);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace platform::detail
