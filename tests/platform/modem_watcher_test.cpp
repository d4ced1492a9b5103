#include "platform/posix/modem_watcher.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::posix::ModemWatcher;

// Stands in for TIOCMIWAIT: blocks in the kernel on a pipe until a byte comes.
int BlockOnPipe(int fd) {
    char byte = 0;
    const long n = syscall(SYS_read, fd, &byte, 1);
    if (n == 1) {
        return 0;
    }
    if (n == 0) {
        errno = EIO;
    }
    return -1;
}

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

TEST(ModemWatcherTest, ReportsEachReturnOfTheWait) {
    Pipe lines;
    std::atomic<int> changes{0};
    ModemWatcher watcher(lines.fds[0], BlockOnPipe, [&] { ++changes; });
    ASSERT_EQ(write(lines.fds[1], "ab", 2), 2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (changes.load() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(changes.load(), 2);
}

// The thread is ended while it sits in the kernel, or is just about to: the
// destructor must never wait for the device. Many rounds hit every moment.
// A destructor that did wait is rescued by the byte the device never sends,
// which the watcher then reports as a change: the round fails instead of
// hanging the test.
TEST(ModemWatcherTest, EndsAtOnceWhereverTheThreadIs) {
    for (int round = 0; round < 300; ++round) {
        Pipe lines;
        std::atomic<int> changes{0};
        std::promise<void> ended;
        std::thread rescue([&lines, finished = ended.get_future()] {
            if (finished.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
                (void)write(lines.fds[1], "r", 1);
            }
        });
        {
            ModemWatcher watcher(lines.fds[0], BlockOnPipe, [&] { ++changes; });
            if (round % 3 == 1) {
                std::this_thread::yield();
            } else if (round % 3 == 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        ended.set_value();
        rescue.join();
        ASSERT_EQ(changes.load(), 0) << "round " << round << ": the end waited for the device";
        // The watcher works on a copy: the caller's descriptor still reads
        // the device, and nothing is left behind to take its bytes.
        ASSERT_EQ(write(lines.fds[1], "b", 1), 1);
        pollfd readable{lines.fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&readable, 1, 0), 1) << "round " << round;
        char byte = 0;
        ASSERT_EQ(read(lines.fds[0], &byte, 1), 1) << "round " << round;
        EXPECT_EQ(byte, 'b') << "round " << round;
    }
}

// A driver without the wait answers at once; the thread then ends by itself
// and the destructor must still be safe to run afterwards.
TEST(ModemWatcherTest, GivesUpQuietlyWhenTheDriverCannotWait) {
    Pipe lines;
    std::atomic<bool> asked{false};
    std::atomic<int> changes{0};
    {
        ModemWatcher watcher(
            lines.fds[0],
            [&](int) {
                asked = true;
                errno = ENOTTY;
                return -1;
            },
            [&] { ++changes; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!asked.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(asked.load());
    }
    EXPECT_EQ(changes.load(), 0);
}

} // namespace
