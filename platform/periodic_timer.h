#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

using TimerId = std::uint32_t;

// Calls tick every period on a thread of its own, one call at a time, on an
// absolute grid of the monotonic clock. Returns 0 when no timer could start.
TimerId StartPeriodicTimer(std::chrono::nanoseconds period, std::function<void()> tick);

// Cancels the timer and returns only when no tick runs or will run.
// Stopping 0 or an unknown id does nothing. Never call it from a tick.
void StopPeriodicTimer(TimerId id);

} // namespace platform
