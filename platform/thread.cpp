#include "platform/thread.h"

#include "platform/main_queue.h"
#include "platform/thread_native.h"

#include <system_error>

namespace platform {

TThread::TThread() : baseNice_(detail::BasePriority()) {
    // Binds the main-thread queue before any worker could reach it first.
    MainQueue::Instance();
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
    detail::ApplyThreadPriority(nativeId_, baseNice_, priority_);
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
        nativeId_ = detail::CurrentThreadId();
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
