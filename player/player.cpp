#include "player/player.h"

#include "ay/registers.h"
#include "tunes/tune.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace player {
namespace {

constexpr std::chrono::milliseconds kFramePeriod{20};
constexpr const char* kLoadError = "Error access file: Cannot open file!";
constexpr const char* kDecodeError = "Cannot play this file: ";
constexpr const char* kClockError = "Error Starting MM Timer";

std::string_view AsText(const ay::Packet& packet) {
    return {reinterpret_cast<const char*>(packet.data()), packet.size()};
}

// Halves go to the even neighbour, whatever the floating-point environment.
int RoundHalfEven(double value) {
    const double below = std::floor(value);
    const double fraction = value - below;
    double rounded = below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) {
        rounded = below + 1.0;
    }
    return static_cast<int>(rounded);
}

} // namespace

void RunHere(const std::function<void()>& work) {
    work();
}

class Player::RefreshGate {
public:
    explicit RefreshGate(Player& player) : player_(&player) {}

    void Close() { player_ = nullptr; }
    [[nodiscard]] bool IsOpen() const { return player_ != nullptr; }

    void Refresh() const {
        if (player_ != nullptr) {
            player_->ProgressRefresh();
        }
    }

    // Only when nothing has started, stopped, loaded or moved playback
    // since that tick: the user may have been quicker than the queue.
    void Ended(std::uint64_t generation) const {
        if (player_ != nullptr && player_->Generation() == generation) {
            player_->Stop();
            player_->view_.TuneEnded();
        }
    }

private:
    // Posted refreshes, StopClock and the destructor all run on the main
    // thread, so this is never read and cleared at once.
    Player* player_;
};

Player::Player(PlayerView& view, SendProc send, ClockBackend clock, StreamAllocator allocate)
    : view_(view), send_(std::move(send)), clockBackend_(std::move(clock)), allocate_(std::move(allocate)) {
    clock_.refreshGate = std::make_shared<RefreshGate>(*this);
}

Player::~Player() {
    StopClock();
}

void Player::SetLoadRunner(LoadRunner run) {
    runLoad_ = std::move(run);
}

void Player::SetBoardClock(std::uint32_t hz) {
    boardClockHz_ = hz;
}

bool Player::Load(const std::string& path, const tunes::ReadOptions& options) {
    // The runner may let queued calls run meanwhile; one of them loading
    // too would interleave two loads' messages and streams.
    if (loading_) {
        return false;
    }
    Stop();
    // Read without the lock: the tick finds Playing false and leaves the
    // stream alone, sending silence however long the read takes.
    StreamLoad load;
    loading_ = true;
    try {
        runLoad_([&, boardClockHz = boardClockHz_] {
            load = LoadStreamFile(path, allocate_, options, boardClockHz);
        });
    } catch (...) {
        loading_ = false;
        throw;
    }
    loading_ = false;
    if (load.failure == StreamLoad::Failure::Unreadable) {
        view_.ShowMessage(kLoadError);
    } else if (load.failure == StreamLoad::Failure::Undecodable) {
        view_.ShowMessage(kDecodeError + load.reason + ".");
    }
    loadedUnrecognised_ = load.failure == StreamLoad::Failure::None && load.unrecognised;
    loadFileError_ = load.failure == StreamLoad::Failure::Unreadable ? load.error : platform::FileError{};
    std::vector<std::uint8_t> stream = std::move(load.stream);
    std::string title = std::move(load.title);
    // A register stream is written for whatever chip it is sent to.
    const std::uint32_t clockHz = load.clockHz != 0 ? load.clockHz : boardClockHz_;
    const auto size = static_cast<std::int32_t>(stream.size());
    TuneFacts facts{title,
                    std::move(load.author),
                    std::move(load.format),
                    std::max(size / FrameSize - 1, 0),
                    1,
                    load.songCount,
                    load.song};
    if (load.loopFrame && *load.loopFrame < static_cast<std::size_t>(size / FrameSize)) {
        facts.loopFrame = static_cast<std::int32_t>(*load.loopFrame);
    }
    {
        std::lock_guard lock(PlaybackLock);
        playback_.StreamData.swap(stream);
        playback_.StreamSize = size;
        playback_.title.swap(title);
        playback_.clockHz = clockHz;
        playback_.loopPos = facts.loopFrame * FrameSize;
        playback_.seekShape.reset();
        playback_.facts = std::move(facts);
        ++playback_.generation;
    }
    // The earlier stream is freed here, outside the lock.
    std::vector<std::uint8_t>{}.swap(stream);

    view_.SetPlayStopEnabled(size >= 2 * FrameSize);
    {
        std::lock_guard lock(PlaybackLock);
        playback_.StreamPos = 0;
    }
    Play();
    return size >= 2 * FrameSize;
}

void Player::Play() {
    std::lock_guard lock(PlaybackLock);
    if (playback_.StreamSize != 0) {
        playback_.Playing = true;
        ++playback_.generation;
    }
}

void Player::Stop() {
    {
        std::lock_guard lock(PlaybackLock);
        playback_.Playing = false;
        playback_.StreamPos = 0;
        playback_.seekShape.reset();
        ++playback_.generation;
    }
    view_.SetProgress(0);
    view_.RepaintNow();
}

void Player::StartClock() {
    if (clock_.TimerId != 0) {
        return;
    }
    if (!clock_.refreshGate->IsOpen()) {
        clock_.refreshGate = std::make_shared<RefreshGate>(*this);
    }
    clock_.TimerId = clockBackend_.start(kFramePeriod, [this] { TimerTick(); });
    if (clock_.TimerId == 0) {
        view_.ShowMessage(kClockError);
    }
}

void Player::StopClock() {
    if (clock_.TimerId != 0) {
        clockBackend_.stop(std::exchange(clock_.TimerId, 0));
    }
    clock_.refreshGate->Close();
}

void Player::ReleaseStream() {
    std::vector<std::uint8_t> released;
    {
        std::lock_guard lock(PlaybackLock);
        playback_.StreamData.swap(released);
        playback_.StreamSize = 0;
        playback_.StreamPos = 0;
        playback_.Playing = false;
        playback_.title.clear();
        playback_.loopPos = FrameSize;
        playback_.seekShape.reset();
        playback_.facts = {};
    }
}

void Player::SetPlayOnce(bool once) {
    std::lock_guard lock(PlaybackLock);
    playback_.playOnce = once;
}

void Player::Seek(std::int64_t frame) {
    std::lock_guard lock(PlaybackLock);
    const std::int64_t frames = playback_.StreamSize / FrameSize - 1;
    if (frames < 1) {
        return;
    }
    // Stream frame 0 is never sent, so tune frame f is stream frame f + 1.
    const std::int64_t target = std::clamp<std::int64_t>(frame, 0, frames - 1) + 1;
    playback_.seekShape.reset();
    for (std::int64_t f = target; f >= 1; --f) {
        const std::uint8_t shape =
            playback_.StreamData[static_cast<std::size_t>(f * FrameSize + ay::kEnvelopeShape)];
        if (shape != tunes::kNoEnvelopeWrite) {
            playback_.seekShape = shape;
            break;
        }
    }
    // The tick steps forward before it sends.
    playback_.StreamPos = static_cast<std::int32_t>((target - 1) * FrameSize);
    ++playback_.generation;
}

std::uint64_t Player::Generation() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.generation;
}

std::int64_t Player::FrameSent() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.StreamPos / FrameSize - 1;
}

TuneFacts Player::Facts() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.facts;
}

void Player::TimerTick() {
    if (!PortOpen.load()) {
        return;
    }
    bool playing = false;
    bool ended = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(PlaybackLock);
        playing = playback_.Playing;
        if (playing) {
            playback_.StreamPos += FrameSize;
            if (playback_.StreamPos >= playback_.StreamSize - 1) {
                ended = playback_.playOnce;
                playback_.StreamPos = playback_.loopPos;
            }
        }
        if (ended) {
            playback_.Playing = false;
            playback_.StreamPos = 0;
            playing = false;
            generation = playback_.generation;
        } else if (playing) {
            const auto frame = playback_.StreamData.begin() + playback_.StreamPos;
            std::copy(frame, frame + FrameSize, PacketBuffer.begin());
            std::copy(PacketTrailer.begin(), PacketTrailer.end(), PacketBuffer.begin() + FrameSize);
            if (playback_.seekShape) {
                if (PacketBuffer[ay::kEnvelopeShape] == tunes::kNoEnvelopeWrite) {
                    PacketBuffer[ay::kEnvelopeShape] = *playback_.seekShape;
                }
                playback_.seekShape.reset();
            }
        }
    }
    if (ended) {
        view_.PostToMain([gate = clock_.refreshGate, generation] { gate->Ended(generation); });
    }
    if (!playing) {
        if (send_) {
            send_(AsText(SilencePacket));
        }
        sent_.Record(SilencePacket);
        return;
    }
    ShapeFrame(std::span(PacketBuffer).first<FrameSize>(), UnpackMask(channelMask_.load()));
    if (send_) {
        send_(AsText(PacketBuffer));
    }
    sent_.Record(PacketBuffer);
    view_.PostToMain([gate = clock_.refreshGate] { gate->Refresh(); });
}

void Player::ProgressRefresh() {
    std::lock_guard lock(PlaybackLock);
    if (!playback_.Playing) {
        return;
    }
    const double percent = 100.0 * playback_.StreamPos / playback_.StreamSize;
    view_.SetProgress(RoundHalfEven(percent));
}

std::int32_t Player::StreamSize() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.StreamSize;
}

std::int32_t Player::StreamPos() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.StreamPos;
}

bool Player::Playing() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.Playing;
}

std::string Player::Title() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.title;
}

std::uint32_t Player::ClockHz() const {
    std::lock_guard lock(PlaybackLock);
    return playback_.clockHz != 0 ? playback_.clockHz : tunes::kDefaultClockHz;
}

void Player::SetChannelMask(const ChannelMask& mask) {
    channelMask_ = PackMask(mask);
}

ChannelMask Player::GetChannelMask() const {
    return UnpackMask(channelMask_.load());
}

platform::TimerId Player::TimerId() const {
    return clock_.TimerId;
}

} // namespace player
