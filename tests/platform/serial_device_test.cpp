#include "platform/serial_device.h"
#include "platform/system_error.h"
#include "tests/support/pty.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::EV_RXCHAR;
using platform::LF_BINARY;
using platform::LineSettings;
using platform::SerialDevice;
using platform::StopSignal;
using platform::WaitOutcome;

constexpr std::uint32_t kAllEvents = 0x1B9;

LineSettings Settings(std::uint32_t baud, std::uint8_t bits, std::uint8_t parity, std::uint8_t stop) {
    LineSettings settings;
    settings.BaudRate = baud;
    settings.ByteSize = bits;
    settings.Parity = static_cast<platform::Parity>(parity);
    settings.StopBits = static_cast<platform::StopBits>(stop);
    settings.Flags = LF_BINARY;
    return settings;
}

double CpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Polls a condition the device cannot signal (bytes crossing the pty) with a
// generous deadline; test code only.
template <typename Condition> bool Eventually(Condition condition, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class SerialDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = platform::OpenSerialDevice(pty.SlaveName());
        ASSERT_NE(device, nullptr) << platform::SysErrorMessage(platform::GetLastError());
        device->SetState(Settings(19200, 8, 0, 0));
        device->SetEventMask(kAllEvents);
    }

    std::uint32_t Waiting() {
        std::uint32_t errors = 0;
        std::uint32_t waiting = 0;
        device->ClearErrors(errors, waiting);
        return waiting;
    }

    testsupport::Pty pty;
    std::unique_ptr<SerialDevice> device;
};

TEST_F(SerialDeviceTest, SetStateGivesTheLine19200EightNoneOneRawWithoutFlowControl) {
    // Start from a cooked 9600 line with every kind of flow control on.
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &tio), 0);
    cfsetspeed(&tio, B9600);
    tio.c_cflag |= CSTOPB | CRTSCTS;
    tio.c_iflag |= IXON | IXOFF | INPCK | ICRNL;
    tio.c_oflag |= OPOST;
    tio.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &tio), 0);

    EXPECT_TRUE(device->SetState(Settings(19200, 8, 0, 0)));

    ASSERT_EQ(tcgetattr(pty.Slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t{B19200});
    EXPECT_EQ(cfgetispeed(&tio), speed_t{B19200});
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    LineSettings back;
    ASSERT_TRUE(device->GetState(back));
    EXPECT_EQ(back.BaudRate, 19200u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, platform::Parity::None);
    EXPECT_EQ(back.StopBits, platform::StopBits::One);
    EXPECT_EQ(back.Flags, LF_BINARY);
}

struct LineCase {
    const char* name;
    std::uint32_t baud;
    std::uint8_t bits, parity, stop;
    speed_t speed; // B0 where only termios2 can express the rate
    tcflag_t csize;
    bool parenb, parodd, cmspar, cstopb;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialDeviceLineTest : public SerialDeviceTest, public ::testing::WithParamInterface<LineCase> {
protected:
    // Linux ptys rewrite the character size to CS8 and drop PARENB, whatever
    // is asked; find out whether this one does, so only what it keeps is compared.
    bool PtyKeepsCharacterFormat() {
        termios tio{};
        tcgetattr(pty.Slave(), &tio);
        tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
        tcsetattr(pty.Slave(), TCSANOW, &tio);
        tcgetattr(pty.Slave(), &tio);
        return (tio.c_cflag & CSIZE) == CS7 && (tio.c_cflag & PARENB) != 0;
    }
};

TEST_P(SerialDeviceLineTest, TheLineTakesTheSettings) {
    const LineCase& c = GetParam();
    const bool keepsFormat = PtyKeepsCharacterFormat();
    device->SetState(Settings(c.baud, c.bits, c.parity, c.stop));

    termios tio{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &tio), 0);
    LineSettings back;
    ASSERT_TRUE(device->GetState(back));
    if (back.BaudRate != c.baud && c.speed == B0) {
        GTEST_SKIP() << "this pty refuses the rate " << c.baud << " (reads back " << back.BaudRate << ")";
    }
    EXPECT_EQ(back.BaudRate, c.baud);
    if (c.speed != B0) {
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
    }
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.parodd);
    EXPECT_EQ((tio.c_cflag & CMSPAR) != 0, c.cmspar);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.cstopb);
    EXPECT_EQ(back.StopBits, c.cstopb ? platform::StopBits::Two : platform::StopBits::One);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    if (keepsFormat) {
        EXPECT_EQ(tio.c_cflag & CSIZE, c.csize);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parenb);
        EXPECT_EQ(back.ByteSize, c.bits);
        EXPECT_EQ(static_cast<int>(back.Parity), c.parity);
    } else if (c.bits != 8 || c.parenb) {
        std::printf("[   NOTE   ] this pty forces CS8 without parity: %s compared on speed, PARODD, "
                    "CMSPAR and CSTOPB only\n",
                    c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialDeviceLineTest,
    ::testing::Values(
        // name          baud  bits par stop  speed     csize parenb parodd cmspar cstopb
        LineCase{"B9600_8N1", 9600, 8, 0, 0, B9600, CS8, false, false, false, false},
        LineCase{"B115200_8E1", 115200, 8, 2, 0, B115200, CS8, true, false, false, false},
        LineCase{"B300_7O2", 300, 7, 1, 2, B300, CS7, true, true, false, true},
        LineCase{"B57600_5M1_5", 57600, 5, 3, 1, B57600, CS5, true, true, true, true},
        LineCase{"B4800_6S1", 4800, 6, 4, 0, B4800, CS6, true, false, true, false},
        LineCase{"Custom250000_8N2", 250000, 8, 0, 2, B0, CS8, false, false, false, true},
        LineCase{"Custom31250_8N1", 31250, 8, 0, 0, B0, CS8, false, false, false, false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(SerialDeviceTest, ARateOfZeroIsRefusedAndTheLineKeepsItsSpeed) {
    device->SetState(Settings(0, 8, 0, 0));
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t{B19200});
}

TEST(SerialDeviceOpenTest, ASecondOpenOfTheSameDeviceIsRefusedAsBusy) {
    testsupport::Pty pty;
    auto first = platform::OpenSerialDevice(pty.SlaveName());
    ASSERT_NE(first, nullptr) << platform::SysErrorMessage(platform::GetLastError());

    platform::SetLastError(0);
    auto second = platform::OpenSerialDevice(pty.SlaveName());
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(platform::SysErrorMessage(platform::GetLastError()), "Device or resource busy");

    // And from another process.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto device = platform::OpenSerialDevice(pty.SlaveName());
        const int code = device ? 0 : platform::GetLastError();
        (void)!write(report[1], &code, sizeof code);
        _exit(0);
    }
    close(report[1]);
    int childCode = -1;
    EXPECT_EQ(read(report[0], &childCode, sizeof childCode), static_cast<ssize_t>(sizeof childCode));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(platform::SysErrorMessage(childCode), "Device or resource busy");

    // Free again once the first is closed, though the tty itself stays open here.
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    first.reset();
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_NE(platform::OpenSerialDevice(pty.SlaveName()), nullptr);
}

TEST(SerialDeviceOpenTest, FailuresKeepTheSystemErrorOfTheOpen) {
    struct Case {
        std::string name;
        const char* text;
    };
    char file[] = "/tmp/pyxton-not-a-tty-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    const Case cases[] = {
        {"/dev/pyxton-no-such-port", "No such file or directory"},
        {"", "No such file or directory"},
        {file, "Inappropriate ioctl for device"},
    };
    for (const Case& c : cases) {
        platform::SetLastError(0);
        EXPECT_EQ(platform::OpenSerialDevice(c.name), nullptr) << c.name;
        EXPECT_EQ(platform::SysErrorMessage(platform::GetLastError()), c.text) << c.name;
    }
    unlink(file);
}

TEST_F(SerialDeviceTest, EveryByteValueArrivesUnchangedAndInOrder) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    device->Write(all.data(), static_cast<std::uint32_t>(all.size()));
    EXPECT_EQ(pty.ReadMaster(all.size()), all);

    // And the other way.
    ASSERT_TRUE(pty.WriteMaster(all));
    ASSERT_TRUE(Eventually([&] { return Waiting() == all.size(); }));
    std::string received(all.size(), '\xAA');
    EXPECT_TRUE(device->Read(received.data(), static_cast<std::uint32_t>(received.size())));
    EXPECT_EQ(received, all);
}

TEST_F(SerialDeviceTest, ReadingMoreThanIsWaitingGivesWhatWasThereAndZerosWithoutBlocking) {
    ASSERT_TRUE(pty.WriteMaster("ab"));
    ASSERT_TRUE(Eventually([&] { return Waiting() == 2; }));
    std::string buffer(4, 'x');
    EXPECT_FALSE(device->Read(buffer.data(), 4));
    EXPECT_EQ(buffer, std::string("ab\0\0", 4));
}

constexpr std::size_t kPacketSize = 16;

std::string Packet(std::uint32_t sequence) {
    std::string packet(kPacketSize, '\0');
    for (int i = 0; i < 4; ++i) {
        packet[static_cast<std::size_t>(i)] = static_cast<char>((sequence >> (8 * i)) & 0xFF);
    }
    for (std::size_t i = 4; i < 14; ++i) {
        packet[i] = static_cast<char>((sequence * 7 + i) & 0xFF);
    }
    packet[14] = '\x80';
    packet[15] = '\x7F';
    return packet;
}

TEST_F(SerialDeviceTest, AStalledDeviceKeepsTheQueueBoundedAndGetsWholePacketsInOrderLater) {
    constexpr std::size_t kBound = 8192;
    device->SetupQueues(8192, kBound);
    constexpr std::uint32_t kPackets = 20000; // several times what the pty itself holds
    std::size_t mostPending = 0;
    for (std::uint32_t seq = 0; seq < kPackets; ++seq) {
        const std::string packet = Packet(seq);
        device->Write(packet.data(), kPacketSize);
        mostPending = std::max(mostPending, device->PendingWriteBytes());
    }
    EXPECT_LE(mostPending, kBound);
    EXPECT_GT(device->PendingWriteBytes(), 0u) << "the pty never filled up; the bound was not exercised";

    // The device reads again: the queue drains, then a last packet follows.
    std::string received;
    ASSERT_TRUE(Eventually(
        [&] {
            received += pty.ReadMasterAvailable();
            return device->PendingWriteBytes() == 0;
        },
        30s));
    const std::string last = Packet(kPackets);
    device->Write(last.data(), kPacketSize);
    ASSERT_TRUE(Eventually(
        [&] {
            received += pty.ReadMasterAvailable();
            return received.size() >= kPacketSize &&
                   received.compare(received.size() - kPacketSize, kPacketSize, last) == 0;
        },
        30s));

    ASSERT_EQ(received.size() % kPacketSize, 0u);
    std::int64_t previous = -1;
    std::size_t dropped = 0;
    for (std::size_t at = 0; at < received.size(); at += kPacketSize) {
        const std::string chunk = received.substr(at, kPacketSize);
        std::uint32_t seq = 0;
        for (int i = 0; i < 4; ++i) {
            seq |= static_cast<std::uint32_t>(static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]))
                   << (8 * i);
        }
        ASSERT_EQ(chunk, Packet(seq)) << "packet at byte " << at << " is not whole";
        ASSERT_GT(static_cast<std::int64_t>(seq), previous) << "packet out of order at byte " << at;
        dropped += static_cast<std::size_t>(seq - previous - 1);
        previous = seq;
    }
    EXPECT_EQ(previous, static_cast<std::int64_t>(kPackets));
    EXPECT_GT(dropped, 0u);
}

TEST_F(SerialDeviceTest, AnEventWaitEndsWithRxCharWhenBytesArrive) {
    StopSignal stop;
    device->ArmWait();
    auto waiter = std::async(std::launch::async, [&] {
        std::uint32_t mask = 0;
        const WaitOutcome outcome = device->Wait(stop, mask);
        return std::make_pair(outcome, mask);
    });
    ASSERT_TRUE(pty.WriteMaster("x"));
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const auto [outcome, mask] = waiter.get();
    EXPECT_EQ(outcome, WaitOutcome::Event);
    EXPECT_EQ(mask, EV_RXCHAR);
    EXPECT_EQ(Waiting(), 1u);
}

TEST_F(SerialDeviceTest, TheStopSignalWinsOverBytesWaiting) {
    ASSERT_TRUE(pty.WriteMaster("data"));
    ASSERT_TRUE(Eventually([&] { return Waiting() == 4; }));
    StopSignal stop;
    stop.Set();
    std::uint32_t mask = 0;
    device->ArmWait();
    EXPECT_EQ(device->Wait(stop, mask), WaitOutcome::Stopped);
    EXPECT_TRUE(stop.IsSet()); // manual reset: still set after the wait

    // The event was not lost to the stop.
    stop.Reset();
    EXPECT_FALSE(stop.IsSet());
    device->ArmWait();
    EXPECT_EQ(device->Wait(stop, mask), WaitOutcome::Event);
    EXPECT_EQ(mask, EV_RXCHAR);
}

// Runs one Wait on a thread of its own, recording that thread's CPU time.
struct TimedWait {
    WaitOutcome outcome = WaitOutcome::Failed;
    double cpuMs = 0;
};

std::future<TimedWait> WaitOnThread(SerialDevice& device, const StopSignal& stop) {
    return std::async(std::launch::async, [&device, &stop] {
        TimedWait result;
        const double before = CpuMs(CLOCK_THREAD_CPUTIME_ID);
        std::uint32_t mask = 0;
        device.ArmWait();
        result.outcome = device.Wait(stop, mask);
        result.cpuMs = CpuMs(CLOCK_THREAD_CPUTIME_ID) - before;
        return result;
    });
}

TEST_F(SerialDeviceTest, BytesNobodyReadsRaiseOneEventNotAStreamOfThem) {
    ASSERT_TRUE(pty.WriteMaster("unread"));
    StopSignal stop;
    std::uint32_t mask = 0;
    device->ArmWait();
    ASSERT_EQ(device->Wait(stop, mask), WaitOutcome::Event);

    auto waiter = WaitOnThread(*device, stop);
    std::this_thread::sleep_for(300ms); // a second event would end the wait now
    stop.Set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get().outcome, WaitOutcome::Stopped);
}

TEST_F(SerialDeviceTest, EventsOutsideTheMaskDoNotEndTheWait) {
    device->SetEventMask(kAllEvents & ~EV_RXCHAR);
    StopSignal stop;
    auto waiter = WaitOnThread(*device, stop);
    ASSERT_TRUE(pty.WriteMaster("ignored"));
    std::this_thread::sleep_for(300ms);
    stop.Set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get().outcome, WaitOutcome::Stopped);
}

TEST_F(SerialDeviceTest, AfterAHangUpTheWaitSleepsUntilTheStopSignalAndWritesFailSilently) {
    StopSignal stop;
    auto waiter = WaitOnThread(*device, stop);
    const std::string packet = Packet(1);
    device->Write(packet.data(), kPacketSize);
    EXPECT_FALSE(device->HungUp());
    pty.CloseMaster();

    const double processBefore = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < 100; ++i) {
        device->Write(packet.data(), kPacketSize);
    }
    std::this_thread::sleep_for(1s);
    const double processCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "the wait ended without the stop signal";
    stop.Set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const TimedWait result = waiter.get();
    EXPECT_EQ(result.outcome, WaitOutcome::Stopped);
    // Fault checks, not timing targets: a spinning thread burns the whole second.
    EXPECT_LT(result.cpuMs, 200.0);
    EXPECT_LT(processCpu, 500.0);
    EXPECT_EQ(device->PendingWriteBytes(), 0u);
    EXPECT_TRUE(device->HungUp()) << "writes to a hung-up device must say so";

    std::uint32_t errors = 0;
    std::uint32_t waiting = 7;
    device->ClearErrors(errors, waiting);
    EXPECT_EQ(waiting, 0u);
    std::string buffer(3, 'x');
    EXPECT_FALSE(device->Read(buffer.data(), 3));
    EXPECT_EQ(buffer, std::string(3, '\0'));
}

TEST_F(SerialDeviceTest, ClosingWithAStalledQueueReturnsAndReleasesTheDevice) {
    for (std::uint32_t seq = 0; seq < 10000; ++seq) {
        const std::string packet = Packet(seq);
        device->Write(packet.data(), kPacketSize);
    }
    ASSERT_GT(device->PendingWriteBytes(), 0u);
    device.reset();
    EXPECT_NE(platform::OpenSerialDevice(pty.SlaveName()), nullptr);
}

// The board end of a pty holds what the board has been sent but not read.
// Closing while the board is stalled leaves it only whole packets: the next
// frame it reads starts where a packet starts.
TEST_F(SerialDeviceTest, ClosingOnAStalledBoardLeavesItWholePacketsInOrder) {
    for (std::uint32_t seq = 0; seq < 10000; ++seq) {
        const std::string packet = Packet(seq);
        device->Write(packet.data(), kPacketSize);
    }
    ASSERT_GT(device->PendingWriteBytes(), 0u);
    device.reset();
    const std::string received = pty.ReadMasterAvailable();
    ASSERT_EQ(received.size() % kPacketSize, 0u);
    for (std::size_t at = 0; at < received.size(); at += kPacketSize) {
        ASSERT_EQ(received.substr(at, kPacketSize), Packet(static_cast<std::uint32_t>(at / kPacketSize)))
            << "packet at byte " << at;
    }
}

// A write the line has begun is finished at close, however long: the line
// is slow enough that its time on the line bounds nothing here, and the
// board reads on. Writes not begun may go or stay, but only whole.
TEST_F(SerialDeviceTest, ClosingFinishesTheWriteTheLineHasBegun) {
    device->SetState(Settings(50, 8, 0, 0));
    constexpr std::size_t kWriteSize = 64 * 1024; // more than the pty takes at once
    device->SetupQueues(8192, 4 * kWriteSize);
    std::vector<std::string> writes;
    for (char fill : {'a', 'b', 'c'}) {
        writes.emplace_back(kWriteSize, fill);
        device->Write(writes.back().data(), kWriteSize);
    }
    ASSERT_GT(device->PendingWriteBytes(), 2 * kWriteSize) << "the first write went whole";
    ASSERT_LT(device->PendingWriteBytes(), 3 * kWriteSize) << "the first write was not begun";

    std::string received;
    std::atomic<bool> closed{false};
    std::thread board([&] {
        while (!closed) {
            received += pty.ReadMasterSome(50ms);
        }
    });
    device.reset();
    closed = true;
    board.join();
    received += pty.ReadMasterAvailable();

    ASSERT_GE(received.size(), kWriteSize);
    ASSERT_EQ(received.size() % kWriteSize, 0u) << "a write was cut";
    for (std::size_t i = 0; i < received.size() / kWriteSize; ++i) {
        EXPECT_EQ(received.compare(i * kWriteSize, kWriteSize, writes[i]), 0) << "write " << i;
    }
}

TEST_F(SerialDeviceTest, PurgeDropsReceivedBytesAndQueuedWrites) {
    ASSERT_TRUE(pty.WriteMaster("stale"));
    ASSERT_TRUE(Eventually([&] { return Waiting() == 5; }));
    for (std::uint32_t seq = 0; seq < 10000; ++seq) {
        const std::string packet = Packet(seq);
        device->Write(packet.data(), kPacketSize);
    }
    ASSERT_GT(device->PendingWriteBytes(), 0u);
    device->Purge();
    EXPECT_EQ(Waiting(), 0u);
    EXPECT_EQ(device->PendingWriteBytes(), 0u);
}

TEST_F(SerialDeviceTest, APtyWithoutModemLinesRefusesTheirCallsHarmlessly) {
    EXPECT_FALSE(device->ClearDtr());
    EXPECT_FALSE(device->ClearRts());
    std::uint32_t status = 0xFFFF;
    EXPECT_FALSE(device->GetModemStatus(status));
    EXPECT_EQ(status, 0u);
    std::uint32_t errors = 0xFFFF;
    std::uint32_t waiting = 0;
    EXPECT_TRUE(device->ClearErrors(errors, waiting));
    EXPECT_EQ(errors, 0u);
}

} // namespace
