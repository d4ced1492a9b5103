#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The toolkit-style thread: created suspended (no system thread exists until
// Resume), started by Resume, asked to end by Terminate. An exception escaping
// Execute ends the thread and is kept, not reported.
class TThread {
public:
    TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // A derived class must end the thread (Terminate and WaitFor) in its own
    // destructor, before its members go. This one only joins, as a last resort.
    virtual ~TThread();

    // Starts the thread; does nothing once started. Throws std::system_error
    // when the system thread cannot be created.
    void Resume();
    void Terminate();
    [[nodiscard]] bool Terminated() const;
    // Mapped to the thread's nice value where permitted, silently ignored
    // otherwise. Set before Resume, it applies from the thread's start.
    void SetPriority(TThreadPriority priority);
    [[nodiscard]] TThreadPriority Priority() const;
    [[nodiscard]] bool Started() const;
    [[nodiscard]] bool Finished() const;
    // The exception that ended Execute, once Finished(); empty otherwise.
    [[nodiscard]] std::exception_ptr FatalException() const;

    // Waits for the end of a started thread; on the main thread it keeps
    // running queued Synchronize calls meanwhile. A thread never started is
    // started first, so that it ends without entering Execute if Terminated.
    // Throws std::system_error (resource_deadlock_would_occur) on the thread
    // itself.
    void WaitFor();

protected:
    virtual void Execute() = 0;
    static void Synchronize(const std::function<void()>& call);

private:
    void Run();
    void ApplyPriority(); // with priorityLock_ held

    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::exception_ptr fatal_; // written by the thread before finished_ is set, read after

    mutable std::mutex priorityLock_;
    TThreadPriority priority_ = TThreadPriority::tpNormal; // guarded by priorityLock_
    int nativeId_ = 0; // guarded by priorityLock_: the running thread's id, 0 outside Run
    int baseNice_ = 0; // the creating thread's nice value; set once in the constructor

    std::mutex startLock_;
    std::thread thread_; // guarded by startLock_
};

} // namespace platform
