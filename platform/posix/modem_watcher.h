#pragma once

#include "platform/posix/unique_fd.h"

#include <atomic>
#include <functional>
#include <thread>

namespace platform::posix {

// A thread that sits in a blocking per-device call (TIOCMIWAIT) and reports
// each return. Ending it must not wait for the device: see the destructor.
class ModemWatcher {
public:
    // Blocks until a change; 0 when one was seen, -1 with errno otherwise.
    using WaitOnce = std::function<int(int fd)>;

    // Works on a duplicate of deviceFd. Throws std::system_error when the
    // duplicate or the thread cannot be made.
    ModemWatcher(int deviceFd, WaitOnce waitOnce, std::function<void()> changed);
    ~ModemWatcher();
    ModemWatcher(const ModemWatcher&) = delete;
    ModemWatcher& operator=(const ModemWatcher&) = delete;

private:
    void Run();

    UniqueFd watchFd_; // the number stays fixed; only the file behind it is swapped at the end
    UniqueFd spare_;   // a file on which the wait fails at once
    WaitOnce waitOnce_;
    std::function<void()> changed_;
    std::atomic<bool> closing_{false};
    std::thread thread_; // last: starts once everything above exists
};

// The blocking wait on the modem input lines of a real serial device.
int WaitForModemChange(int fd);

} // namespace platform::posix
