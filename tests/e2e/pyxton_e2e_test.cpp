// The real pyxton under Xvfb: open the port that discovery lists, load a file
// through the real file dialog, check the packets on the line, close.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef PYXTON_E2E_HAVE_XLIB
#include <X11/Xlib.h>
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Names the program must find; the entry is no console, no virtual terminal.
constexpr const char* PortEntry = "ttyPYX0";

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    void reset() { Fd gone(std::exchange(fd_, -1)); }

private:
    int fd_;
};

int Milliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// A child process, ended (and reaped) when the owner goes.
class Process {
public:
    // extraFd, when given, becomes the child's fd 3; output goes to logPath.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& logPath, int extraFd = -1) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            environment.emplace_back(*e);
        }
        for (const auto& setting : env) {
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
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (extraFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own, so that ending it ends what it started.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int failed = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            return;
        }
        pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    }

    ~Process() {
        if (running()) {
            ::kill(-pid_, SIGKILL);
            Wait(Clock::now() + 10s);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] bool running() const { return pid_ > 0 && !status_; }

    // The wait status once the process has ended, nullopt at the deadline.
    std::optional<int> Wait(Clock::time_point deadline) {
        while (running()) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            if (pidfd_.get() >= 0 && ::poll(&p, 1, Milliseconds(deadline)) == 0) {
                return std::nullopt;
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

    void Terminate() {
        if (running()) {
            ::kill(-pid_, SIGTERM);
        }
    }

private:
    pid_t pid_ = -1;
    Fd pidfd_;
    std::optional<int> status_;
};

// Runs a short command and gives its exit code and what it printed.
std::pair<int, std::string> RunCommand(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& env = {}) {
    const std::string log =
        std::filesystem::temp_directory_path() / ("pyxton-e2e-run-" + std::to_string(getpid()));
    std::filesystem::remove(log);
    int code = -1;
    {
        Process process(argv, env, log);
        if (!process.started()) {
            return {-1, "cannot start " + argv[0]};
        }
        const auto status = process.Wait(Clock::now() + 20s);
        code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    return {code, text};
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', at), rest.size());
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(at, end - at)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

std::string Silence() {
    return std::string("\xFF\x0F\xFF\x0F\xFF\x0F\x1F\xFF\x00\x00\x00\xFF\xFF\x00\x80\x7F", 16);
}

std::string MakeStream(int frames) {
    std::string stream;
    for (int frame = 0; frame < frames; ++frame) {
        for (int reg = 0; reg < 14; ++reg) {
            stream += static_cast<char>(frame * 16 + reg);
        }
    }
    return stream;
}

std::string Frame(const std::string& stream, int frame) {
    return stream.substr(static_cast<std::size_t>(frame) * 14, 14) + "\x80\x7F";
}

class PyxtonEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for a private mount namespace that lists a pty as a serial port";
        }
        for (const char* tool : {"unshare", "mount", "Xvfb", "xdotool"}) {
            if (!OnPath(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
#ifndef PYXTON_E2E_HAVE_XLIB
        GTEST_SKIP() << "built without Xlib, which closes the window as a window manager would";
#endif
        if (const auto [code, output] =
                RunCommand({"unshare", "--mount", "--propagation", "private", "true"});
            code != 0) {
            GTEST_SKIP() << "cannot make a private mount namespace here: " << output;
        }

        char pattern[] = "/tmp/pyxton-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work_ = pattern;

        int master = -1;
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        master_ = Fd(master);
        // Held open so the master sees no hang-up whatever the program does.
        slave_ = Fd(slave);
        slaveName_ = name;
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

        StartXvfb();
    }

    void TearDown() override {
        pyxton_.reset();
        xvfb_.reset();
        if (!work_.empty()) {
            if (HasFailure()) {
                std::ifstream log(work_ / "pyxton.log");
                std::cerr << "pyxton's output:\n" << log.rdbuf() << '\n';
            }
            std::error_code ignored;
            std::filesystem::remove_all(work_, ignored);
        }
    }

    void StartXvfb() {
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        Fd readEnd(pipeFds[0]);
        Fd writeEnd(pipeFds[1]);
        xvfb_ = std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                                                                   "1024x768x24", "-nolisten", "tcp"},
                                          std::vector<std::string>{}, (work_ / "xvfb.log").string(),
                                          writeEnd.get());
        ASSERT_TRUE(xvfb_->started());
        writeEnd.reset();
        std::string number;
        const auto deadline = Clock::now() + 15s;
        while (number.find('\n') == std::string::npos) {
            pollfd p{readEnd.get(), POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, Milliseconds(deadline)), 0) << "Xvfb did not start";
            char c = 0;
            ASSERT_EQ(::read(readEnd.get(), &c, 1), 1) << "Xvfb did not start";
            number += c;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
    }

    std::pair<int, std::string> X(std::vector<std::string> argv) {
        return RunCommand(argv, {"DISPLAY=" + display_});
    }

    // The id of the window with exactly this title, once it is mapped.
    std::string FindWindow(const std::string& title, std::chrono::seconds limit = 15s) {
        std::string pattern = "^";
        for (char c : title) {
            if (std::strchr(".^$*+?()[]{}|\\", c) != nullptr) {
                pattern += '\\';
            }
            pattern += c;
        }
        pattern += '$';
        const auto deadline = Clock::now() + limit;
        for (;;) {
            const auto [code, output] = X({"xdotool", "search", "--onlyvisible", "--name", pattern});
            if (code == 0 && !output.empty()) {
                return output.substr(0, output.find('\n'));
            }
            if (Clock::now() >= deadline || (pyxton_ && pyxton_->Wait(Clock::now()))) {
                return {};
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    bool WindowGone(const std::string& title, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (FindWindow(title, 0s).empty()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void Click(const std::string& window, int x, int y) {
        const auto [code, output] = X(
            {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
        EXPECT_EQ(code, 0) << output;
    }

    // Whole packets from the line, as many as come before the deadline or
    // until enough() holds.
    std::vector<std::string> ReadPackets(Clock::time_point deadline,
                                         const std::function<bool(const std::vector<std::string>&)>& enough) {
        std::vector<std::string> packets;
        while (!enough(packets) && Clock::now() < deadline) {
            pollfd p{master_.get(), POLLIN, 0};
            if (::poll(&p, 1, Milliseconds(deadline)) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t got = ::read(master_.get(), buffer, sizeof buffer);
            if (got > 0) {
                pending_.append(buffer, static_cast<std::size_t>(got));
            }
            while (pending_.size() >= 16) {
                packets.push_back(pending_.substr(0, 16));
                pending_.erase(0, 16);
            }
        }
        return packets;
    }

    bool CloseLikeAWindowManager(const std::string& window) {
#ifdef PYXTON_E2E_HAVE_XLIB
        Display* display = XOpenDisplay(display_.c_str());
        if (display == nullptr) {
            return false;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(window);
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
        return sent != 0;
#else
        (void)window;
        return false;
#endif
    }

    std::filesystem::path work_;
    Fd master_;
    Fd slave_;
    std::string slaveName_;
    std::string pending_;
    std::unique_ptr<Process> xvfb_;
    std::string display_;
    std::unique_ptr<Process> pyxton_;
};

TEST_F(PyxtonEndToEnd, OpensTheListedPortLoadsAFileThroughTheDialogAndStreamsItsFrames) {
    const std::string stream = MakeStream(3);
    const std::filesystem::path song = work_ / "song.ayr";
    std::ofstream(song, std::ios::binary) << stream;

    const std::vector<std::string> command{
        "unshare",      "--mount", "--propagation", "private",    "/bin/sh", PYXTON_NAMESPACE_SCRIPT,
        work_.string(), PortEntry, slaveName_,      PYXTON_BINARY};
    // A private X server has no desktop session and so no session bus. Left
    // to find one, libdbus tries to launch one for the display, and what that
    // failed attempt allocates is never freed (LeakSanitizer reports it).
    std::vector<std::string> environment{"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                                         "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    // Used only when the program is built with ThreadSanitizer.
    const char* tsanOptions = std::getenv("TSAN_OPTIONS");
    environment.push_back(std::string("TSAN_OPTIONS=") + (tsanOptions != nullptr ? tsanOptions : "") +
                          " suppressions=" PYXTON_QT_TSAN_SUPPRESSIONS);
    pyxton_ = std::make_unique<Process>(command, environment, (work_ / "pyxton.log").string());
    ASSERT_TRUE(pyxton_->started());

    const std::string window = FindWindow("Pyxton Ver. 1.3");
    ASSERT_FALSE(window.empty()) << "the window did not come up";

    // Open (Button1 in the first group box): silence from the next tick on.
    Click(window, 8 + 102 + 29, 8 + 16 + 12);
    auto packets = ReadPackets(Clock::now() + 10s, [](const auto& p) { return !p.empty(); });
    ASSERT_FALSE(packets.empty()) << "nothing on the line after Open";
    EXPECT_EQ(packets.front(), Silence());

    // Load File (Button3 in the second group box), then type the name.
    Click(window, 184 + 8 + 80, 8 + 16 + 12);
    const std::string dialog = FindWindow("Open AY Registers Stream File...");
    ASSERT_FALSE(dialog.empty()) << "the file dialog did not come up";
    X({"xdotool", "windowfocus", "--sync", dialog});
    EXPECT_EQ(X({"xdotool", "type", "--delay", "10", song.string()}).first, 0);
    // A real key press, not one sent to a window: the name's completion list
    // may be up and holding the keyboard. That list may also take the first
    // Return.
    for (int attempt = 0; attempt < 3 && !WindowGone("Open AY Registers Stream File...", 2s); ++attempt) {
        X({"xdotool", "key", "Return"});
    }
    ASSERT_TRUE(WindowGone("Open AY Registers Stream File...", 5s)) << "the file dialog stayed";

    // Playback starts at once with frame 1; frames 1 and 2 then alternate.
    const std::string one = Frame(stream, 1);
    const std::string two = Frame(stream, 2);
    packets = ReadPackets(Clock::now() + 10s, [&](const auto& p) {
        const auto first = std::find(p.begin(), p.end(), one);
        return std::distance(first, p.end()) >= 4;
    });
    for (const std::string& packet : packets) {
        EXPECT_TRUE(packet.ends_with("\x80\x7F"));
    }
    const auto first = std::find(packets.begin(), packets.end(), one);
    ASSERT_GE(std::distance(first, packets.end()), 4) << "no frames on the line";
    EXPECT_TRUE(std::all_of(packets.begin(), first, [](const auto& p) { return p == Silence(); }));
    EXPECT_EQ(std::vector<std::string>(first, first + 4), (std::vector<std::string>{one, two, one, two}));

    ASSERT_TRUE(CloseLikeAWindowManager(window));
    const auto status = pyxton_->Wait(Clock::now() + 15s);
    ASSERT_TRUE(status) << "pyxton did not end after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

} // namespace
