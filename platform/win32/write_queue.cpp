#include "platform/win32/write_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

namespace platform::win32 {
namespace {

HANDLE MakeEvent() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
    }
    return event;
}

} // namespace

WriteQueue::WriteQueue(HANDLE device, std::size_t limit)
    : device_(device), abort_(MakeEvent()), done_(MakeEvent()), limit_(limit), thread_([this] { Run(); }) {}

WriteQueue::~WriteQueue() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        ending_ = true;
        DropLocked();
    }
    changed_.notify_all();
    thread_.join();
}

void WriteQueue::SetLimit(std::size_t limit) {
    std::lock_guard guard(lock_);
    limit_ = limit;
}

void WriteQueue::Write(const std::uint8_t* data, std::size_t count) {
    if (count == 0) {
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (hungUp_ || closed_) {
            return;
        }
        const std::size_t pending = queued_ + inFlight_;
        // One write larger than the bound still goes when nothing waits:
        // the bound is on what piles up, not on the size of a write.
        if (pending > 0 && pending + count > limit_) {
            return;
        }
        queue_.emplace_back(data, data + count);
        queued_ += count;
    }
    changed_.notify_all();
}

std::size_t WriteQueue::Pending() const {
    std::lock_guard guard(lock_);
    return queued_ + inFlight_;
}

void WriteQueue::DropLocked() {
    queue_.clear();
    queued_ = 0;
    if (inFlight_ > 0) {
        ::SetEvent(abort_.Get());
    }
}

void WriteQueue::Drop() {
    std::lock_guard guard(lock_);
    DropLocked();
}

bool WriteQueue::Close(unsigned long baud) {
    std::unique_lock lock(lock_);
    closed_ = true;
    queue_.clear();
    queued_ = 0;
    if (inFlight_ == 0) {
        return true;
    }
    // Ten bits a byte on an 8N1 line, twice over, and a little for the driver.
    // A write that gathered a backlog is waited for only as long as a short
    // one: it can be cut, but a close never takes seconds.
    constexpr std::uint64_t kLongestWait = 256;
    const std::uint64_t bytes = std::min<std::uint64_t>(inFlight_, kLongestWait);
    const auto onLine = std::chrono::microseconds(bytes * 10 * 1'000'000 / std::max(baud, 1UL));
    if (settled_.wait_for(lock, 2 * onLine + std::chrono::milliseconds(10),
                          [this] { return inFlight_ == 0; })) {
        return true;
    }
    ::SetEvent(abort_.Get());
    return false;
}

bool WriteQueue::HungUp() const {
    std::lock_guard guard(lock_);
    return hungUp_;
}

void WriteQueue::Run() {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (ending_) {
            return;
        }
        // Everything waiting goes in one request: each costs a trip through
        // the driver (under Wine, through its server), and a line that fell
        // behind catches up at its own speed rather than at one packet per
        // trip. Whole writes in order, so nothing is split or interleaved.
        std::vector<std::uint8_t> write = std::move(queue_.front());
        queue_.pop_front();
        for (const std::vector<std::uint8_t>& next : queue_) {
            write.insert(write.end(), next.begin(), next.end());
        }
        queue_.clear();
        queued_ = 0;
        inFlight_ = write.size();
        // Under the lock: a Drop from now on cancels this write.
        ::ResetEvent(abort_.Get());
        lock.unlock();

        OVERLAPPED io{};
        io.hEvent = done_.Get();
        ::ResetEvent(done_.Get());
        DWORD put = 0;
        bool gone = false;
        if (::WriteFile(device_, write.data(), static_cast<DWORD>(write.size()), nullptr, &io) == 0 &&
            ::GetLastError() != ERROR_IO_PENDING) {
            gone = true;
        } else {
            const HANDLE waits[2] = {done_.Get(), abort_.Get()};
            if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIoEx(device_, &io);
            }
            // The buffer and io must outlive the write, cancelled or not.
            if (::GetOverlappedResult(device_, &io, &put, TRUE) == 0) {
                // A purge or a cancel aborts; anything else means the device
                // has gone (a USB adapter pulled out answers this way).
                gone = ::GetLastError() != ERROR_OPERATION_ABORTED;
            }
        }

        lock.lock();
        inFlight_ = 0;
        if (gone) {
            hungUp_ = true;
            queue_.clear();
            queued_ = 0;
        }
        settled_.notify_all();
    }
}

} // namespace platform::win32
