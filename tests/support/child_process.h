#pragma once

// Child processes for the tests that drive real programs: started in a
// process group of their own, killed with it and reaped; short commands run
// to their end; what a running process uses.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

using HarnessClock = std::chrono::steady_clock;

class HarnessFd {
public:
    explicit HarnessFd(int fd = -1) : fd_(fd) {}
    ~HarnessFd() { reset(); }
    HarnessFd(HarnessFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HarnessFd& operator=(HarnessFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    HarnessFd(const HarnessFd&) = delete;
    HarnessFd& operator=(const HarnessFd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

private:
    int fd_;
};

// Milliseconds left until the deadline, for poll(); never negative.
inline int MillisecondsUntil(HarnessClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HarnessClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// A child process in a process group of its own; killed with its group and
// reaped when the owner goes.
class ChildProcess {
public:
    struct Setup {
        std::vector<std::string> argv;
        // NAME=value settings that replace or add to the inherited environment.
        std::vector<std::string> env;
        // Standard output and error go here (appended).
        std::string logPath = "/dev/null";
        // Becomes the child's descriptor 3 when given.
        int extraFd = -1;
        // Standard input comes from here: a terminal, for a program that
        // reads keys.
        std::string inputPath = "/dev/null";
    };

    explicit ChildProcess(const Setup& setup) {
        std::vector<char*> args;
        for (const auto& a : setup.argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            environment.emplace_back(*e);
        }
        for (const auto& setting : setup.env) {
            const std::string key = setting.substr(0, setting.find('=') + 1);
            std::erase_if(environment, [&](const std::string& e) { return e.starts_with(key); });
            environment.push_back(setting);
        }
        std::vector<char*> envp;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, setup.inputPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, setup.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (setup.extraFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, setup.extraFd, 3);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // SIGHUP as a program started from a terminal has it, even when the
        // tests run under nohup.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int failed = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            return;
        }
        pidfd_ = HarnessFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    }

    ~ChildProcess() {
        if (running()) {
            ::kill(-pid_, SIGKILL);
            Wait(HarnessClock::now() + std::chrono::seconds(10));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] bool running() const { return pid_ > 0 && !status_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // The wait status once the process has ended; nullopt at the deadline.
    std::optional<int> Wait(HarnessClock::time_point deadline) {
        while (running()) {
            if (pidfd_.get() >= 0) {
                pollfd p{pidfd_.get(), POLLIN, 0};
                const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
                if (ready == 0) {
                    return std::nullopt;
                }
                if (ready < 0 && errno == EINTR) {
                    continue;
                }
            }
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, pidfd_.get() >= 0 ? WNOHANG : 0);
            if (got == pid_) {
                status_ = status;
            } else if (got < 0 && errno != EINTR) {
                status_ = -1;
            }
        }
        return status_;
    }

    void SignalGroup(int sig) {
        if (running()) {
            ::kill(-pid_, sig);
        }
    }

private:
    pid_t pid_ = -1;
    HarnessFd pidfd_;
    std::optional<int> status_;
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CommandResult {
    int exitCode = -1; // -1 when it did not end normally in time
    std::string output;
};

// Runs a short command to its end (killed at the limit).
inline CommandResult RunCommand(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env = {},
                                std::chrono::seconds limit = std::chrono::seconds(20)) {
    char pattern[] = "/tmp/pyxton-harness-run-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) {
        return {-1, "mkstemp failed"};
    }
    ::close(fd);
    CommandResult result;
    {
        ChildProcess process({argv, env, pattern});
        if (!process.started()) {
            ::unlink(pattern);
            return {-1, "cannot start " + argv.front()};
        }
        const auto status = process.Wait(HarnessClock::now() + limit);
        result.exitCode = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    result.output = ReadWholeFile(pattern);
    ::unlink(pattern);
    return result;
}

inline bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// Why the real program cannot be driven on this machine; nullopt when it can.
inline std::optional<std::string> WhyTheRealProgramCannotRun(const std::string& binary) {
    if (::access(binary.c_str(), X_OK) != 0) {
        return "the program " + binary + " is not built";
    }
    if (::geteuid() != 0) {
        return std::string("needs root for a private mount namespace that lists a pty as a serial port");
    }
    for (const char* tool : {"unshare", "mount", "Xvfb", "xdotool"}) {
        if (!OnPath(tool)) {
            return std::string(tool) + " is not installed";
        }
    }
    if (const auto made = RunCommand({"unshare", "--mount", "--propagation", "private", "true"});
        made.exitCode != 0) {
        return "cannot make a private mount namespace here: " + made.output;
    }
    return std::nullopt;
}

// Processor time (user and system, all threads) of a running process.
inline std::optional<std::chrono::milliseconds> CpuTimeOf(pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields),
                                   std::istream_iterator<std::string>()};
    // After the name: state is field 3, utime field 14, stime field 15.
    if (field.size() < 13) {
        return std::nullopt;
    }
    const long ticks = std::stol(field[11]) + std::stol(field[12]);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds(ticks * 1000 / (perSecond > 0 ? perSecond : 100));
}

// Resident set size of a running process, in KiB.
inline std::optional<long> ResidentKiBOf(pid_t pid) {
    std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return std::nullopt;
}

// The lines of a program's output that open a sanitizer report.
inline std::vector<std::string> SanitizerReports(const std::string& output) {
    static constexpr std::string_view openers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                                   "WARNING: ThreadSanitizer", "runtime error:"};
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (std::any_of(std::begin(openers), std::end(openers),
                        [&](std::string_view o) { return line.find(o) != std::string::npos; })) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace testsupport
