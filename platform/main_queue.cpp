#include "platform/main_queue.h"

#include <exception>
#include <memory>
#include <utility>

namespace platform {

namespace {
// Touching the queue during static initialisation binds it to the thread
// that loads the program, before any worker could reach Instance() first.
[[maybe_unused]] const bool boundAtLoad = (MainQueue::Instance(), true);
} // namespace

MainQueue& MainQueue::Instance() {
    static MainQueue queue;
    return queue;
}

MainQueue::MainQueue() : mainThread_(std::this_thread::get_id()) {}

void MainQueue::BindToCurrentThread() {
    mainThread_.store(std::this_thread::get_id());
}

bool MainQueue::IsMainThread() const {
    return mainThread_.load() == std::this_thread::get_id();
}

void MainQueue::Post(std::function<void()> call) {
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(call));
        wake = wake_;
    }
    changed_.notify_all();
    if (wake && *wake) {
        (*wake)();
    }
}

void MainQueue::Synchronize(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    // The exception is moved across, so the thread that raises it again
    // holds its only reference and no other thread frees it.
    struct Handoff {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;        // guarded by lock
        std::exception_ptr error; // guarded by lock
    };
    auto handoff = std::make_shared<Handoff>();
    // call is captured by reference: this thread stays blocked until it has run.
    Post([&call, handoff] {
        std::exception_ptr error;
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard guard(handoff->lock);
        handoff->error = std::move(error);
        handoff->done = true;
        handoff->finished.notify_one();
    });
    std::exception_ptr error;
    {
        std::unique_lock guard(handoff->lock);
        handoff->finished.wait(guard, [&] { return handoff->done; });
        error = std::move(handoff->error);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

bool MainQueue::RunOne() {
    std::function<void()> call;
    {
        std::lock_guard guard(lock_);
        if (queue_.empty()) {
            return false;
        }
        call = std::move(queue_.front());
        queue_.pop_front();
    }
    if (call) {
        call();
    }
    return true;
}

std::size_t MainQueue::Drain() {
    std::size_t queued = 0;
    {
        std::lock_guard guard(lock_);
        queued = queue_.size();
    }
    std::size_t ran = 0;
    while (ran < queued && RunOne()) {
        ++ran;
    }
    return ran;
}

void MainQueue::DrainUntil(const std::function<bool()>& done) {
    const bool onMain = IsMainThread();
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard guard(lock_);
            seen = notifyCount_;
        }
        if (onMain) {
            Drain();
        }
        if (done()) {
            return;
        }
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return notifyCount_ != seen || (onMain && !queue_.empty()); });
    }
}

void MainQueue::Notify() {
    {
        std::lock_guard guard(lock_);
        ++notifyCount_;
    }
    changed_.notify_all();
}

void MainQueue::SetWakeHandler(std::function<void()> wake) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(wake));
    std::lock_guard guard(lock_);
    wake_ = std::move(shared);
}

std::size_t MainQueue::Pending() const {
    std::lock_guard guard(lock_);
    return queue_.size();
}

void MainQueuePoster::Post(std::function<void()> call) const {
    MainQueue::Instance().Post([alive = std::weak_ptr<const bool>(alive_), call = std::move(call)] {
        if (alive.lock()) {
            call();
        }
    });
}

} // namespace platform
