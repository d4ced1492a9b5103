#include "platform/thread_native.h"

#include "platform/win32/unique_handle.h"

#include <windows.h>

namespace platform::detail {

namespace {

// Windows priorities are levels within the process's class, not offsets.
int Level(TThreadPriority priority) {
    switch (priority) {
    case TThreadPriority::tpIdle:
        return THREAD_PRIORITY_IDLE;
    case TThreadPriority::tpLowest:
        return THREAD_PRIORITY_LOWEST;
    case TThreadPriority::tpLower:
        return THREAD_PRIORITY_BELOW_NORMAL;
    case TThreadPriority::tpNormal:
        return THREAD_PRIORITY_NORMAL;
    case TThreadPriority::tpHigher:
        return THREAD_PRIORITY_ABOVE_NORMAL;
    case TThreadPriority::tpHighest:
        return THREAD_PRIORITY_HIGHEST;
    case TThreadPriority::tpTimeCritical:
        return THREAD_PRIORITY_TIME_CRITICAL;
    }
    return THREAD_PRIORITY_NORMAL;
}

} // namespace

int BasePriority() {
    return 0;
}

int CurrentThreadId() {
    return static_cast<int>(::GetCurrentThreadId());
}

void ApplyThreadPriority(int threadId, int /*base*/, TThreadPriority priority) {
    const win32::UniqueHandle thread(
        ::OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(threadId)));
    if (thread) {
        (void)::SetThreadPriority(thread.Get(), Level(priority));
    }
}

} // namespace platform::detail
