#include "platform/serial_device.h"

#include "platform/posix/custom_baud.h"
#include "platform/posix/line_termios.h"
#include "platform/posix/modem_watcher.h"
#include "platform/posix/unique_fd.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <mutex>
#include <new>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

using posix::UniqueFd;

namespace {

constexpr std::size_t defaultOutputQueue = 8192;

UniqueFd MakeEventFd() {
    UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    return fd;
}

void SignalEventFd(int fd) {
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

void ClearEventFd(int fd) {
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
}

// Blocks on one descriptor with no time limit; false when the wait failed.
bool WaitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, -1);
        if (ready > 0) {
            return (entry.revents & POLLIN) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Errors that mean the device is gone for good, as opposed to full.
bool IsHangUp(int error) {
    return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

struct LineCounters {
    int cts = 0, dsr = 0, rng = 0, dcd = 0;
    int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
};

std::optional<LineCounters> ReadCounters(int fd) {
    serial_icounter_struct raw{};
    if (ioctl(fd, TIOCGICOUNT, &raw) != 0) {
        return std::nullopt;
    }
    LineCounters counters;
    counters.cts = raw.cts;
    counters.dsr = raw.dsr;
    counters.rng = raw.rng;
    counters.dcd = raw.dcd;
    counters.frame = raw.frame;
    counters.overrun = raw.overrun;
    counters.parity = raw.parity;
    counters.brk = raw.brk;
    counters.bufOverrun = raw.buf_overrun;
    return counters;
}

int ReadModemLines(int fd) {
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0 ? lines : 0;
}

class PosixSerialDevice final : public SerialDevice {
public:
    explicit PosixSerialDevice(UniqueFd fd);
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    // Starts the helper threads; throws std::system_error when one cannot start.
    void Start();

    bool GetState(LineSettings& settings) override;
    bool SetState(const LineSettings& settings) override;
    bool SetupQueues(std::uint32_t inSize, std::uint32_t outSize) override;
    bool SetEventMask(std::uint32_t mask) override;
    bool Purge() override;
    bool ClearDtr() override;
    bool ClearRts() override;
    bool GetModemStatus(std::uint32_t& status) override;
    bool ClearErrors(std::uint32_t& errors, std::uint32_t& waiting) override;
    void ArmWait() override;
    WaitOutcome Wait(const StopSignal& stop, std::uint32_t& eventMask) override;
    bool Read(void* buffer, std::uint32_t count) override;
    void Write(const void* data, std::uint32_t count) override;
    [[nodiscard]] std::size_t PendingWriteBytes() const override;

private:
    std::uint32_t CollectEvents();
    std::uint32_t LineChanges();
    void StopWatchingDevice();
    bool ClearModemLine(int line);

    // Write side, all with writeLock_ held.
    [[nodiscard]] std::size_t Pending() const { return queue_.size() - sent_; }
    // Writes what the device takes now, without waiting; returns how much.
    std::size_t WriteNow(const std::uint8_t* data, std::size_t count);
    void Flush();
    void DropQueue();
    // The device has gone: nothing more is written, what waits is dropped.
    void HangUp();
    void RunWriter();

    const UniqueFd fd_;
    std::atomic<std::uint32_t> eventMask_{0};

    // Event wait: used by the one thread that calls ArmWait and Wait.
    UniqueFd epoll_;      // the device (edge-triggered) and lineEvents_
    UniqueFd lineEvents_; // signalled by the modem-line watcher
    bool deviceWatched_ = true;
    int waitLines_ = 0;                    // TIOCMGET at ArmWait
    std::optional<LineCounters> waitBase_; // counters at ArmWait, where the driver keeps them

    std::mutex errorLock_;
    std::optional<LineCounters> errorBase_; // guarded by errorLock_: counters at the last ClearErrors

    mutable std::mutex writeLock_;
    std::vector<std::uint8_t> queue_; // guarded by writeLock_: bytes from sent_ on wait for the device
    std::size_t sent_ = 0;            // guarded by writeLock_
    std::size_t outputLimit_ = defaultOutputQueue; // guarded by writeLock_
    bool writeHungUp_ = false;                     // guarded by writeLock_
    bool closing_ = false;                         // guarded by writeLock_
    UniqueFd writerWake_;                          // signalled when queue_ fills or closing_ is set
    std::thread writer_;

    std::unique_ptr<posix::ModemWatcher> watcher_; // only where the driver can wait for line changes
};

PosixSerialDevice::PosixSerialDevice(UniqueFd fd)
    : fd_(std::move(fd)), epoll_(epoll_create1(EPOLL_CLOEXEC)), lineEvents_(MakeEventFd()),
      writerWake_(MakeEventFd()) {
    if (!epoll_) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
    // Edge-triggered, so received bytes that nobody reads raise one event,
    // not an endless stream of them.
    epoll_event device{};
    device.events = EPOLLIN | EPOLLET;
    device.data.fd = fd_.Get();
    epoll_event lines{};
    lines.events = EPOLLIN;
    lines.data.fd = lineEvents_.Get();
    if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd_.Get(), &device) != 0 ||
        epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, lineEvents_.Get(), &lines) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    errorBase_ = ReadCounters(fd_.Get());
}

void PosixSerialDevice::Start() {
    writer_ = std::thread(&PosixSerialDevice::RunWriter, this);
    // Drivers that keep line counters are the ones that can wait for line
    // changes; a pty has neither, and then no watcher thread is needed.
    if (errorBase_) {
        const int events = lineEvents_.Get();
        watcher_ = std::make_unique<posix::ModemWatcher>(fd_.Get(), posix::WaitForModemChange,
                                                         [events] { SignalEventFd(events); });
    }
}

// Bytes still in the queue here are dropped. What the kernel already holds
// goes out as the line allows, within the port's own closing wait; a hung-up
// device holds nothing.
PosixSerialDevice::~PosixSerialDevice() {
    watcher_.reset();
    {
        std::lock_guard guard(writeLock_);
        closing_ = true;
    }
    SignalEventFd(writerWake_.Get());
    if (writer_.joinable()) {
        writer_.join();
    }
    // The exclusive mark lives on the tty, not on this descriptor: it would
    // outlast the close while anyone else still holds the device open.
    (void)ioctl(fd_.Get(), TIOCNXCL);
}

bool PosixSerialDevice::GetState(LineSettings& settings) {
    termios tio{};
    if (tcgetattr(fd_.Get(), &tio) != 0) {
        return false;
    }
    settings = posix::ReadLineSettings(tio);
    std::uint32_t baud = 0;
    if (posix::GetBaudRate(fd_.Get(), baud)) {
        settings.BaudRate = baud;
    } else {
        settings.BaudRate = posix::SpeedToBaud(cfgetospeed(&tio)).value_or(0);
    }
    return true;
}

bool PosixSerialDevice::SetState(const LineSettings& settings) {
    termios tio{};
    if (tcgetattr(fd_.Get(), &tio) != 0) {
        return false;
    }
    posix::ApplyLineSettings(settings, tio);
    const auto speed = posix::StandardSpeed(settings.BaudRate);
    if (speed) {
        cfsetispeed(&tio, *speed);
        cfsetospeed(&tio, *speed);
    }
    bool applied = tcsetattr(fd_.Get(), TCSANOW, &tio) == 0;
    if (!speed && settings.BaudRate != 0) {
        applied = posix::SetCustomBaudRate(fd_.Get(), settings.BaudRate) && applied;
    }
    return applied;
}

// The kernel's tty buffers have fixed sizes; only the bound on what Write
// keeps waiting can follow the request.
bool PosixSerialDevice::SetupQueues(std::uint32_t /*inSize*/, std::uint32_t outSize) {
    std::lock_guard guard(writeLock_);
    outputLimit_ = outSize;
    return true;
}

bool PosixSerialDevice::SetEventMask(std::uint32_t mask) {
    eventMask_.store(mask);
    return true;
}

// Drops a partly sent write too: purging aborts what is under way.
bool PosixSerialDevice::Purge() {
    const bool flushed = tcflush(fd_.Get(), TCIOFLUSH) == 0;
    std::lock_guard guard(writeLock_);
    DropQueue();
    return flushed;
}

// A pty has no modem lines and answers ENOTTY or EINVAL; that is normal.
bool PosixSerialDevice::ClearModemLine(int line) {
    return ioctl(fd_.Get(), TIOCMBIC, &line) == 0;
}

bool PosixSerialDevice::ClearDtr() {
    return ClearModemLine(TIOCM_DTR);
}

bool PosixSerialDevice::ClearRts() {
    return ClearModemLine(TIOCM_RTS);
}

bool PosixSerialDevice::GetModemStatus(std::uint32_t& status) {
    status = 0;
    int lines = 0;
    if (ioctl(fd_.Get(), TIOCMGET, &lines) != 0) {
        return false;
    }
    status |= (lines & TIOCM_CTS) != 0 ? MS_CTS_ON : 0;
    status |= (lines & TIOCM_DSR) != 0 ? MS_DSR_ON : 0;
    status |= (lines & TIOCM_RNG) != 0 ? MS_RING_ON : 0;
    status |= (lines & TIOCM_CD) != 0 ? MS_RLSD_ON : 0;
    return true;
}

bool PosixSerialDevice::ClearErrors(std::uint32_t& errors, std::uint32_t& waiting) {
    errors = 0;
    {
        std::lock_guard guard(errorLock_);
        const auto now = ReadCounters(fd_.Get());
        if (now && errorBase_) {
            errors |= now->bufOverrun != errorBase_->bufOverrun ? CE_RXOVER : 0;
            errors |= now->overrun != errorBase_->overrun ? CE_OVERRUN : 0;
            errors |= now->parity != errorBase_->parity ? CE_RXPARITY : 0;
            errors |= now->frame != errorBase_->frame ? CE_FRAME : 0;
            errors |= now->brk != errorBase_->brk ? CE_BREAK : 0;
        }
        if (now) {
            errorBase_ = now;
        }
    }
    int count = 0;
    if (ioctl(fd_.Get(), FIONREAD, &count) != 0 || count < 0) {
        // A gone device has no count; none is better than an undefined one.
        waiting = 0;
        return false;
    }
    waiting = static_cast<std::uint32_t>(count);
    return true;
}

void PosixSerialDevice::ArmWait() {
    waitLines_ = ReadModemLines(fd_.Get());
    waitBase_ = ReadCounters(fd_.Get());
}

WaitOutcome PosixSerialDevice::Wait(const StopSignal& stop, std::uint32_t& eventMask) {
    eventMask = 0;
    for (;;) {
        pollfd entries[2] = {{stop.NativeHandle(), POLLIN, 0}, {epoll_.Get(), POLLIN, 0}};
        const int ready = poll(entries, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Without the device wait, the stop signal can still end this.
            return WaitReadable(stop.NativeHandle()) ? WaitOutcome::Stopped : WaitOutcome::Failed;
        }
        // Tested first: when the stop signal and an event come together, the stop wins.
        if ((entries[0].revents & POLLIN) != 0) {
            return WaitOutcome::Stopped;
        }
        if (entries[0].revents != 0) {
            return WaitOutcome::Failed;
        }
        if ((entries[1].revents & POLLIN) == 0) {
            continue;
        }
        const std::uint32_t found = CollectEvents() & eventMask_.load();
        if (found != 0) {
            eventMask = found;
            return WaitOutcome::Event;
        }
    }
}

std::uint32_t PosixSerialDevice::CollectEvents() {
    epoll_event ready[2];
    const int count = epoll_wait(epoll_.Get(), ready, 2, 0);
    std::uint32_t events = 0;
    bool linesMoved = false;
    for (int i = 0; i < count; ++i) {
        if (ready[i].data.fd == fd_.Get()) {
            // A hung-up device reports HUP/ERR for ever: stop watching it, or
            // every later wait would return at once.
            if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                StopWatchingDevice();
            } else if ((ready[i].events & EPOLLIN) != 0) {
                events |= EV_RXCHAR;
                linesMoved = true; // line errors arrive with received bytes
            }
        } else if (ready[i].data.fd == lineEvents_.Get()) {
            ClearEventFd(lineEvents_.Get());
            linesMoved = true;
        }
    }
    if (linesMoved && deviceWatched_) {
        events |= LineChanges();
    }
    return events;
}

std::uint32_t PosixSerialDevice::LineChanges() {
    std::uint32_t events = 0;
    const auto now = ReadCounters(fd_.Get());
    if (!now || !waitBase_) {
        return 0;
    }
    const int lines = ReadModemLines(fd_.Get());
    const int flipped = lines ^ waitLines_;
    // A line that went on and off again shows only in its counter.
    events |= (now->cts != waitBase_->cts || (flipped & TIOCM_CTS) != 0) ? EV_CTS : 0;
    events |= (now->dsr != waitBase_->dsr || (flipped & TIOCM_DSR) != 0) ? EV_DSR : 0;
    events |= (now->dcd != waitBase_->dcd || (flipped & TIOCM_CD) != 0) ? EV_RLSD : 0;
    events |= (now->rng != waitBase_->rng || (flipped & TIOCM_RNG) != 0) ? EV_RING : 0;
    const bool lineError = now->frame != waitBase_->frame || now->overrun != waitBase_->overrun ||
                           now->parity != waitBase_->parity;
    events |= lineError ? EV_ERR : 0;
    return events;
}

void PosixSerialDevice::StopWatchingDevice() {
    if (deviceWatched_) {
        (void)epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd_.Get(), nullptr);
        deviceWatched_ = false;
    }
}

bool PosixSerialDevice::Read(void* buffer, std::uint32_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd_.Get(), bytes + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // The caller takes count bytes whatever happened; the missing part is zeros.
    std::fill(bytes + got, bytes + count, std::uint8_t{0});
    return got == count;
}

void PosixSerialDevice::Write(const void* data, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bool wakeWriter = false;
    {
        std::lock_guard guard(writeLock_);
        if (writeHungUp_ || closing_) {
            return;
        }
        std::size_t written = 0;
        if (Pending() == 0) {
            written = WriteNow(bytes, count);
            if (writeHungUp_ || written == count) {
                return;
            }
            // A write the device has begun is always finished, bound or not;
            // only writes not yet begun may be dropped.
            if (written == 0 && count > outputLimit_) {
                return;
            }
            wakeWriter = true;
        } else if (Pending() + count > outputLimit_) {
            return;
        }
        if (sent_ > 0 && sent_ >= queue_.size() / 2) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(sent_));
            sent_ = 0;
        }
        queue_.insert(queue_.end(), bytes + written, bytes + count);
    }
    if (wakeWriter) {
        SignalEventFd(writerWake_.Get());
    }
}

std::size_t PosixSerialDevice::PendingWriteBytes() const {
    std::lock_guard guard(writeLock_);
    return Pending();
}

void PosixSerialDevice::DropQueue() {
    queue_.clear();
    sent_ = 0;
}

void PosixSerialDevice::HangUp() {
    writeHungUp_ = true;
    DropQueue();
}

std::size_t PosixSerialDevice::WriteNow(const std::uint8_t* data, std::size_t count) {
    std::size_t written = 0;
    while (written < count) {
        const ssize_t n = write(fd_.Get(), data + written, count - written);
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

void PosixSerialDevice::Flush() {
    const std::size_t written = WriteNow(queue_.data() + sent_, Pending());
    if (writeHungUp_) {
        return; // the queue went with the device
    }
    sent_ += written;
    if (Pending() == 0) {
        DropQueue();
    }
}

// Finishes queued writes when the device can take more. It watches the
// device only while something waits, so an idle or hung-up device costs
// nothing.
void PosixSerialDevice::RunWriter() {
    for (;;) {
        bool waiting = false;
        {
            std::lock_guard guard(writeLock_);
            if (closing_) {
                return;
            }
            waiting = Pending() > 0 && !writeHungUp_;
        }
        pollfd entries[2] = {{writerWake_.Get(), POLLIN, 0}, {fd_.Get(), POLLOUT, 0}};
        const int ready = poll(entries, waiting ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Cannot watch the device any more: give up the queue, and keep
            // only the wait for the end.
            {
                std::lock_guard guard(writeLock_);
                HangUp();
            }
            (void)WaitReadable(writerWake_.Get());
            ClearEventFd(writerWake_.Get());
            continue;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            ClearEventFd(writerWake_.Get());
        }
        if (waiting && entries[1].revents != 0) {
            std::lock_guard guard(writeLock_);
            if ((entries[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                HangUp();
            } else {
                Flush();
            }
        }
    }
}

} // namespace

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

StopSignal::~StopSignal() {
    (void)close(fd_);
}

// The counter is never read down by waiters, so once set it stays readable
// for every wait: a manual-reset event.
void StopSignal::Set() {
    SignalEventFd(fd_);
}

void StopSignal::Reset() {
    ClearEventFd(fd_);
}

bool StopSignal::IsSet() const {
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

int StopSignal::NativeHandle() const {
    return fd_;
}

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& name) {
    // Non-blocking so that neither the open (carrier detect) nor any later
    // read or write can hold a thread; no controlling terminal, ever.
    UniqueFd fd(open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        SetLastError(errno);
        return nullptr;
    }
    if (!isatty(fd.Get())) {
        SetLastError(ENOTTY);
        return nullptr;
    }
    // flock binds every program that asks, root included; a lock held by
    // anyone is reported as the device being busy.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        SetLastError(error == EWOULDBLOCK ? EBUSY : error);
        return nullptr;
    }
    // TIOCEXCL also stops programs that take no lock, except root's.
    (void)ioctl(fd.Get(), TIOCEXCL);
    try {
        auto device = std::make_unique<PosixSerialDevice>(std::move(fd));
        device->Start();
        return device;
    } catch (const std::system_error& e) {
        SetLastError(e.code().value());
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
    }
    return nullptr;
}

} // namespace platform
