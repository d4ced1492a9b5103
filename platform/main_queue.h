#pragma once

#include <functional>

namespace platform {

// The queue of calls that must run on the main thread. Worker threads hand
// device events over through Synchronize; the clock posts progress refreshes.
// The application's event loop drains it (the window hooks Qt's loop to the
// wake handler), and so does TThread::WaitFor while the main thread waits.
class MainQueue {
public:
    static MainQueue& Instance();

    // Makes the calling thread the main thread. The first thread to call
    // Instance() is the main thread until this is called.
    void BindToCurrentThread();
    [[nodiscard]] bool IsMainThread() const;

    // Queues a call and returns at once, from any thread.
    void Post(std::function<void()> call);

    // Runs call on the main thread and blocks until it has returned; an
    // exception it raises is raised again here. On the main thread it runs
    // the call directly.
    void Synchronize(const std::function<void()>& call);

    // Runs every call queued so far, on the main thread. Returns how many ran.
    std::size_t Drain();

    // Blocks the main thread until done() is true, running queued calls
    // meanwhile. Whoever makes done() true must call Notify().
    void DrainUntil(const std::function<bool()>& done);
    void Notify();

    // Called (from any thread, without locks held) whenever a call is queued,
    // so an event loop can schedule a Drain().
    void SetWakeHandler(std::function<void()> wake);
};

} // namespace platform
