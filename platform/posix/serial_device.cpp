#include "platform/serial_device.h"

#include "platform/posix/custom_baud.h"
#include "platform/posix/event_fd.h"
#include "platform/posix/line_termios.h"
#include "platform/posix/modem_watcher.h"
#include "platform/posix/tty_driver.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/write_queue.h"
#include "platform/system_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace posix {

namespace {

constexpr std::size_t kDefaultOutputQueue = 8192;

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice(UniqueFd fd, TtyDriver driver);
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;
    PosixSerialDevice(PosixSerialDevice&&) = delete;
    PosixSerialDevice& operator=(PosixSerialDevice&&) = delete;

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
    [[nodiscard]] bool HungUp() const override;
    void DiscardOutput() override;
    // How long the line takes to carry this many bytes at its settings.
    std::chrono::nanoseconds TimeOnLine(std::size_t bytes);

private:
    std::uint32_t CollectEvents();
    std::uint32_t LineChanges();
    void StopWatchingDevice();
    bool ClearModemLine(int line);

    const UniqueFd fd_;
    const TtyDriver driver_;
    std::atomic<std::uint32_t> eventMask_{0};
    std::atomic<bool> outputEnded_{false}; // set by the first DiscardOutput: the end is once

    // Event wait: used by the one thread that calls ArmWait and Wait.
    UniqueFd epoll_;      // the device (edge-triggered) and lineEvents_
    UniqueFd lineEvents_; // signalled by the modem-line watcher
    bool deviceWatched_ = true;

    std::mutex lineLock_;
    // Guarded by lineLock_: the lines and counters when changes were last
    // taken for a wait, so that a change while an event is being handled is
    // reported by the next wait.
    LineState lineBase_;

    std::mutex errorLock_;
    LineState errorBase_; // guarded by errorLock_: the counters at the last ClearErrors

    WriteQueue writes_;
    std::unique_ptr<ModemWatcher> watcher_; // only where the driver can wait for line changes
};

PosixSerialDevice::PosixSerialDevice(UniqueFd fd, TtyDriver driver)
    : fd_(std::move(fd)), driver_(std::move(driver)), epoll_(epoll_create1(EPOLL_CLOEXEC)),
      lineEvents_(MakeEventFd()), lineBase_(driver_.readLines(fd_.Get())), errorBase_(lineBase_),
      writes_(fd_.Get(), kDefaultOutputQueue) {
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
    // Drivers that keep line counters are the ones that can wait for line
    // changes; a pty has neither, and then no watcher thread is needed.
    if (lineBase_.counters) {
        const int events = lineEvents_.Get();
        watcher_ = std::make_unique<ModemWatcher>(fd_.Get(), driver_.waitForLineChange,
                                                  [events] { SignalEventFd(events); });
    }
}

PosixSerialDevice::~PosixSerialDevice() {
    watcher_.reset();
    DiscardOutput();
    // The exclusive mark lives on the tty, not on this descriptor: it would
    // outlast the close while anyone else still holds the device open.
    (void)ioctl(fd_.Get(), TIOCNXCL);
}

// Once closing, nothing still waiting matters to the board, but half a write
// would: the board takes the next bytes it hears for the rest of it. So the
// write the line has begun is let finish, for twice its time on the line and
// a little for the scheduler at most, so that a board that stopped reading
// still does not hold the close.
void PosixSerialDevice::DiscardOutput() {
    if (outputEnded_.exchange(true)) {
        return;
    }
    constexpr auto kLeeway = std::chrono::milliseconds(10);
    const auto finishBy =
        std::chrono::steady_clock::now() + 2 * TimeOnLine(writes_.LastWriteSize()) + kLeeway;
    writes_.Close(finishBy);
    driver_.abandonOutput(fd_.Get(), finishBy);
}

std::chrono::nanoseconds PosixSerialDevice::TimeOnLine(std::size_t bytes) {
    LineSettings line;
    if (!GetState(line) || line.BaudRate == 0) {
        return {};
    }
    const std::uint64_t bitsPerByte = 1U + line.ByteSize + (line.Parity == Parity::None ? 0U : 1U) +
                                      (line.StopBits == StopBits::One ? 1U : 2U);
    return std::chrono::nanoseconds(bytes * bitsPerByte * 1'000'000'000ULL / line.BaudRate);
}

bool PosixSerialDevice::GetState(LineSettings& settings) {
    termios tio{};
    if (tcgetattr(fd_.Get(), &tio) != 0) {
        return false;
    }
    settings = ReadLineSettings(tio);
    std::uint32_t baud = 0;
    if (GetBaudRate(fd_.Get(), baud)) {
        settings.BaudRate = baud;
    } else {
        settings.BaudRate = SpeedToBaud(cfgetospeed(&tio)).value_or(0);
    }
    return true;
}

bool PosixSerialDevice::SetState(const LineSettings& settings) {
    termios tio{};
    if (tcgetattr(fd_.Get(), &tio) != 0) {
        return false;
    }
    ApplyLineSettings(settings, tio);
    const auto speed = StandardSpeed(settings.BaudRate);
    if (speed) {
        cfsetispeed(&tio, *speed);
        cfsetospeed(&tio, *speed);
    }
    bool applied = tcsetattr(fd_.Get(), TCSANOW, &tio) == 0;
    if (!speed && settings.BaudRate != 0) {
        applied = SetCustomBaudRate(fd_.Get(), settings.BaudRate) && applied;
    }
    return applied;
}

// The kernel's tty buffers have fixed sizes; only the bound on what Write
// keeps waiting can follow the request.
bool PosixSerialDevice::SetupQueues(std::uint32_t /*inSize*/, std::uint32_t outSize) {
    writes_.SetLimit(outSize);
    return true;
}

bool PosixSerialDevice::SetEventMask(std::uint32_t mask) {
    eventMask_.store(mask);
    return true;
}

// Drops a partly sent write too: purging aborts what is under way.
bool PosixSerialDevice::Purge() {
    const bool flushed = tcflush(fd_.Get(), TCIOFLUSH) == 0;
    writes_.Drop();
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
    const std::optional<int> lines = driver_.readLines(fd_.Get()).lines;
    if (!lines) {
        return false;
    }
    status |= (*lines & TIOCM_CTS) != 0 ? MS_CTS_ON : 0;
    status |= (*lines & TIOCM_DSR) != 0 ? MS_DSR_ON : 0;
    status |= (*lines & TIOCM_RNG) != 0 ? MS_RING_ON : 0;
    status |= (*lines & TIOCM_CD) != 0 ? MS_RLSD_ON : 0;
    return true;
}

bool PosixSerialDevice::ClearErrors(std::uint32_t& errors, std::uint32_t& waiting) {
    {
        std::lock_guard guard(errorLock_);
        const LineState now = driver_.readLines(fd_.Get());
        errors = LineErrorsBetween(errorBase_, now);
        if (now.counters) {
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

// Changes are counted from the last wait that took them, not from here:
// whatever happens while an event is being handled belongs to the next wait.
void PosixSerialDevice::ArmWait() {}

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
    const LineState now = driver_.readLines(fd_.Get());
    if (!now.counters) {
        return 0;
    }
    std::lock_guard guard(lineLock_);
    const std::uint32_t events = LineEventsBetween(lineBase_, now);
    lineBase_ = now;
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
    writes_.Write(static_cast<const std::uint8_t*>(data), count);
}

std::size_t PosixSerialDevice::PendingWriteBytes() const {
    return writes_.Pending();
}

bool PosixSerialDevice::HungUp() const {
    return writes_.HungUp();
}

} // namespace

std::unique_ptr<SerialDevice> OpenSerialDeviceWith(const std::string& name, TtyDriver driver) {
    // Non-blocking so that neither the open (carrier detect) nor any later
    // read or write can hold a thread; no controlling terminal, ever.
    UniqueFd fd(open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        SetLastError(errno);
        return nullptr;
    }
    if (isatty(fd.Get()) == 0) {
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
        return std::make_unique<PosixSerialDevice>(std::move(fd), std::move(driver));
    } catch (const std::system_error& e) {
        SetLastError(e.code().value());
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
    }
    return nullptr;
}

} // namespace posix

StopSignal::StopSignal() : native_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (native_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

StopSignal::~StopSignal() {
    (void)close(native_);
}

// The counter is never read down by waiters, so once set it stays readable
// for every wait: a manual-reset event.
void StopSignal::Set() {
    posix::SignalEventFd(native_);
}

void StopSignal::Reset() {
    posix::ClearEventFd(native_);
}

bool StopSignal::IsSet() const {
    pollfd entry{native_, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

StopSignal::Native StopSignal::NativeHandle() const {
    return native_;
}

std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& name) {
    return posix::OpenSerialDeviceWith(name, posix::SystemTtyDriver());
}

} // namespace platform
