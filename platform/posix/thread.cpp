#include "platform/thread.h"

#include "platform/main_queue.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace platform {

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

TThread::TThread() {
    // Binds the main-thread queue before any worker could reach it first.
    MainQueue::Instance();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    baseNice_ = errno == 0 ? nice : 0;
}

TThread::~TThread() {
    std::thread::id id;
    {
        std::lock_guard guard(startLock_);
        if (!thread_.joinable()) {
            return;
        }
        id = thread_.get_id();
        if (id == std::this_thread::get_id()) {
            thread_.detach();
            return;
        }
    }
    Terminate();
    try {
        WaitFor();
    } catch (...) {
        // A destructor reports nothing; the join below still happens.
    }
    std::lock_guard guard(startLock_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TThread::Resume() {
    std::lock_guard guard(startLock_);
    if (started_.load()) {
        return;
    }
    thread_ = std::thread(&TThread::Run, this);
    started_.store(true);
}

void TThread::Terminate() {
    terminated_.store(true);
}

bool TThread::Terminated() const {
    return terminated_.load();
}

void TThread::SetPriority(TThreadPriority priority) {
    std::lock_guard guard(priorityLock_);
    priority_ = priority;
    ApplyPriority();
}

TThreadPriority TThread::Priority() const {
    std::lock_guard guard(priorityLock_);
    return priority_;
}

void TThread::ApplyPriority() {
    if (nativeId_ == 0) {
        return;
    }
    const int nice = std::clamp(baseNice_ + NiceOffset(priority_), -20, 19);
    // Refused without CAP_SYS_NICE when raising; the thread then keeps its
    // present value, which is all the caller asked for in that case.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(nativeId_), nice);
}

bool TThread::Started() const {
    return started_.load();
}

bool TThread::Finished() const {
    return finished_.load();
}

std::exception_ptr TThread::FatalException() const {
    return finished_.load() ? fatal_ : nullptr;
}

void TThread::Run() {
    {
        std::lock_guard guard(priorityLock_);
        nativeId_ = static_cast<int>(gettid());
        ApplyPriority();
    }
    if (!terminated_.load()) {
        try {
            Execute();
        } catch (...) {
            fatal_ = std::current_exception();
        }
    }
    {
        std::lock_guard guard(priorityLock_);
        nativeId_ = 0;
    }
    finished_.store(true);
    MainQueue::Instance().Notify();
}

void TThread::WaitFor() {
    if (!started_.load()) {
        Resume();
    }
    {
        std::lock_guard guard(startLock_);
        if (thread_.get_id() == std::this_thread::get_id()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        }
    }
    MainQueue& queue = MainQueue::Instance();
    if (queue.IsMainThread()) {
        queue.DrainUntil([this] { return finished_.load(); });
    }
    std::lock_guard guard(startLock_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TThread::Synchronize(const std::function<void()>& call) {
    MainQueue::Instance().Synchronize(call);
}

} // namespace platform
