// pyxton-play: plays tunes in any format the tune readers know on the
// board, without a window, for a machine with no screen or a script.

#include "apps/cli/options.h"
#include "apps/pyxton-play/keys.h"
#include "apps/pyxton-play/status_line.h"
#include "platform/arguments.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/keyboard.h"
#include "platform/main_queue.h"
#include "platform/termination_signals.h"
#include "player/board_clock.h"
#include "player/channel_mask.h"
#include "player/player.h"
#include "player/playlist.h"
#include "player/tune_files.h"
#include "serial/comm_port.h"
#include "serial/line_settings.h"
#include "tunes/read_tune.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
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

// Left and Right move this far.
constexpr std::int64_t kSeekFrames = std::int64_t{5} * 50;

constexpr const char* kUsage =
    "usage: pyxton-play [--port NAME] [--clock HZ] [--busy-wait] [--repeat] [--shuffle] [--song N]\n"
    "                   [--mute A,B,C] FILE|FOLDER|PLAYLIST.m3u ...\n"
    "       pyxton-play --list\n"
    "One tune loops; several play once each, in order, then it ends.\n"
    "Keys on a terminal: n next, p previous, space stop/play, Left/Right 5 s back/on, q quit,\n"
    "1 2 3 mute channel A B C, a b c solo it.\n";

struct Options {
    bool list = false;
    bool help = false;
    bool busyWait = false;
    bool repeat = false;
    bool shuffle = false;
    std::optional<std::size_t> song;
    std::uint32_t boardClockHz = player::kTunesOwnClock;
    player::ChannelMask mask;
    std::string port;
    std::vector<std::string> files;
};

std::vector<cli::Option> OptionTable(Options& options) {
    const auto flag = [](bool& set) {
        return [&set](std::string_view) {
            set = true;
            return std::string();
        };
    };
    return {
        {"--port", "NAME", "the serial port the board is on; the first one found when not given",
         [&options](std::string_view value) {
             options.port = value;
             return std::string();
         }},
        {"--clock", "HZ",
         "the clock of the board's chip, 1000000 to 4000000: 1773400 (ZX Spectrum),\n"
         "1777778 (the AVR board, 16 MHz / 9), 2000000 (Atari ST, most YM boards),\n"
         "1000000 (Amstrad CPC). Each tune is rescaled from its own clock to it, so it\n"
         "keeps its pitch; an .ayr is sent as it is. Without it tunes are sent unchanged",
         [&options](std::string_view value) {
             const auto hz = player::ParseBoardClock(value);
             if (!hz) {
                 return "--clock takes a whole number of Hz from " +
                        std::to_string(player::kMinBoardClockHz) + " to " +
                        std::to_string(player::kMaxBoardClockHz) + ", not '" + std::string(value) + "'";
             }
             options.boardClockHz = *hz;
             return std::string();
         }},
        {"--list", "", "list the serial ports found, one a line, and exit", flag(options.list)},
        {"--busy-wait", "",
         "spin through the last stretch before each frame rather than sleep: steadier\n"
         "on a busy machine, for a tenth of a processor",
         flag(options.busyWait)},
        {"--repeat", "", "play the list again from its start when it has ended", flag(options.repeat)},
        {"--shuffle", "", "play the list in a random order", flag(options.shuffle)},
        {"--song", "N", "the song to play from a file that holds several (.ay), from 1",
         [&options](std::string_view value) {
             std::size_t song = 0;
             const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), song);
             if (value.empty() || error != std::errc{} || end != value.data() + value.size() || song < 1) {
                 return "--song takes a song number from 1, not '" + std::string(value) + "'";
             }
             options.song = song;
             return std::string();
         }},
        {"--mute", "A,B,C", "silence these channels, e.g. --mute A,C",
         [&options](std::string_view value) {
             const auto channels = player::ParseChannelList(value);
             if (!channels) {
                 return "--mute takes channel letters A, B, C separated by commas, not '" +
                        std::string(value) + "'";
             }
             options.mask.muted = *channels;
             return std::string();
         }},
        {"--help", "", "show this help and exit", flag(options.help)},
    };
}

// nullopt on a usage error, which the usage alone answers.
std::optional<Options> Parse(const std::vector<std::string>& args) {
    Options options;
    cli::Parsed parsed = cli::Parse(args, OptionTable(options));
    if (!parsed.error.empty()) {
        return std::nullopt;
    }
    options.files = std::move(parsed.operands);
    if (options.help || (options.list && options.files.empty() && options.port.empty()) ||
        (!options.list && !options.files.empty())) {
        return options;
    }
    return std::nullopt;
}

std::string Help() {
    std::ostringstream help;
    help << kUsage << "\nOptions:\n";
    Options unused;
    cli::PrintOptions(help, OptionTable(unused));
    return help.str();
}

void Fail(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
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
    void TuneEnded() override { ended_ = true; }
    void SetPlayStopEnabled(bool) override {}
    void SetProgress(int position) override { progress_ = position; }
    void RepaintNow() override {}
    void PostToMain(std::function<void()> call) override {
        platform::MainQueue::Instance().Post(std::move(call));
    }

    [[nodiscard]] const std::vector<std::string>& Messages() const { return messages_; }
    void ForgetMessages() { messages_.clear(); }
    [[nodiscard]] int Progress() const { return progress_; }
    // Whether a tune played once has ended since the last call.
    bool TakeEnded() { return std::exchange(ended_, false); }
    [[nodiscard]] bool Ended() const { return ended_; }

private:
    // Main thread only, like every view call but PostToMain.
    std::vector<std::string> messages_;
    int progress_ = 0;
    bool ended_ = false;
};

// Collects Ctrl+C and SIGTERM, and the keys typed when keys is active, and
// wakes the main thread for them and for the status line's pace.
class Watcher {
public:
    Watcher(platform::TerminalKeys& keys, platform::TerminationSignals& stopSignals)
        : thread_([this, &keys, &stopSignals] {
              const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kWakeInterval);
              while (!finished_.load()) {
                  // With keys to read, the terminal is waited on and the
                  // signals only looked at.
                  if (stopSignals.Wait(keys.Active() ? std::chrono::milliseconds(0) : wait) != 0) {
                      stopRequested_ = true;
                  }
                  if (keys.Active()) {
                      const std::string typed = keys.Read(wait);
                      if (!typed.empty()) {
                          std::lock_guard lock(keysLock_);
                          for (const pyxton_play::Key key : decoder_.Feed(typed)) {
                              keys_.push_back(key);
                          }
                      }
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
    [[nodiscard]] bool KeysWaiting() const {
        std::lock_guard lock(keysLock_);
        return !keys_.empty();
    }
    std::deque<pyxton_play::Key> TakeKeys() {
        std::lock_guard lock(keysLock_);
        return std::exchange(keys_, {});
    }

private:
    std::atomic<bool> finished_{false};      // set by the main thread, read by the watcher
    std::atomic<bool> stopRequested_{false}; // set by the watcher, read by the main thread
    mutable std::mutex keysLock_;
    std::deque<pyxton_play::Key> keys_; // guarded by keysLock_
    pyxton_play::KeyDecoder decoder_;   // the watcher's alone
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

// The list and the player together: which entry plays, loading the next
// one when a tune ends or a key asks, skipping files that cannot be played.
class Session {
public:
    Session(player::Playlist& list, player::Player& player, HeadlessView& view)
        : list_(list), player_(player), view_(view) {}

    // Loads the first entry that plays, from row on in play order; false when
    // none does. Entries that cannot be played are reported once and dropped.
    bool LoadFrom(std::optional<std::size_t> row) {
        while (row) {
            if (Load(*row)) {
                return true;
            }
            list_.Remove({*row});
            row = list_.Next();
        }
        return false;
    }

    // The tune ended by itself: false when the list has run out.
    bool AfterEnd() {
        const auto before = list_.Current();
        const auto next = list_.AfterEnd();
        if (next && before && *next == *before && list_.LoopsCurrent()) {
            // Left alone after an entry was dropped: it goes on from its
            // loop frame, as a single tune does.
            player_.SetPlayOnce(false);
            player_.Seek(player_.Facts().loopFrame - 1);
            player_.Play();
            return true;
        }
        return LoadFrom(next);
    }

    bool Next() { return LoadFrom(list_.Next()); }
    bool Previous() { return LoadFrom(list_.Previous()); }

    void PlayStop() {
        if (player_.Playing()) {
            resumeAt_ = player_.FrameSent() + 1;
            player_.Stop();
        } else {
            player_.Play();
            if (resumeAt_ > 0) {
                player_.Seek(resumeAt_);
            }
            resumeAt_ = 0;
        }
    }

    void SeekBy(std::int64_t delta) {
        const std::int64_t frames = player_.Facts().frames;
        if (player_.Playing()) {
            player_.Seek(player::SeekBy(player_.FrameSent(), delta, frames));
        } else {
            resumeAt_ = player::SeekBy(resumeAt_, delta, frames);
        }
    }

    [[nodiscard]] const std::string& Title() const { return title_; }
    [[nodiscard]] bool PlayedAny() const { return playedAny_; }

private:
    bool Load(std::size_t row) {
        const player::PlaylistEntry entry = list_.Entries()[row];
        view_.ForgetMessages();
        player_.Load(entry.path, tunes::ReadOptions{entry.song});
        // The window's message for a file it cannot read names no reason;
        // here the system's own words say which file and why.
        if (const platform::FileError& error = player_.LoadFileError()) {
            Fail(entry.path + ": " +
                 (platform::IsFolder(error) ? "is a folder, not a tune file" : platform::Describe(error)));
            return false;
        }
        if (!view_.Messages().empty()) {
            Fail(entry.path + ": " + view_.Messages().front());
            return false;
        }
        if (player_.StreamSize() < 2 * player::FrameSize) {
            Fail(entry.path + ": too short to play: a tune needs at least two frames");
            return false;
        }
        // Said once per entry, not on every repeat.
        if (player_.LoadedUnrecognised() && !tunes::NamedAsRegisterStream(entry.path) &&
            noted_.insert(entry.id).second) {
            Fail(entry.path + ": " + std::string(tunes::kUnrecognisedNote));
        }
        const player::TuneFacts facts = player_.Facts();
        list_.SetFacts(entry.id, player::EntryFactsOf(facts));
        // A register stream has no title of its own; its file's name stands in.
        title_ = facts.title.empty() ? std::filesystem::path(entry.path).filename().string() : facts.title;
        player_.SetPlayOnce(!list_.LoopsCurrent());
        resumeAt_ = 0;
        playedAny_ = true;
        return true;
    }

    player::Playlist& list_;
    player::Player& player_;
    HeadlessView& view_;
    std::string title_;
    std::int64_t resumeAt_ = 0; // where space plays on from after a stop
    bool playedAny_ = false;
    std::set<std::size_t> noted_; // entries already said to be raw register frames
};

// The files, folders and playlists named, as one list in the order asked
// for; what cannot be expanded is reported and left out.
void FillPlaylist(const Options& options, player::Playlist& list) {
    const player::Expansion expansion = player::Expand(options.files, options.song);
    for (const std::string& problem : expansion.problems) {
        Fail(problem);
    }
    for (const player::M3uEntry& entry : expansion.entries) {
        list.Add(entry.path, entry.song, entry.allSongs);
    }
    list.SetRepeat(options.repeat ? player::Repeat::All : player::Repeat::Off);
    list.SetShuffle(options.shuffle);
}

player::ClockBackend ChooseClock(bool busyWait) {
    player::ClockBackend clock;
    if (busyWait) {
        // The last stretch before each tick spun through rather than slept:
        // steadier still on a busy machine, for a tenth of a processor.
        clock.start = [](std::chrono::nanoseconds period, std::function<void()> tick) {
            return platform::StartPeriodicTimerWith({platform::DefaultWakeLead, true}, period,
                                                    std::move(tick));
        };
    }
    return clock;
}

// The port named, or the first one found; false, said why, when it will not
// open.
bool OpenPort(serial::TComPort& port, const std::string& named) {
    port.Port = named.empty() ? FirstDiscoveredPort() : named;
    if (port.Port.empty()) {
        Fail("no serial port found (--list shows the ports; --port names one)");
        return false;
    }
    try {
        port.Open();
    } catch (const serial::EComError& error) {
        Fail("cannot open " + port.Port + ": " + OpenFailureReason(error.what()));
        return false;
    }
    return true;
}

// What a key asks of the session; true when it ends the program.
bool Obey(pyxton_play::Key key, Session& session, player::Player& player) {
    switch (key) {
    case pyxton_play::Key::Next:
        return !session.Next();
    case pyxton_play::Key::Previous:
        return !session.Previous();
    case pyxton_play::Key::PlayStop:
        session.PlayStop();
        return false;
    case pyxton_play::Key::Back:
        session.SeekBy(-kSeekFrames);
        return false;
    case pyxton_play::Key::Forward:
        session.SeekBy(kSeekFrames);
        return false;
    case pyxton_play::Key::Quit:
        return true;
    case pyxton_play::Key::MuteA:
    case pyxton_play::Key::MuteB:
    case pyxton_play::Key::MuteC:
    case pyxton_play::Key::SoloA:
    case pyxton_play::Key::SoloB:
    case pyxton_play::Key::SoloC: {
        player::ChannelMask mask = player.GetChannelMask();
        if (player::ApplyChannelKey(mask, pyxton_play::ChannelKeyChar(key))) {
            player.SetChannelMask(mask);
        }
        return false;
    }
    }
    return false;
}

// Back to the line's start, the text, and the rest of the old line cleared.
void DrawStatus(const player::Playlist& list, const Session& session, const player::Player& player,
                const HeadlessView& view) {
    const std::size_t entry = list.Current().value_or(0) + 1;
    std::string line = pyxton_play::ListStatusLine(entry, list.Size(), !player.Playing(), session.Title(),
                                                   player.StreamPos(), player.StreamSize(), view.Progress());
    if (const std::string mask = player::DescribeMask(player.GetChannelMask()); !mask.empty()) {
        line += "  [" + mask + "]";
    }
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
}

// Plays until the list runs out, a key or a stop signal ends it, or the
// line is lost; then the board is left quiet and the port closed. False
// when the line was lost.
bool PlayUntilEnd(player::Playlist& list, Session& session, player::Player& player, HeadlessView& view,
                  serial::TComPort& port, platform::TerminationSignals& stopSignals, bool terminal) {
    platform::MainQueue& queue = platform::MainQueue::Instance();
    // Keys only where a person types: not from a script's pipe or /dev/null.
    platform::TerminalKeys keys(terminal ? STDIN_FILENO : -1);
    Watcher watcher(keys, stopSignals);
    bool lost = false;
    bool finished = false;
    auto nextDraw = Clock::now();
    // A board pulled out mid-tune leaves nothing to play to, and a new
    // plug-in gets a new device: say so and end rather than play on to
    // nowhere.
    const auto ended = [&] {
        lost = lost || port.LineLost();
        return lost || finished || watcher.StopRequested();
    };
    while (!ended()) {
        if (view.TakeEnded()) {
            finished = !session.AfterEnd();
            nextDraw = Clock::now();
        }
        for (const pyxton_play::Key key : watcher.TakeKeys()) {
            finished = Obey(key, session, player) || finished;
            nextDraw = Clock::now();
        }
        if (terminal && Clock::now() >= nextDraw) {
            DrawStatus(list, session, player, view);
            nextDraw = Clock::now() + kStatusInterval;
        }
        queue.DrainUntil([&] {
            return ended() || view.Ended() || watcher.KeysWaiting() || (terminal && Clock::now() >= nextDraw);
        });
    }

    player.Stop();
    if (!lost) {
        const auto quietUntil = Clock::now() + kSilenceBeforeClose;
        queue.DrainUntil([&] { return Clock::now() >= quietUntil; });
    }
    player.StopClock();
    player.PortOpen = false;
    port.Close();
    return !lost;
}

int Play(const Options& options) {
    // Before any thread starts, so that none of them is ended by Ctrl+C.
    platform::TerminationSignals stopSignals;
    if (!stopSignals.Ok()) {
        Fail(stopSignals.Error());
        return 1;
    }
    platform::MainQueue::Instance().BindToCurrentThread();

    player::Playlist list;
    FillPlaylist(options, list);
    HeadlessView view;
    serial::TComPort port;
    serial::ApplyLineSettings(port, serial::kBoardLine);
    // Whatever the board says is read and let go, as in the window.
    port.ReceiveCallBack = [](const std::string&) {};
    // Only the clock thread sends; the port is closed only after the clock
    // has stopped.
    player::Player player(
        view, [&port](std::string_view packet) { port.Send(packet); }, ChooseClock(options.busyWait));
    player.SetChannelMask(options.mask);
    player.SetBoardClock(options.boardClockHz);
    Session session(list, player, view);
    if (!session.LoadFrom(list.Start()) || !OpenPort(port, options.port)) {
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
    const bool kept = PlayUntilEnd(list, session, player, view, port, stopSignals, terminal);
    if (terminal) {
        std::printf("\n");
        std::fflush(stdout);
    }
    if (!kept) {
        Fail("lost " + port.Port + ": the device has gone (was the board unplugged?)");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::UseUtf8Console();
    const auto options = Parse(platform::CommandLineArguments(argc, argv));
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options->help) {
        std::fputs(Help().c_str(), stdout);
        return 0;
    }
    try {
        return options->list ? List() : Play(*options);
    } catch (const std::exception& error) {
        Fail(error.what());
        return 1;
    }
}
