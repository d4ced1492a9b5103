#pragma once

#include <functional>

namespace platform {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The toolkit-style thread: created suspended, started by Resume, asked to end
// by Terminate. An exception escaping Execute ends the thread and is kept,
// not reported.
class TThread {
public:
    TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // A derived class must end the thread (Terminate and WaitFor) in its own
    // destructor, before its members go.
    virtual ~TThread();

    void Resume();
    void Terminate();
    [[nodiscard]] bool Terminated() const;
    // Mapped to the scheduler where permitted, silently ignored otherwise.
    void SetPriority(TThreadPriority priority);
    [[nodiscard]] TThreadPriority Priority() const;
    [[nodiscard]] bool Started() const;
    [[nodiscard]] bool Finished() const;

    // Waits for the end of a started thread; on the main thread it keeps
    // running queued Synchronize calls meanwhile. A thread never started is
    // started first, so that it ends without entering Execute if Terminated.
    void WaitFor();

protected:
    virtual void Execute() = 0;
    static void Synchronize(const std::function<void()>& call);
};

} // namespace platform
