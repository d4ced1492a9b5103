#pragma once

// Drives the real pyxton program: a private X server, a private mount
// namespace in which port discovery lists exactly one serial port that stands
// for a pseudo-terminal slave, clicks and typing through xdotool, and the
// device end of the line on the pty master.
//
// What needs Xlib (closing the window as a window manager does, asking
// whether the pointer is grabbed) lives in app_harness.cpp, the library
// pyxton_app_harness; the rest is inline.

#include "tests/support/child_process.h"
#include "tests/support/device_end.h"
#include "tests/support/x_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testsupport {

// Sends WM_DELETE_WINDOW as a window manager does when the close box is
// pressed; false where the harness was built without Xlib. In app_harness.cpp.
bool CloseLikeAWindowManager(const std::string& display, const std::string& window);

// Whether a client holds the pointer grabbed, as a popup list does while it
// is up; nullopt where the harness was built without Xlib. In app_harness.cpp.
std::optional<bool> PointerGrabbed(const std::string& display);

// The program under X, in a private mount namespace where discovery lists
// one serial port, /dev/<portEntry>: a link to a pty slave. The program's
// working folder, where the file dialog opens, is Files().
class AppHarness {
public:
    enum class Button { Open, Close, LoadFile, Play, Stop };
    enum class DialogEnd { Accepted, StillOpen, NoDialog };

    static constexpr const char* MainTitle = "Pyxton Ver. 1.3";
    static constexpr const char* DialogTitle = "Open AY Registers Stream File...";

    struct Options {
        std::string binary;
        std::string portEntry = "ttyPYX0";
        // Run the program without the capabilities that let root read and
        // search whatever it likes, so permissions bind it as any user.
        bool withoutFileOverride = false;
        // A file of ThreadSanitizer suppressions for Qt, handed to the program.
        std::string tsanSuppressions;
        // Further NAME=value settings for the program.
        std::vector<std::string> env;
    };

    explicit AppHarness(Options options) : options_(std::move(options)) {
        char pattern[] = "/tmp/pyxton-app-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        work_ = pattern;
        std::filesystem::create_directory(Files());
        std::filesystem::create_directory(work_ / "runtime");
        std::filesystem::permissions(work_ / "runtime", std::filesystem::perms::owner_all);
    }

    ~AppHarness() {
        program_.reset();
        x_.reset();
        // The mounts lived in the program's namespace, gone with it; should
        // one show here all the same, nothing under it is removed.
        struct stat top {};
        struct stat dev {};
        if (::stat(work_.c_str(), &top) == 0 &&
            (::stat((work_ / "real-dev").c_str(), &dev) != 0 || dev.st_dev == top.st_dev)) {
            std::error_code ignored;
            std::filesystem::remove_all(work_, ignored);
        }
    }
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    [[nodiscard]] std::filesystem::path Files() const { return work_ / "files"; }
    [[nodiscard]] std::string PortName() const { return "/dev/" + options_.portEntry; }
    [[nodiscard]] pid_t Pid() const { return program_ ? program_->pid() : -1; }
    [[nodiscard]] const std::string& MainWindow() const { return mainWindow_; }
    [[nodiscard]] const std::string& Display() const { return x_->Display(); }
    // Reaps the program if it has ended, so a wait for its window stops the
    // moment it exits instead of running out its time.
    [[nodiscard]] bool Running() const {
        return program_ && !program_->Wait(HarnessClock::now()).has_value();
    }

    // The caption of the program's message boxes: the program file's name
    // cut before its first full stop, every character after the first in
    // lower case.
    [[nodiscard]] std::string BoxTitle() const {
        std::string name = std::filesystem::path(options_.binary).filename().string();
        name = name.substr(0, name.find('.'));
        std::transform(name.begin() + (name.empty() ? 0 : 1), name.end(),
                       name.begin() + (name.empty() ? 0 : 1),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return name;
    }

    // Starts X and the program with the port standing for slave; an error
    // text when the window does not come up.
    std::optional<std::string> Start(const std::string& slave) {
        x_ = std::make_unique<XServer>();
        if (auto failed = x_->Start(work_ / "xvfb.log")) {
            return failed;
        }
        std::vector<std::string> argv{"unshare",       "--mount",          "--propagation",
                                      "private",       "/bin/sh",          PYXTON_NAMESPACE_SCRIPT,
                                      work_.string(),  options_.portEntry, slave,
                                      Files().string()};
        if (options_.withoutFileOverride) {
            for (const char* word : {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"}) {
                argv.emplace_back(word);
            }
        }
        argv.push_back(options_.binary);
        std::vector<std::string> env{"DISPLAY=" + x_->Display(), "QT_QPA_PLATFORM=xcb",
                                     "XDG_RUNTIME_DIR=" + (work_ / "runtime").string(),
                                     // Settings of a user of its own: nothing one run
                                     // remembers reaches the next.
                                     "XDG_CONFIG_HOME=" + (work_ / "config").string()};
        AddSanitizerOptions(env);
        env.insert(env.end(), options_.env.begin(), options_.env.end());
        program_ = std::make_unique<ChildProcess>(ChildProcess::Setup{argv, env, LogPath().string()});
        if (!program_->started()) {
            return std::string("cannot start unshare");
        }
        mainWindow_ = FindWindow(MainTitle, std::chrono::seconds(60));
        if (mainWindow_.empty()) {
            return std::string("the window did not come up (") +
                   (Running() ? "the program still runs" : "the program has exited") + "; the X server " +
                   (x_->Running() ? "still runs" : "has gone") + "); the program printed:\n" + Output();
        }
        return std::nullopt;
    }

    // What the program has printed so far.
    [[nodiscard]] std::string Output() const { return ReadWholeFile(LogPath()); }

    // A new device under the same name, as when the board is plugged in
    // again: the link in the program's /dev now leads to slave.
    bool RepointPort(const std::string& slave) {
        const std::filesystem::path dev = "/proc/" + std::to_string(Pid()) + "/root/dev";
        const std::filesystem::path fresh = dev / ("." + options_.portEntry + ".new");
        std::error_code error;
        std::filesystem::remove(fresh, error);
        std::filesystem::create_symlink(slave, fresh, error);
        if (error) {
            return false;
        }
        std::filesystem::rename(fresh, dev / options_.portEntry, error);
        return !error;
    }

    // Mounts source over target inside the program's namespace only.
    bool BindInProgramNamespace(const std::filesystem::path& source, const std::filesystem::path& target) {
        return RunCommand({"nsenter", "--mount", "--target", std::to_string(Pid()), "mount", "--bind",
                           source.string(), target.string()})
                   .exitCode == 0;
    }

    CommandResult X(const std::vector<std::string>& argv) const {
        return RunCommand(argv, {"DISPLAY=" + x_->Display()});
    }

    // The id of the visible window with exactly this title, "" when none
    // comes before the limit or the program ends.
    std::string FindWindow(const std::string& title, std::chrono::milliseconds limit) const {
        std::string pattern = "^";
        for (char c : title) {
            if (std::strchr(".^$*+?()[]{}|\\", c) != nullptr) {
                pattern += '\\';
            }
            pattern += c;
        }
        pattern += '$';
        const auto deadline = HarnessClock::now() + limit;
        for (;;) {
            const auto found = X({"xdotool", "search", "--onlyvisible", "--name", pattern});
            if (found.exitCode == 0 && !found.output.empty()) {
                return found.output.substr(0, found.output.find('\n'));
            }
            if (HarnessClock::now() >= deadline || !Running()) {
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    bool WindowGone(const std::string& title, std::chrono::milliseconds limit) const {
        const auto deadline = HarnessClock::now() + limit;
        do {
            if (FindWindow(title, std::chrono::milliseconds(0)).empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (HarnessClock::now() < deadline);
        return false;
    }

    // Clicks a button of the main window where the window's description
    // places it (group box offset plus the button's centre). While a popup
    // holds the pointer, X hands a click to the popup whatever lies under the
    // pointer: the file dialog's completion list goes a moment after the
    // dialog itself, and a click in that moment would be lost.
    bool Click(Button button) const {
        if (!WaitForFreePointer(std::chrono::seconds(20))) {
            return false;
        }
        struct Spot {
            int x, y;
        };
        const Spot spot = [button] {
            switch (button) {
            case Button::Open:
                return Spot{8 + 102 + 29, 8 + 16 + 12};
            case Button::Close:
                return Spot{8 + 102 + 29, 8 + 48 + 12};
            case Button::LoadFile:
                return Spot{184 + 8 + 80, 8 + 16 + 12};
            case Button::Play:
                return Spot{184 + 8 + 36, 8 + 48 + 12};
            case Button::Stop:
                return Spot{184 + 96 + 36, 8 + 48 + 12};
            }
            return Spot{0, 0};
        }();
        return X({"xdotool", "mousemove", "--window", mainWindow_, std::to_string(spot.x),
                  std::to_string(spot.y), "click", "1"})
                   .exitCode == 0;
    }

    // A key pressed in the main window, through the X server as a typed one.
    bool PressKey(const std::string& key) const {
        X({"xdotool", "windowfocus", "--sync", mainWindow_});
        return X({"xdotool", "key", key}).exitCode == 0;
    }

    // Load File, then the name typed into the real dialog and Return.
    DialogEnd ChooseFile(const std::string& name) {
        if (!Click(Button::LoadFile)) {
            return DialogEnd::NoDialog;
        }
        const std::string dialog = FindWindow(DialogTitle, std::chrono::seconds(20));
        if (dialog.empty()) {
            return DialogEnd::NoDialog;
        }
        X({"xdotool", "windowfocus", "--sync", dialog});
        // The dialog offers the name chosen last time; the typing replaces it.
        X({"xdotool", "key", "ctrl+a"});
        X({"xdotool", "type", "--delay", "10", name});
        // Keys go through the X server to the focused window, as typed ones
        // do: sent to the dialog directly they would pass by the completion
        // list that holds the keyboard, and leave the toolkit thinking that
        // list is still up. It may take the first Return.
        for (int attempt = 0; attempt < 3; ++attempt) {
            X({"xdotool", "key", "Return"});
            if (WindowGone(DialogTitle, std::chrono::seconds(3))) {
                return DialogEnd::Accepted;
            }
        }
        return DialogEnd::StillOpen;
    }

    // Cancels the file dialog if it is up; true once it is gone.
    bool CancelDialog() {
        const std::string dialog = FindWindow(DialogTitle, std::chrono::milliseconds(0));
        if (dialog.empty()) {
            return true;
        }
        X({"xdotool", "windowfocus", "--sync", dialog});
        for (int attempt = 0; attempt < 3; ++attempt) {
            X({"xdotool", "key", "Escape"});
            if (WindowGone(DialogTitle, std::chrono::seconds(3))) {
                return true;
            }
        }
        return false;
    }

    // The message box that is up now or comes before the limit, "" if none.
    // The dialog's completion list carries the same title: look while no
    // dialog is up.
    std::string FindBox(std::chrono::milliseconds limit) const { return FindWindow(BoxTitle(), limit); }

    // Presses OK (Return) on a message box; true once it is gone.
    bool DismissBox(const std::string& box) {
        X({"xdotool", "windowfocus", "--sync", box});
        for (int attempt = 0; attempt < 3; ++attempt) {
            X({"xdotool", "key", "Return"});
            if (WindowGone(BoxTitle(), std::chrono::seconds(3))) {
                return true;
            }
        }
        return false;
    }

    // True once no client holds the pointer grabbed (at once where that
    // cannot be told); false at the limit.
    bool WaitForFreePointer(std::chrono::milliseconds limit) const {
        const auto deadline = HarnessClock::now() + limit;
        for (;;) {
            const std::optional<bool> grabbed = PointerGrabbed(x_->Display());
            if (!grabbed || !*grabbed) {
                return true;
            }
            if (HarnessClock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The close box, as a window manager reports it.
    bool CloseMainWindow() const { return CloseLikeAWindowManager(x_->Display(), mainWindow_); }

    // The program's wait status once it has ended; nullopt at the deadline.
    std::optional<int> WaitForExit(HarnessClock::time_point deadline) {
        return program_ ? program_->Wait(deadline) : std::nullopt;
    }

    // Ends the program at once (its group).
    void Kill() {
        if (program_) {
            program_->SignalGroup(SIGKILL);
            program_->Wait(HarnessClock::now() + std::chrono::seconds(10));
        }
    }

private:
    [[nodiscard]] std::filesystem::path LogPath() const { return work_ / "pyxton.log"; }

    // The program's environment for a sanitizer build. Without a session
    // bus the D-Bus library has nothing to set up and nothing to leave behind
    // at exit. Qt is not built with ThreadSanitizer; the suppressions name
    // what its own threads hand over through locks it cannot see.
    void AddSanitizerOptions(std::vector<std::string>& env) const {
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
        if (options_.tsanSuppressions.empty()) {
            return;
        }
        const char* given = std::getenv("TSAN_OPTIONS");
        env.push_back(std::string("TSAN_OPTIONS=") + (given != nullptr ? given : "") +
                      " suppressions=" + options_.tsanSuppressions);
    }

    Options options_;
    std::filesystem::path work_;
    std::unique_ptr<XServer> x_;
    std::unique_ptr<ChildProcess> program_;
    std::string mainWindow_;
};

} // namespace testsupport
