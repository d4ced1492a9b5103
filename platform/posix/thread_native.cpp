#include "platform/thread_native.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::detail {

namespace {

// Nice offsets from the creating thread's value. Linux keeps a nice value per
// thread, so setpriority on the thread id moves that thread alone.
int NiceOffset(TThreadPriority priority) {
    switch (priority) {
    case TThreadPriority::tpIdle:
        return 19;
    case TThreadPriority::tpLowest:
        return 10;
    case TThreadPriority::tpLower:
        return 5;
    case TThreadPriority::tpNormal:
        return 0;
    case TThreadPriority::tpHigher:
        return -5;
    case TThreadPriority::tpHighest:
        return -10;
    case TThreadPriority::tpTimeCritical:
        return -20;
    }
    return 0;
}

} // namespace

int BasePriority() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

int CurrentThreadId() {
    return static_cast<int>(gettid());
}

void ApplyThreadPriority(int threadId, int base, TThreadPriority priority) {
    const int nice = std::clamp(base + NiceOffset(priority), -20, 19);
    // Refused without CAP_SYS_NICE when raising; the thread then keeps its
    // present value, which is all the caller asked for in that case.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice);
}

} // namespace platform::detail
