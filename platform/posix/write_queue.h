#pragma once

#include "platform/posix/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::posix {

// The asynchronous write of a serial device: bytes the device cannot take at
// once wait here, in order, and a thread of its own hands them over as soon
// as it can. Writes are never split or interleaved on the line; what waits is
// bounded, and only whole writes not yet begun are dropped.
class WriteQueue {
public:
    // Writes to deviceFd, which must outlive the queue. Throws
    // std::system_error when the thread or its wake-up cannot be made.
    WriteQueue(int deviceFd, std::size_t limit);
    ~WriteQueue(); // drops what waits; never waits for the device
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;
    WriteQueue(WriteQueue&&) = delete;
    WriteQueue& operator=(WriteQueue&&) = delete;

    void SetLimit(std::size_t limit);
    void Write(const std::uint8_t* data, std::size_t count);
    [[nodiscard]] std::size_t Pending() const;
    // Drops what waits, a partly sent write included.
    void Drop();
    // Takes no more writes, for good, and drops the writes not begun. The
    // rest of a write the device has begun is still handed over until the
    // device has taken it or the deadline passes, so the line does not carry
    // half a write when it can help it; the deadline bounds the wait for a
    // device that stopped reading.
    void Close(std::chrono::steady_clock::time_point deadline);
    // How long the last write was; a close waits for at most one.
    [[nodiscard]] std::size_t LastWriteSize() const;
    // True once a write found the device gone.
    [[nodiscard]] bool HungUp() const;

private:
    // All with lock_ held.
    [[nodiscard]] std::size_t PendingLocked() const { return queue_.size() - sent_; }
    // Writes what the device takes now, without waiting; returns how much.
    std::size_t WriteNow(const std::uint8_t* data, std::size_t count);
    void Flush();
    void DropLocked();
    // The device has gone: nothing more is written, what waits is dropped.
    void HangUp();

    void Run();

    const int fd_;
    mutable std::mutex lock_;
    std::vector<std::uint8_t> queue_; // guarded by lock_: bytes from sent_ on wait for the device
    std::size_t sent_ = 0;            // guarded by lock_
    // Where each write in queue_ ends; the first is the one under way.
    std::deque<std::size_t> ends_;    // guarded by lock_
    bool headBegun_ = false;          // guarded by lock_: the device took part of the first write
    std::size_t lastWrite_ = 0;       // guarded by lock_
    std::condition_variable emptied_; // with lock_: nothing waits any more
    std::size_t limit_;               // guarded by lock_
    bool hungUp_ = false;             // guarded by lock_
    bool closed_ = false;             // guarded by lock_: no more writes
    bool ending_ = false;             // guarded by lock_: the thread is to end
    UniqueFd wake_;                   // signalled when the queue fills or the thread is to end
    std::thread thread_;              // last: starts once everything above exists
};

} // namespace platform::posix
