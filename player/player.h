#pragma once

#include "ay/registers.h"
#include "platform/file.h"
#include "platform/periodic_timer.h"
#include "player/board_clock.h"
#include "player/channel_mask.h"
#include "player/sent_frame.h"
#include "player/stream_file.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

inline constexpr auto FrameSize = static_cast<std::int32_t>(ay::kRegisterCount);
inline constexpr std::array<std::uint8_t, 2> PacketTrailer = ay::kTrailer;
inline constexpr ay::Packet SilencePacket = ay::kSilencePacket;

// What the window gives the player. Every call but PostToMain comes on the
// main thread.
class PlayerView {
public:
    virtual ~PlayerView() = default;
    // Modal; returns once dismissed.
    virtual void ShowMessage(const std::string& text) = 0;
    // Button4 "Play" and Button5 "Stop" together.
    virtual void SetPlayStopEnabled(bool enabled) = 0;
    // ProgressBar1's Position, 0..100.
    virtual void SetProgress(int position) = 0;
    // Repaints the window before returning.
    virtual void RepaintNow() = 0;
    // Called on the clock thread: queues call for the main thread and returns
    // at once, never waiting for the main thread.
    virtual void PostToMain(std::function<void()> call) = 0;
    // A tune set to play once has sent its last frame; playback has
    // stopped and rewound. Comes on the main thread, through PostToMain.
    virtual void TuneEnded() {}
};

// What the loaded stream is, for now-playing displays.
struct TuneFacts {
    std::string title; // empty for a register stream
    std::string author;
    std::string format;      // empty for a register stream
    std::int32_t frames = 0; // frames sent per pass (stream frames 1..N-1)
    std::int32_t loopFrame = 1;
    std::size_t songCount = 1;
    std::size_t song = 1;
};

// Hands one packet to the device; called on the clock thread.
using SendProc = std::function<void(std::string_view packet)>;

// The periodic timer; replaceable so tests can make it fail or tick by hand.
struct ClockBackend {
    std::function<platform::TimerId(std::chrono::nanoseconds, std::function<void()>)> start =
        platform::StartPeriodicTimer;
    std::function<void(platform::TimerId)> stop = platform::StopPeriodicTimer;
};

// Runs work (a load's file read and conversion) and returns once it has
// finished. A window runs it on another thread and keeps its own events
// moving meanwhile; an exception escaping work comes out of the runner.
using LoadRunner = std::function<void(const std::function<void()>& work)>;
void RunHere(const std::function<void()>& work);

// The register stream, the playback state and the frame clock.
class Player {
public:
    Player(PlayerView& view, SendProc send, ClockBackend clock = {}, StreamAllocator allocate = ResizeStream);
    ~Player(); // stops the clock
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The load operation, given the full path of a file that exists: a
    // register stream, or a tune in any format the tune readers know (the
    // song options choose, for a file that holds several).
    // True when a stream that can be played was loaded. A Load asked for
    // while another runs (from an event its runner let through) does
    // nothing and returns false.
    bool Load(const std::string& path, const tunes::ReadOptions& options = {});
    // What Load reads and converts the file through; RunHere until set.
    // Main thread, not during a load.
    void SetLoadRunner(LoadRunner run);
    // The clock of the board's chip, for every load from the next on: a
    // tune's periods are rescaled to it so the tune keeps its pitch, and a
    // register stream is taken to be for it. kTunesOwnClock (the default)
    // sends every tune's periods as they are. Main thread only.
    void SetBoardClock(std::uint32_t hz);
    [[nodiscard]] std::uint32_t BoardClock() const { return boardClockHz_; }
    void Play(); // Button4Click
    void Stop(); // Button5Click

    // At its end the tune stops and TuneEnded is called (true), or it goes
    // on from its loop frame (false, the default).
    void SetPlayOnce(bool once);
    // The next frame sent is the tune's frame index (0-based, clamped to the
    // tune), carrying the envelope shape last written at or before it, so an
    // envelope sounds right at once. Playback state is left as it is.
    void Seek(std::int64_t frame);
    // The 0-based index of the tune frame sent last; -1 before the first.
    [[nodiscard]] std::int64_t FrameSent() const;
    [[nodiscard]] TuneFacts Facts() const;

    // Starts the 20 ms clock; shows "Error Starting MM Timer" when it fails.
    void StartClock();
    // Returns once no tick runs or will run; pending refreshes are dropped.
    void StopClock();
    // Empties StreamData (window close).
    void ReleaseStream();

    void TimerTick();
    void ProgressRefresh();

    // Set by the window together with disabling Button1, cleared together
    // with enabling it; read by the tick without PlaybackLock.
    std::atomic<bool> PortOpen{false};

    // Snapshots for the window and tests, taken under PlaybackLock.
    [[nodiscard]] std::int32_t StreamSize() const;
    [[nodiscard]] std::int32_t StreamPos() const;
    [[nodiscard]] bool Playing() const;
    [[nodiscard]] platform::TimerId TimerId() const;
    // The loaded tune's title; empty for a register stream or none.
    [[nodiscard]] std::string Title() const;
    // True when no tune reader recognised the loaded file, so that it plays
    // as raw register frames. Main thread only.
    [[nodiscard]] bool LoadedUnrecognised() const { return loadedUnrecognised_; }
    // Why the last load could not read its file, in the system's terms; no
    // error when it could. The window shows only its fixed message; a
    // program without one can say what went wrong. Main thread only.
    [[nodiscard]] const platform::FileError& LoadFileError() const { return loadFileError_; }
    // The chip clock the loaded stream's periods are for: the board's when it
    // was set at the load, otherwise the tune's own (a register stream's is
    // taken to be tunes::kDefaultClockHz).
    [[nodiscard]] std::uint32_t ClockHz() const;

    // Mute and solo, applied to every frame sent from the next tick on; the
    // loaded stream is never changed.
    void SetChannelMask(const ChannelMask& mask);
    [[nodiscard]] ChannelMask GetChannelMask() const;
    // What the board was sent last; cheap, and never delays the clock.
    [[nodiscard]] SentFrame LastSent() const { return sent_.Read(); }

private:
    // What a posted progress refresh reaches the Player through; closed when
    // the clock stops or the Player goes, so a refresh that runs later does
    // nothing.
    class RefreshGate;
    [[nodiscard]] std::uint64_t Generation() const;

    PlayerView& view_;
    const SendProc send_;
    const ClockBackend clockBackend_;
    const StreamAllocator allocate_;

    mutable std::mutex PlaybackLock;
    struct {
        std::vector<std::uint8_t> StreamData; // guarded by PlaybackLock
        std::int32_t StreamSize = 0;          // guarded by PlaybackLock
        std::int32_t StreamPos = 0;           // guarded by PlaybackLock
        bool Playing = false;                 // guarded by PlaybackLock
        std::string title;                    // guarded by PlaybackLock
        std::uint32_t clockHz = 0;            // guarded by PlaybackLock
        // Byte position of the frame the tune repeats from.
        std::int32_t loopPos = FrameSize; // guarded by PlaybackLock
        bool playOnce = false;            // guarded by PlaybackLock
        // R13 for the first frame after a seek when that frame writes none.
        std::optional<std::uint8_t> seekShape; // guarded by PlaybackLock
        TuneFacts facts;                       // guarded by PlaybackLock
        // Moves on every Load, Play, Stop and Seek.
        std::uint64_t generation = 0; // guarded by PlaybackLock
    } playback_;

    struct {
        platform::TimerId TimerId = 0; // main thread only
        // Written on the main thread only while no tick runs (before the
        // clock starts, after it has stopped); read by the tick.
        std::shared_ptr<RefreshGate> refreshGate;
    } clock_;

    ay::Packet PacketBuffer{};                 // the tick's alone
    bool loadedUnrecognised_ = false;          // main thread only
    LoadRunner runLoad_ = RunHere;             // main thread only
    bool loading_ = false;                     // main thread only
    std::uint32_t boardClockHz_ = 0;           // main thread only
    platform::FileError loadFileError_;        // main thread only
    std::atomic<std::uint8_t> channelMask_{0}; // PackMask's word; set on the main thread, read by the tick
    SentFrameRecord sent_;                     // written by the tick only
};

} // namespace player
