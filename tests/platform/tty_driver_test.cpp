#include "platform/posix/tty_driver.h"
#include "platform/serial_device.h"
#include "platform/system_error.h"
#include "tests/support/pty.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::SerialDevice;
using platform::StopSignal;
using platform::WaitOutcome;
using platform::posix::LineCounters;
using platform::posix::LineState;

constexpr std::uint32_t kAllEvents = 0x1B9;

// A driver with modem lines and line counters that the test moves by hand,
// standing in for a real serial port on a pty.
class FakeDriver {
public:
    FakeDriver() : changed_(eventfd(0, EFD_CLOEXEC)) { state_.counters = LineCounters{}; }
    ~FakeDriver() { close(changed_); }
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    platform::posix::TtyDriver Calls() {
        return {[this](int) { return State(); }, [this](int) { return WaitForChange(); },
                [this](int fd, std::chrono::steady_clock::time_point) { Abandon(fd); }};
    }

    void Change(const std::function<void(int& lines, LineCounters& counters)>& change) {
        {
            std::lock_guard guard(lock_);
            change(*state_.lines, *state_.counters);
        }
        Signal();
    }

    // Ends the line-change waits for good, as a device going away would. The
    // device is destroyed only after this: the fake's wait, unlike the real
    // one, cannot be ended from outside.
    void Release() {
        {
            std::lock_guard guard(lock_);
            released_ = true;
        }
        Signal();
    }

    struct Abandoned {
        bool deviceStillOpen;
    };
    std::vector<Abandoned> AbandonCalls() {
        std::lock_guard guard(lock_);
        return abandoned_;
    }

private:
    LineState State() {
        std::lock_guard guard(lock_);
        return state_;
    }

    int WaitForChange() {
        pollfd entry{changed_, POLLIN, 0};
        if (poll(&entry, 1, -1) < 0) {
            return -1;
        }
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(changed_, &count, sizeof count);
        std::lock_guard guard(lock_);
        if (released_) {
            errno = EIO;
            return -1;
        }
        return 0;
    }

    void Abandon(int fd) {
        std::lock_guard guard(lock_);
        abandoned_.push_back({fcntl(fd, F_GETFD) != -1 && isatty(fd) == 1});
    }

    void Signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(changed_, &one, sizeof one);
    }

    const int changed_;
    std::mutex lock_;
    LineState state_{0, {}};           // guarded by lock_
    bool released_ = false;            // guarded by lock_
    std::vector<Abandoned> abandoned_; // guarded by lock_
};

// One event wait; a wait that never ends is cut short by its stop signal, so
// a lost event fails the test instead of hanging it.
WaitOutcome WaitOnce(SerialDevice& device, std::uint32_t& events) {
    StopSignal stop;
    std::promise<void> done;
    std::thread watchdog([&stop, finished = done.get_future()] {
        if (finished.wait_for(10s) == std::future_status::timeout) {
            stop.Set();
        }
    });
    device.ArmWait();
    const WaitOutcome outcome = device.Wait(stop, events);
    done.set_value();
    watchdog.join();
    return outcome;
}

class TtyDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = platform::posix::OpenSerialDeviceWith(pty.SlaveName(), driver.Calls());
        ASSERT_NE(device, nullptr) << platform::SysErrorMessage(platform::GetLastError());
        device->SetEventMask(kAllEvents);
    }
    void TearDown() override {
        driver.Release();
        device.reset();
    }

    testsupport::Pty pty;
    FakeDriver driver;
    std::unique_ptr<SerialDevice> device;
};

TEST_F(TtyDriverTest, ChangesWhileAnEventIsHandledAreReportedByTheNextWaitOnlyOnce) {
    driver.Change([](int& lines, LineCounters& counters) {
        lines |= TIOCM_CTS;
        ++counters.cts;
    });
    std::uint32_t events = 0;
    ASSERT_EQ(WaitOnce(*device, events), WaitOutcome::Event);
    EXPECT_EQ(events, platform::EV_CTS);

    // The event is being handled: no wait is armed while these happen. CTS
    // goes off and on again, so only its counter shows it.
    driver.Change([](int& lines, LineCounters& counters) {
        counters.cts += 2;
        lines |= TIOCM_DSR;
        ++counters.dsr;
        ++counters.frame;
    });
    ASSERT_EQ(WaitOnce(*device, events), WaitOutcome::Event);
    EXPECT_EQ(events, platform::EV_CTS | platform::EV_DSR | platform::EV_ERR);

    driver.Change([](int& lines, LineCounters& counters) {
        lines |= TIOCM_RNG;
        ++counters.rng;
    });
    ASSERT_EQ(WaitOnce(*device, events), WaitOutcome::Event);
    EXPECT_EQ(events, platform::EV_RING);
}

TEST_F(TtyDriverTest, ClearErrorsGivesEveryErrorCountedSinceTheLastClear) {
    driver.Change([](int&, LineCounters& counters) {
        ++counters.frame;
        ++counters.bufOverrun;
    });
    std::uint32_t errors = 0;
    std::uint32_t waiting = 0;
    ASSERT_TRUE(device->ClearErrors(errors, waiting));
    EXPECT_EQ(errors, platform::CE_FRAME | platform::CE_RXOVER);

    driver.Change([](int&, LineCounters& counters) {
        ++counters.parity;
        ++counters.brk;
        ++counters.overrun;
    });
    ASSERT_TRUE(device->ClearErrors(errors, waiting));
    EXPECT_EQ(errors, platform::CE_RXPARITY | platform::CE_BREAK | platform::CE_OVERRUN);
    ASSERT_TRUE(device->ClearErrors(errors, waiting));
    EXPECT_EQ(errors, 0u);
}

TEST_F(TtyDriverTest, OutputIsAbandonedWhileTheDeviceIsStillOpenAndLaterWritesAreDropped) {
    device->DiscardOutput();
    const char packet[16] = {1, 2, 3};
    device->Write(packet, sizeof packet);
    EXPECT_EQ(pty.ReadMasterAvailable(), "");

    driver.Release();
    device.reset();
    const auto calls = driver.AbandonCalls();
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) {
        EXPECT_TRUE(call.deviceStillOpen);
    }
}

} // namespace
