#pragma once

// A private X server for a program under test.

#include "tests/support/child_process.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

// A private X server; its display is ready once Start returns.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    // Ended politely, so that it takes its lock file and socket with it.
    ~XServer() { Stop(); }

    // An error text when it cannot start.
    std::optional<std::string> Start(const std::filesystem::path& logPath) {
        // Tests run side by side, each with a server of its own. A display
        // number is ours while we hold its claim file, and we hold it until
        // our server has been reaped: a server that is still shutting down
        // unlinks its socket, which would take a newcomer's socket on the
        // same number with it, and Qt then cannot connect to a display the
        // newcomer has reported ready. Numbers with a leftover lock or socket
        // (a server killed outright) are passed over; the high range stays
        // clear of servers started without a number, which scan from 0.
        for (int number = kFirstDisplay; number < kFirstDisplay + kDisplays; ++number) {
            HarnessFd claim = Claim(number);
            if (claim.get() < 0 || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
                std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
                continue;
            }
            if (TryStart(number, logPath)) {
                claim_ = std::move(claim);
                display_ = ":" + std::to_string(number);
                return std::nullopt;
            }
            Stop();
        }
        return "Xvfb did not start: " + ReadWholeFile(logPath);
    }

    // True while the server runs (it is reaped if it has ended).
    [[nodiscard]] bool Running() const {
        return process_ && !process_->Wait(HarnessClock::now()).has_value();
    }

    [[nodiscard]] const std::string& Display() const { return display_; }

private:
    static constexpr int kFirstDisplay = 300;
    static constexpr int kDisplays = 600;

    // An exclusive claim on a display number among the harnesses on this
    // machine; -1 when another harness holds it.
    static HarnessFd Claim(int number) {
        const std::string path = "/tmp/pyxton-harness-display-" + std::to_string(number);
        HarnessFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            fd.reset();
        }
        return fd;
    }

    // Asks the server to go, so that it takes its lock file and socket with
    // it, and waits until it has: only then may another harness take its
    // number. One that will not go is killed (the child's destructor).
    void Stop() {
        if (process_) {
            process_->SignalGroup(SIGTERM);
            process_->Wait(HarnessClock::now() + std::chrono::seconds(30));
            process_.reset();
        }
    }

    // True once the server on this display is ready for clients.
    bool TryStart(int number, const std::filesystem::path& logPath) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return false;
        }
        HarnessFd readEnd(pipeFds[0]);
        HarnessFd writeEnd(pipeFds[1]);
        process_ = std::make_unique<ChildProcess>(
            ChildProcess::Setup{{"Xvfb", ":" + std::to_string(number), "-displayfd", "3", "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp", "-noreset"},
                                {},
                                logPath.string(),
                                writeEnd.get()});
        if (!process_->started()) {
            return false;
        }
        writeEnd.reset();
        std::string told;
        const auto deadline = HarnessClock::now() + std::chrono::seconds(20);
        while (told.find('\n') == std::string::npos) {
            pollfd p{readEnd.get(), POLLIN, 0};
            char c = 0;
            if (::poll(&p, 1, MillisecondsUntil(deadline)) <= 0 || ::read(readEnd.get(), &c, 1) != 1) {
                process_.reset();
                return false;
            }
            told += c;
        }
        return told.substr(0, told.find('\n')) == std::to_string(number);
    }

    std::unique_ptr<ChildProcess> process_;
    HarnessFd claim_; // released after process_ has been reaped
    std::string display_;
};

} // namespace testsupport
