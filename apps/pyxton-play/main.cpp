// pyxton-play: plays a tune in any format the tune readers know on the
// board, without a window, for a machine with no screen or a script.

#include "apps/pyxton-play/status_line.h"
#include "platform/console.h"
#include "platform/key_reader.h"
#include "platform/main_queue.h"
#include "player/player.h"
#include "serial/comm_port.h"
#include "tunes/read_tune.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kProgram = "pyxton-play";
// Five silence packets: enough for the chip to fall quiet before the port
// closes, whatever frame it was given last.
constexpr auto kSilenceBeforeClose = 100ms;
constexpr auto kStatusInterval = 100ms;
// How often the main thread looks up from the queue; well under the status
// interval, so redraws keep their pace.
constexpr auto kWakeInterval = 25ms;

constexpr const char* kUsage =
    "usage: pyxton-play [--port NAME] [--busy-wait] [--song N] [--mute A,B,C] FILE\n"
    "       pyxton-play --list\n"
    "keys while playing: 1 2 3 mute A B C, a b c solo them\n";

struct Options {
    bool list = false;
    bool help = false;
    bool busyWait = false;
    std::string port;
    std::string file;
    tunes::ReadOptions read;
    player::ChannelMask mask;
};

// A song number from 1, as --song takes it.
std::optional<std::size_t> SongNumber(std::string_view text) {
    std::size_t song = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), song);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || song < 1) {
        return std::nullopt;
    }
    return song;
}

std::optional<Options> Parse(int argc, char** argv) {
    Options options;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!filesOnly && arg == "--") {
            filesOnly = true;
        } else if (!filesOnly && arg == "--list") {
            options.list = true;
        } else if (!filesOnly && arg == "--busy-wait") {
            options.busyWait = true;
        } else if (!filesOnly && (arg == "--help" || arg == "-h")) {
            options.help = true;
        } else if (!filesOnly && arg == "--port" && i + 1 < argc) {
            options.port = argv[++i];
        } else if (!filesOnly && arg.starts_with("--port=")) {
            options.port = arg.substr(std::strlen("--port="));
        } else if (!filesOnly && (arg == "--song" || arg.starts_with("--song="))) {
            const auto song = arg == "--song"
                                  ? (i + 1 < argc ? SongNumber(argv[++i]) : std::nullopt)
                                  : SongNumber(std::string_view(arg).substr(std::strlen("--song=")));
            if (!song) {
                return std::nullopt;
            }
            options.read.song = *song;
        } else if (!filesOnly && (arg == "--mute" || arg.starts_with("--mute="))) {
            const std::string list = arg == "--mute" ? (i + 1 < argc ? argv[++i] : "") : arg.substr(7);
            const auto channels = player::ParseChannelList(list);
            if (!channels) {
                return std::nullopt;
            }
            options.mask.muted = *channels;
        } else if ((filesOnly || !arg.starts_with("-")) && options.file.empty()) {
            options.file = arg;
        } else {
            return std::nullopt;
        }
    }
    if (options.help || (options.list && options.file.empty() && options.port.empty()) ||
        (!options.list && !options.file.empty())) {
        return options;
    }
    return std::nullopt;
}

// One line on standard error, for a failure or a note alike.
void Fail(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// The window's stored ComPort1 settings (apps/pyxton/form1.ui): the board
// hears the same line from either program.
void ApplyLineSettings(serial::TComPort& port) {
    port.Baud = 19200;
    port.DataBits = 8;
    port.Parity = serial::ptNONE;
    port.StopBits = serial::sbONE;
    port.WinQSizeIn = 8192;
    port.WinQSizeOut = 8192;
    port.ReceiveMode = serial::rmTERM;
    port.SetTerminator("#13#10");
    // Whatever the board says is read and let go, as in the window.
    port.ReceiveCallBack = [](const std::string&) {};
}

// Why a file cannot be loaded at all, in the system's words; nullopt when it
// can be opened. A FIFO or device is turned away before it is opened, since
// opening one may wait for a writer forever.
std::optional<std::string> WhyUnreadable(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) {
        return error.message();
    }
    if (std::filesystem::is_directory(status)) {
        return "is a folder, not a tune file";
    }
    if (!std::filesystem::is_regular_file(status)) {
        return "not a regular file";
    }
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        return errno != 0 ? std::strerror(errno) : "cannot be opened";
    }
    return std::nullopt;
}

// EComError carries "TCOMPORT : cannot open NAME" and the system's text
// after a carriage return; the system's text is the reason.
std::string OpenFailureReason(const std::string& message) {
    const std::size_t cr = message.rfind('\r');
    return cr == std::string::npos ? message : message.substr(cr + 1);
}

class HeadlessView : public player::PlayerView {
public:
    // The player speaks only when something failed: a load or the clock.
    void ShowMessage(const std::string& text) override { messages_.push_back(text); }
    void SetPlayStopEnabled(bool) override {}
    void SetProgress(int position) override { progress_ = position; }
    void RepaintNow() override {}
    void PostToMain(std::function<void()> call) override {
        platform::MainQueue::Instance().Post(std::move(call));
    }

    [[nodiscard]] const std::vector<std::string>& Messages() const { return messages_; }
    [[nodiscard]] int Progress() const { return progress_; }

private:
    // Main thread only, like every view call but PostToMain.
    std::vector<std::string> messages_;
    int progress_ = 0;
};

// Collects Ctrl+C and SIGTERM and wakes the main thread for them and for the
// status line's pace.
class Watcher {
public:
    Watcher()
        : thread_([this] {
              while (!finished_.load()) {
                  if (platform::WaitForStopRequest(
                          std::chrono::duration_cast<std::chrono::milliseconds>(kWakeInterval))) {
                      stopRequested_ = true;
                  }
                  platform::MainQueue::Instance().Notify();
              }
          }) {}
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    Watcher(Watcher&&) = delete;
    Watcher& operator=(Watcher&&) = delete;
    ~Watcher() {
        finished_ = true;
        thread_.join();
    }

    [[nodiscard]] bool StopRequested() const { return stopRequested_.load(); }

private:
    std::atomic<bool> finished_{false};      // set by the main thread, read by the watcher
    std::atomic<bool> stopRequested_{false}; // set by the watcher, read by the main thread
    std::thread thread_;
};

std::string FirstDiscoveredPort() {
    std::vector<std::string> ports;
    serial::EnumComPorts(&ports);
    return ports.empty() ? std::string() : ports.front();
}

int List() {
    std::vector<std::string> ports;
    serial::EnumComPorts(&ports);
    for (const std::string& name : ports) {
        std::printf("%s\n", name.c_str());
    }
    return 0;
}

int Play(const Options& options) {
    // Before any thread starts, so that none of them is ended by Ctrl+C.
    platform::TakeOverStopRequests();
    platform::MainQueue& queue = platform::MainQueue::Instance();
    queue.BindToCurrentThread();

    if (const auto why = WhyUnreadable(options.file)) {
        Fail(options.file + ": " + *why);
        return 1;
    }
    HeadlessView view;
    serial::TComPort port;
    ApplyLineSettings(port);
    // Only the clock thread sends; the port is closed only after the clock
    // has stopped.
    player::ClockBackend clock;
    if (options.busyWait) {
        // The last stretch before each tick spun through rather than slept:
        // steadier still on a busy machine, for a tenth of a processor.
        clock.start = [](std::chrono::nanoseconds period, std::function<void()> tick) {
            return platform::StartPeriodicTimerWith({platform::DefaultWakeLead, true}, period,
                                                    std::move(tick));
        };
    }
    player::Player player(
        view, [&port](std::string_view packet) { port.Send(packet); }, clock);
    player.SetChannelMask(options.mask);
    player.Load(options.file, options.read);
    if (!view.Messages().empty()) {
        Fail(options.file + ": " + view.Messages().front());
        return 1;
    }
    if (player.StreamSize() < 2 * player::FrameSize) {
        Fail(options.file + ": too short to play: a tune needs at least two frames");
        return 1;
    }
    if (player.LoadedUnrecognised() && !tunes::NamedAsRegisterStream(options.file)) {
        Fail(options.file + ": " + std::string(tunes::kUnrecognisedNote));
    }

    port.Port = options.port.empty() ? FirstDiscoveredPort() : options.port;
    if (port.Port.empty()) {
        Fail("no serial port found (--list shows the ports; --port names one)");
        return 1;
    }
    try {
        port.Open();
    } catch (const serial::EComError& error) {
        Fail("cannot open " + port.Port + ": " + OpenFailureReason(error.what()));
        return 1;
    }
    player.PortOpen = true;
    player.StartClock();
    if (player.TimerId() == 0) {
        Fail(view.Messages().empty() ? "the clock did not start" : view.Messages().front());
        port.Close();
        return 1;
    }

    const bool terminal = platform::IsTerminal(STDOUT_FILENO);
    // A register stream has no title of its own; its file's name stands in.
    std::string title = player.Title();
    if (title.empty()) {
        title = std::filesystem::path(options.file).filename().string();
    }
    const auto draw = [&] {
        std::string line =
            pyxton_play::StatusLine(title, player.StreamPos(), player.StreamSize(), view.Progress());
        if (const std::string mask = player::DescribeMask(player.GetChannelMask()); !mask.empty()) {
            line += "  [" + mask + "]";
        }
        // Back to the line's start, the text, and the rest of the old line cleared.
        std::printf("\r%s\x1b[K", line.c_str());
        std::fflush(stdout);
    };
    bool lost = false;
    {
        const Watcher watcher;
        platform::KeyReader keys(STDIN_FILENO);
        auto nextDraw = Clock::now();
        // A board pulled out mid-tune leaves nothing to play to, and a new
        // plug-in gets a new device: say so and end rather than play on to
        // nowhere.
        const auto ended = [&] {
            lost = lost || port.LineLost();
            return lost || watcher.StopRequested();
        };
        while (!ended()) {
            if (terminal && Clock::now() >= nextDraw) {
                draw();
                nextDraw = Clock::now() + kStatusInterval;
            }
            queue.DrainUntil(
                [&] { return ended() || (terminal && Clock::now() >= nextDraw) || keys.Pending(); });
            player::ChannelMask mask = player.GetChannelMask();
            bool changed = false;
            for (const char key : keys.Take()) {
                changed = player::ApplyChannelKey(mask, key) || changed;
            }
            if (changed) {
                player.SetChannelMask(mask);
                nextDraw = Clock::now();
            }
        }

        player.Stop();
        if (!lost) {
            const auto quietUntil = Clock::now() + kSilenceBeforeClose;
            queue.DrainUntil([&] { return Clock::now() >= quietUntil; });
        }
        player.StopClock();
        player.PortOpen = false;
        port.Close();
    }
    if (terminal) {
        std::printf("\n");
        std::fflush(stdout);
    }
    if (lost) {
        Fail("lost " + port.Port + ": the device has gone (was the board unplugged?)");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = Parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    try {
        return options->list ? List() : Play(*options);
    } catch (const std::exception& error) {
        Fail(error.what());
        return 1;
    }
}
