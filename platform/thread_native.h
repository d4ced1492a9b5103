#pragma once

#include "platform/thread.h"

namespace platform::detail {

// What TThread asks of the system about a thread's priority.

// The calling thread's priority base, from which TThread's priorities are
// offsets (the nice value on Linux).
int BasePriority();
// The calling thread's system id; never 0.
int CurrentThreadId();
// Moves the thread with that id to priority; a refusal leaves it as it is.
void ApplyThreadPriority(int threadId, int base, TThreadPriority priority);

} // namespace platform::detail
