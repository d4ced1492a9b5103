#include "platform/posix/write_queue.h"

#include "platform/posix/event_fd.h"

#include <cerrno>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// Errors that mean the device is gone for good, as opposed to full.
bool IsHangUp(int error) {
    return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

} // namespace

WriteQueue::WriteQueue(int deviceFd, std::size_t limit)
    : fd_(deviceFd), limit_(limit), wake_(MakeEventFd()), thread_(&WriteQueue::Run, this) {}

WriteQueue::~WriteQueue() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        ending_ = true;
        DropLocked();
    }
    SignalEventFd(wake_.Get());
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
    bool wakeWriter = false;
    {
        std::lock_guard guard(lock_);
        if (hungUp_ || closed_) {
            return;
        }
        lastWrite_ = count;
        std::size_t written = 0;
        if (PendingLocked() == 0) {
            written = WriteNow(data, count);
            if (hungUp_ || written == count) {
                return;
            }
            // A write the device has begun is always finished, bound or not;
            // only writes not yet begun may be dropped.
            if (written == 0 && count > limit_) {
                return;
            }
            wakeWriter = true;
        } else if (PendingLocked() + count > limit_) {
            return;
        }
        if (sent_ > 0 && sent_ >= queue_.size() / 2) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(sent_));
            for (std::size_t& end : ends_) {
                end -= sent_;
            }
            sent_ = 0;
        }
        queue_.insert(queue_.end(), data + written, data + count);
        ends_.push_back(queue_.size());
        headBegun_ = headBegun_ || written > 0;
    }
    if (wakeWriter) {
        SignalEventFd(wake_.Get());
    }
}

std::size_t WriteQueue::Pending() const {
    std::lock_guard guard(lock_);
    return PendingLocked();
}

void WriteQueue::Drop() {
    std::lock_guard guard(lock_);
    DropLocked();
}

void WriteQueue::Close(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    closed_ = true;
    if (!headBegun_ || ends_.empty()) {
        DropLocked();
        return;
    }
    queue_.resize(ends_.front());
    ends_.resize(1);
    emptied_.wait_until(guard, deadline, [this] { return PendingLocked() == 0 || hungUp_; });
    DropLocked();
}

std::size_t WriteQueue::LastWriteSize() const {
    std::lock_guard guard(lock_);
    return lastWrite_;
}

void WriteQueue::DropLocked() {
    queue_.clear();
    ends_.clear();
    sent_ = 0;
    headBegun_ = false;
    emptied_.notify_all();
}

bool WriteQueue::HungUp() const {
    std::lock_guard guard(lock_);
    return hungUp_;
}

void WriteQueue::HangUp() {
    hungUp_ = true;
    DropLocked();
}

std::size_t WriteQueue::WriteNow(const std::uint8_t* data, std::size_t count) {
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = write(fd_, data + written, count - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && IsHangUp(errno)) {
                HangUp();
            }
            break;
        }
    }
    return written;
}

void WriteQueue::Flush() {
    const std::size_t written = WriteNow(queue_.data() + sent_, PendingLocked());
    if (hungUp_) {
        return; // the queue went with the device
    }
    sent_ += written;
    if (written > 0) {
        std::optional<std::size_t> lastDone;
        while (!ends_.empty() && ends_.front() <= sent_) {
            lastDone = ends_.front();
            ends_.pop_front();
        }
        headBegun_ = !ends_.empty() && (!lastDone || sent_ > *lastDone);
    }
    if (PendingLocked() == 0) {
        DropLocked();
    }
}

// Watches the device only while something waits, so an idle or hung-up
// device costs nothing.
void WriteQueue::Run() {
    for (;;) {
        bool waiting = false;
        {
            std::lock_guard guard(lock_);
            if (ending_) {
                return;
            }
            waiting = PendingLocked() > 0 && !hungUp_;
        }
        pollfd entries[2] = {{wake_.Get(), POLLIN, 0}, {fd_, POLLOUT, 0}};
        const int ready = poll(entries, waiting ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Cannot watch the device any more: give up the queue, and keep
            // only the wait for the end.
            {
                std::lock_guard guard(lock_);
                HangUp();
            }
            (void)WaitReadable(wake_.Get());
            ClearEventFd(wake_.Get());
            continue;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            ClearEventFd(wake_.Get());
        }
        if (waiting && entries[1].revents != 0) {
            std::lock_guard guard(lock_);
            if ((entries[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                HangUp();
            } else {
                // Also once closed: what is left then is the rest of a
                // write the line has begun.
                Flush();
            }
        }
    }
}

} // namespace platform::posix
