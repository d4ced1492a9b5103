#pragma once

#include "platform/win32/unique_handle.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::win32 {

// The asynchronous write of a serial device opened for overlapped I/O: whole
// writes wait here in order, and a thread of its own hands what waits to the
// driver, one request at a time, so the caller never waits for the line and
// writes never interleave. What waits is bounded; only whole writes not yet begun
// are dropped.
class WriteQueue {
public:
    // Writes to device, which must outlive the queue. Throws
    // std::system_error when the thread or its events cannot be made.
    WriteQueue(HANDLE device, std::size_t limit);
    ~WriteQueue(); // drops what waits, cancels the write under way
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;
    WriteQueue(WriteQueue&&) = delete;
    WriteQueue& operator=(WriteQueue&&) = delete;

    void SetLimit(std::size_t limit);
    void Write(const std::uint8_t* data, std::size_t count);
    [[nodiscard]] std::size_t Pending() const;
    // Drops what waits, the write under way included.
    void Drop();
    // Drops what has not begun and takes no more writes, for good; the
    // write under way gets about twice its time on a line of `baud` to
    // finish, so the board is not left a cut packet, yet a board that
    // stopped reading never holds the close up. True when it finished.
    bool Close(unsigned long baud);
    // True once a write found the device gone.
    [[nodiscard]] bool HungUp() const;

private:
    void DropLocked(); // with lock_ held
    void Run();

    const HANDLE device_;
    const UniqueHandle abort_; // manual-reset: cancels the write under way
    const UniqueHandle done_;  // the overlapped write's event; the thread's alone
    mutable std::mutex lock_;
    std::condition_variable changed_;             // guarded by lock_: a write queued, or the end
    std::condition_variable settled_;             // guarded by lock_: the write under way has ended
    std::deque<std::vector<std::uint8_t>> queue_; // guarded by lock_: writes not begun
    std::size_t queued_ = 0;                      // guarded by lock_: their bytes
    std::size_t inFlight_ = 0;                    // guarded by lock_: the bytes of the write under way
    std::size_t limit_;                           // guarded by lock_
    bool hungUp_ = false;                         // guarded by lock_
    bool closed_ = false;                         // guarded by lock_: no more writes
    bool ending_ = false;                         // guarded by lock_: the thread is to end
    std::thread thread_;                          // last: starts once everything above exists
};

} // namespace platform::win32
