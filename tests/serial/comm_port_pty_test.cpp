// TComPort on real pseudo-terminals: the test plays the device on the master.

#include "platform/main_queue.h"
#include "platform/serial_device.h"
#include "platform/system_error.h"
#include "serial/comm_port.h"
#include "serial/comm_thread.h"
#include "tests/support/fake_serial_device.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using serial::EComError;
using serial::TComPort;
using serial_test::DrainMainUntil;
using serial_test::PtyPair;

std::string OpenError(TComPort& port) {
    try {
        port.Open();
    } catch (const EComError& e) {
        return e.what();
    }
    return "opened";
}

class PtyPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::MainQueue::Instance().BindToCurrentThread();
        port.Port = pty.SlaveName();
        port.Baud = 19200; // as the window stores it
        port.ReceiveCallBack = [this](const std::string& data) {
            received.push_back(data);
            platform::MainQueue::Instance().Notify();
        };
    }

    PtyPair pty;
    TComPort port;
    std::vector<std::string> received; // main thread only
};

// A termios field, the bits looked at, and the value they must have.
struct TermiosBits {
    const char* name;
    tcflag_t termios::*field;
    tcflag_t mask;
    tcflag_t expected;
};

struct LineCase {
    std::string name;
    std::function<std::shared_ptr<void>(const std::string& device)> open;
    speed_t speed;
    std::vector<TermiosBits> bits;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<TermiosBits> kRawNoFlowControl{
    {"CSIZE", &termios::c_cflag, CSIZE, CS8},
    {"CSTOPB", &termios::c_cflag, CSTOPB, 0},
    {"CRTSCTS", &termios::c_cflag, CRTSCTS, 0},
    {"CREAD", &termios::c_cflag, CREAD, CREAD},
    {"IXON|IXOFF|IXANY", &termios::c_iflag, IXON | IXOFF | IXANY, 0},
    {"ICRNL|INLCR|IGNCR|ISTRIP|INPCK|PARMRK", &termios::c_iflag,
     ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK, 0},
    {"OPOST", &termios::c_oflag, OPOST, 0},
    {"ICANON|ECHO|ISIG|IEXTEN", &termios::c_lflag, ICANON | ECHO | ISIG | IEXTEN, 0},
};

std::vector<TermiosBits> With(std::vector<TermiosBits> bits, TermiosBits more) {
    bits.push_back(more);
    return bits;
}

class LineSettingsTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsTest, TheSlaveReadsBackTheSettings) {
    const LineCase& c = GetParam();
    PtyPair pty;
    // Start from a cooked line with flow control, so that every bit has to move.
    termios cooked = pty.SlaveSettings();
    cooked.c_cflag |= CRTSCTS | CSTOPB | PARODD;
    cooked.c_iflag |= IXON | IXOFF | ICRNL | INPCK;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cfsetspeed(&cooked, B2400);
    ASSERT_EQ(tcsetattr(pty.Master(), TCSANOW, &cooked), 0);

    const auto holder = c.open(pty.SlaveName());
    const termios t = pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    for (const TermiosBits& b : c.bits) {
        EXPECT_EQ(t.*(b.field) & b.mask, b.expected) << b.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSettingsTest,
    ::testing::Values(LineCase{"WorkerAlone9600Even",
                               [](const std::string& device) {
                                   return std::shared_ptr<void>(
                                       std::make_shared<serial::TCommThread>(device));
                               },
                               // A pty clears PARENB itself; PARODD still shows even, not odd.
                               B9600, With(kRawNoFlowControl, {"PARODD", &termios::c_cflag, PARODD, 0})},
                      LineCase{"OpenPort19200None",
                               [](const std::string& device) {
                                   auto port = std::make_shared<TComPort>();
                                   port->Port = device;
                                   port->Baud = 19200;
                                   port->Open();
                                   return std::shared_ptr<void>(port);
                               },
                               B19200, With(kRawNoFlowControl, {"PARENB", &termios::c_cflag, PARENB, 0})}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST_F(PtyPortTest, AMissingDeviceGivesTheSystemText) {
    port.Port = "/nonexistent";
    EXPECT_EQ(OpenError(port), "TCOMPORT : cannot open /nonexistent\rNo such file or directory");
    EXPECT_FALSE(port.Active());
    EXPECT_EQ(port.WorkerForTest(), nullptr);
}

TEST_F(PtyPortTest, ASecondOpenOfTheSameDeviceInThisProcessIsRefused) {
    port.Open();
    TComPort second;
    second.Port = pty.SlaveName();
    const std::string expected = "TCOMPORT : cannot open " + pty.SlaveName() + "\rDevice or resource busy";
    EXPECT_EQ(OpenError(second), expected);
    EXPECT_FALSE(second.Active());
    port.Close();
    EXPECT_EQ(OpenError(second), "opened");
}

TEST_F(PtyPortTest, ADeviceHeldByAnotherProcessIsRefusedUntilItLetsGo) {
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe work and the open itself in the child.
        const auto device = platform::OpenSerialDevice(pty.SlaveName());
        const char ok = device ? 'y' : 'n';
        (void)!write(held[1], &ok, 1);
        char go = 0;
        (void)!read(release[0], &go, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(held[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    const std::string expected = "TCOMPORT : cannot open " + pty.SlaveName() + "\rDevice or resource busy";
    EXPECT_EQ(OpenError(port), expected);
    EXPECT_FALSE(port.Active());

    const char go = 'g';
    ASSERT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {held[0], held[1], release[0], release[1]}) {
        close(fd);
    }
    EXPECT_EQ(OpenError(port), "opened");
}

TEST_F(PtyPortTest, EveryByteValueArrivesUnchangedAndInOrder) {
    port.Open();
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    for (std::size_t at = 0; at < all.size(); at += 16) {
        port.Send(std::string_view(all).substr(at, 16));
    }
    port.Send(all);
    EXPECT_EQ(pty.ReadMaster(512), all + all);
}

TEST_F(PtyPortTest, ALineFromTheDeviceReachesTheCallback) {
    port.Open();
    EXPECT_TRUE(pty.WriteMaster(std::string("hello\0\xFF\r\n", 9)));
    ASSERT_TRUE(DrainMainUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{std::string("hello\0\xFF\r\n", 9)});
}

TEST_F(PtyPortTest, APartialLineWaitsAcrossCloseAndOpen) {
    port.Open();
    EXPECT_TRUE(pty.WriteMaster("OK\r"));
    ASSERT_TRUE(DrainMainUntil([&] { return port.RxBufferForTest() == "OK\r"; }));
    port.Close();
    port.Open();
    EXPECT_TRUE(pty.WriteMaster("\n"));
    ASSERT_TRUE(DrainMainUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"OK\r\n"});
}

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST_F(PtyPortTest, AHangUpWhileOpenNeitherSpinsNorHoldsUpClose) {
    port.ReceiveMode = serial::rmRAW;
    port.Open();
    EXPECT_TRUE(pty.WriteMaster("x"));
    ASSERT_TRUE(DrainMainUntil([&] { return !received.empty(); }));
    received.clear();
    EXPECT_FALSE(port.LineLost());

    pty.CloseMaster();
    pty.CloseSlave();
    const double before = ProcessCpuMs();
    serial_test::DrainMainFor(std::chrono::seconds(1));
    const double used = ProcessCpuMs() - before;
    // A worker that kept waking would dispatch over and over and burn a core.
    EXPECT_LE(received.size(), 2u);
    EXPECT_LT(used, 300.0);
    port.Send(std::string(16, '\x11'));
    EXPECT_TRUE(port.LineLost()) << "a send to the gone device did not show the loss";
    port.Close();
    EXPECT_FALSE(port.Active());
    EXPECT_FALSE(port.LineLost());
}

std::string Packet(std::uint32_t seq) {
    std::string p(16, '\0');
    for (int i = 0; i < 4; ++i) {
        p[static_cast<std::size_t>(i)] = static_cast<char>((seq >> (8 * i)) & 0xFF);
    }
    for (std::size_t i = 4; i < 14; ++i) {
        p[i] = static_cast<char>(seq * 7 + i);
    }
    p[14] = '\x80';
    p[15] = '\x7F';
    return p;
}

// The packet's sequence number, from its first four bytes.
std::uint32_t SequenceOf(const std::string& packet) {
    std::uint32_t seq = 0;
    for (int i = 0; i < 4; ++i) {
        seq |= static_cast<std::uint32_t>(static_cast<unsigned char>(packet[static_cast<std::size_t>(i)]))
               << (8 * i);
    }
    return seq;
}

// Sends race Close from another thread; the race itself is for the
// sanitizers to see. The port closes and opens again every round, and the
// device gets whole packets in the order they were sent; only the packet in
// flight when Close throws away what waits may be cut short.
TEST_F(PtyPortTest, SendRacingCloseOnARealDeviceIsSafe) {
    std::uint32_t next = 0; // the sender's while it runs
    std::int64_t last = -1;
    for (int round = 0; round < 10; ++round) {
        port.Open();
        ASSERT_TRUE(port.Active()) << "round " << round;
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread sender([&] {
            while (!stop.load()) {
                port.Send(Packet(next++));
                sent.fetch_add(1);
            }
        });
        while (sent.load() < 100) {
            std::this_thread::yield();
        }
        port.Close();
        stop = true;
        sender.join();
        EXPECT_FALSE(port.Active()) << "round " << round;

        // The last bytes written may still be on their way through the pty.
        std::string got;
        for (std::string more; !(more = pty.ReadMasterSome(std::chrono::milliseconds(50))).empty();) {
            got += more;
        }
        const std::size_t whole = got.size() - got.size() % 16;
        for (std::size_t at = 0; at < whole; at += 16) {
            const std::string packet = got.substr(at, 16);
            const std::uint32_t seq = SequenceOf(packet);
            ASSERT_EQ(packet, Packet(seq)) << "round " << round << ": split or mixed at byte " << at;
            ASSERT_GT(static_cast<std::int64_t>(seq), last)
                << "round " << round << ": out of order at byte " << at;
            last = seq;
        }
        const std::string cut = got.substr(whole);
        if (cut.size() >= 4) {
            EXPECT_EQ(cut, Packet(SequenceOf(cut)).substr(0, cut.size())) << "round " << round;
            EXPECT_GT(static_cast<std::int64_t>(SequenceOf(cut)), last) << "round " << round;
        }
    }
    EXPECT_GE(last, 0) << "no whole packet reached the device";
}

// Writes into a fresh pty slave until it takes no more: what the kernel
// itself keeps for a reader that does not read.
std::size_t KernelPtyCapacity() {
    PtyPair probe;
    termios raw = probe.SlaveSettings();
    cfmakeraw(&raw);
    tcsetattr(probe.Master(), TCSANOW, &raw);
    const int fd = open(probe.SlaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::size_t total = 0;
    const std::string chunk(256, 'c');
    for (;;) {
        const ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    close(fd);
    return total;
}

TEST_F(PtyPortTest, AStalledDeviceNeverBlocksSendKeepsWhatWaitsBoundedAndGetsWholePackets) {
    const std::size_t capacity = KernelPtyCapacity();
    port.WinQSizeOut = 4096;
    port.Open();
    constexpr std::uint32_t kStalled = 20000; // far more than the kernel and the queue hold
    for (std::uint32_t seq = 0; seq < kStalled; ++seq) {
        port.Send(Packet(seq));
    }
    // What waits in the program is bounded by the output queue size; a write
    // the device has begun is finished, so one packet may come on top.
    EXPECT_LE(port.WorkerForTest()->ComHandle()->PendingWriteBytes(), port.WinQSizeOut + 16);

    // The device reads again until the program holds nothing back; a marker
    // sent then arrives after all that was kept.
    std::string got;
    while (port.WorkerForTest()->ComHandle()->PendingWriteBytes() > 0) {
        const std::string more = pty.ReadMasterSome();
        ASSERT_FALSE(more.empty()) << "what was kept never came";
        got += more;
    }
    const std::string marker = Packet(0xFFFFFFFF);
    port.Send(marker);
    while (got.size() < marker.size() ||
           got.compare(got.size() - marker.size(), marker.size(), marker) != 0) {
        const std::string more = pty.ReadMasterSome();
        ASSERT_FALSE(more.empty()) << "the marker never came";
        got += more;
    }
    got.resize(got.size() - marker.size());
    // The kernel's share varies with the size of the writes; without a bound
    // all of kStalled * 16 bytes would come.
    EXPECT_LE(got.size(), 2 * (capacity + port.WinQSizeOut)) << "kernel keeps " << capacity;
    ASSERT_EQ(got.size() % 16, 0u);
    std::int64_t last = -1;
    for (std::size_t at = 0; at < got.size(); at += 16) {
        const std::string p = got.substr(at, 16);
        const std::uint32_t seq = SequenceOf(p);
        ASSERT_EQ(p, Packet(seq)) << "a packet split or mixed at byte " << at;
        ASSERT_GT(static_cast<std::int64_t>(seq), last);
        last = seq;
    }
    EXPECT_GE(last, 0) << "nothing got through at all";

    // Whole packets flow again once the device reads.
    for (std::uint32_t seq = kStalled; seq < kStalled + 100; ++seq) {
        port.Send(Packet(seq));
    }
    std::string after;
    for (std::uint32_t seq = kStalled; seq < kStalled + 100; ++seq) {
        after += Packet(seq);
    }
    EXPECT_EQ(pty.ReadMaster(after.size()), after);
}

} // namespace
