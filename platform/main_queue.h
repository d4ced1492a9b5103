#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// The queue of calls that must run on the main thread. Worker threads hand
// device events over through Synchronize; the clock posts progress refreshes.
// The application's event loop drains it (the window hooks Qt's loop to the
// wake handler), and so does TThread::WaitFor while the main thread waits.
class MainQueue {
public:
    static MainQueue& Instance();

    ~MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    MainQueue(MainQueue&&) = delete;
    MainQueue& operator=(MainQueue&&) = delete;

    // Makes the calling thread the main thread. The thread that loads the
    // program (the one that runs static initialisation) is the main thread
    // until this is called.
    void BindToCurrentThread();
    [[nodiscard]] bool IsMainThread() const;

    // Queues a call and returns at once, from any thread.
    void Post(std::function<void()> call);

    // Runs call on the main thread and blocks until it has returned; an
    // exception it raises is raised again here. On the main thread it runs
    // the call directly.
    void Synchronize(const std::function<void()>& call);

    // Runs every call queued so far, on the main thread. Returns how many ran.
    // A call queued while it runs waits for the next Drain. An exception from
    // a posted call leaves Drain; the calls behind it stay queued.
    std::size_t Drain();

    // Blocks the main thread until done() is true, running queued calls
    // meanwhile. Whoever makes done() true must call Notify(). Off the main
    // thread it only waits.
    void DrainUntil(const std::function<bool()>& done);
    void Notify();

    // Called (from any thread, without locks held) whenever a call is queued,
    // so an event loop can schedule a Drain().
    void SetWakeHandler(std::function<void()> wake);

    // Number of calls waiting; for tests.
    [[nodiscard]] std::size_t Pending() const;

private:
    MainQueue();
    bool RunOne();

    std::atomic<std::thread::id> mainThread_;

    mutable std::mutex lock_;
    std::condition_variable changed_;                   // guarded by lock_: queue_ grew or notifyCount_ moved
    std::deque<std::function<void()>> queue_;           // guarded by lock_
    std::uint64_t notifyCount_ = 0;                     // guarded by lock_
    std::shared_ptr<const std::function<void()>> wake_; // guarded by lock_; called outside it
};

// Posts to the main queue on behalf of one object that lives on the main
// thread: a call still queued when the object goes is dropped, not run on a
// dead object. The object stops every thread that posts before it destroys
// this.
class MainQueuePoster {
public:
    MainQueuePoster() = default;
    ~MainQueuePoster() = default;
    MainQueuePoster(const MainQueuePoster&) = delete;
    MainQueuePoster& operator=(const MainQueuePoster&) = delete;
    MainQueuePoster(MainQueuePoster&&) = delete;
    MainQueuePoster& operator=(MainQueuePoster&&) = delete;

    // From any thread.
    void Post(std::function<void()> call) const;

private:
    // Written only at construction; checked only on the main thread.
    const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace platform
