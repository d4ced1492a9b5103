#include "tunes/modules/pt2_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/modules/module_image.h"
#include "tunes/modules/module_run.h"
#include "tunes/modules/pt3_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Plays a ProTracker 2 module the way the tracker's own 50 Hz player does.
// That player spreads a row over three calls: channel A's line is read two
// calls before the row sounds, B's one call before, C's on the row's own
// call, and all three take effect together then. Every integer keeps the
// width and signedness it has there.
namespace tunes {
namespace {

constexpr std::size_t kDelayAt = 0x00;
constexpr std::size_t kPositionCountAt = 0x01;
constexpr std::size_t kLoopPositionAt = 0x02;
constexpr std::size_t kSampleTableAt = 0x03;
constexpr std::size_t kOrnamentTableAt = 0x43;
constexpr std::size_t kPatternTableAt = 0x63;
constexpr std::size_t kTitleAt = 0x65;
constexpr std::size_t kTitleLength = 30;
constexpr std::size_t kPositionListAt = 0x83;
constexpr std::size_t kMaxPositions = 256;
constexpr std::uint8_t kPositionListEnd = 0xFF;
constexpr std::size_t kPatternEntrySize = 6;
constexpr int kNoteCount = 96;
constexpr std::uint8_t kDefaultVolume = 15;
constexpr std::size_t kDefaultSample = 1;
constexpr std::size_t kDefaultOrnament = 0;

// A sample line is three bytes: nnnnnsTN, aaaaHHHH, LLLLLLLL (noise value,
// shift sign, tone off, noise off; amplitude, tone shift).
constexpr std::uint8_t kNoiseOff = 0x01;
constexpr std::uint8_t kToneOff = 0x02;
constexpr std::uint8_t kShiftUp = 0x04;
constexpr std::size_t kSampleLineSize = 3;

// The tick counter's values on which the player reads a channel's line.
constexpr std::uint8_t kTickA = 2;
constexpr std::uint8_t kTickB = 1;
constexpr std::uint8_t kTickC = 0;

enum class Glide : std::uint8_t { kNone, kGlissando, kPortamento };

struct Channel {
    std::size_t address = 0;                // next pattern byte
    std::size_t sample = 0;                 // the sample's length byte
    std::size_t ornament = 0;               // the ornament's length byte
    std::optional<std::size_t> pendingLine; // read, waiting for the row
    std::uint8_t samplePosition = 0;
    std::uint8_t ornamentPosition = 0;
    std::uint8_t volume = kDefaultVolume;
    std::uint8_t skip = 0;       // lines to skip after each line
    std::int8_t skipCounter = 0; // the line is read once this passes below zero
    std::uint8_t note = 0;
    std::uint8_t slideToNote = 0;
    std::uint8_t noiseBase = 0; // added to the noise of this channel's sample lines
    bool enabled = false;
    bool envelopeEnabled = false;
    Glide glide = Glide::kNone;
    std::int8_t glideStep = 0;
    std::int16_t toneDelta = 0; // what is left of a portamento's distance
    std::int16_t toneSlide = 0;
    std::uint16_t tone = 0;
    std::uint8_t amplitude = 0;
};

class Player {
public:
    explicit Player(ModuleImage& image) : image_(image) {}

    void Start() {
        delay_ = image_.Byte(kDelayAt, "the header");
        tickCounter_ = delay_;
        patternTable_ = image_.Word(kPatternTableAt, "the header");
        for (auto& channel : channels_) {
            channel.sample = SampleAddress(kDefaultSample);
            channel.ornament = OrnamentAddress(kDefaultOrnament);
        }
        EnterPosition(0);
    }

    std::size_t Position() const { return position_; }
    // True in the call whose line starts a position's pattern.
    bool EnteredPosition() const { return entered_; }

    // One 50 Hz call. False, with no frame, once the position list would
    // start again.
    bool Step(Frame& frame) {
        envelopeWritten_ = false;
        entered_ = false;
        mixer_ = 0;
        const auto tick = --tickCounter_;
        if (tick == kTickA) {
            auto& first = channels_[0];
            if (--first.skipCounter < 0) {
                if (image_.Byte(first.address, "the pattern data") == 0) {
                    if (!NextPosition()) {
                        return false;
                    }
                }
                if (firstLineOfPosition_) {
                    entered_ = true;
                    firstLineOfPosition_ = false;
                }
                ReadLine(first);
            }
        } else if (tick == kTickB) {
            if (--channels_[1].skipCounter < 0) {
                ReadLine(channels_[1]);
            }
        } else if (tick == kTickC) {
            if (--channels_[2].skipCounter < 0) {
                ReadLine(channels_[2]);
            }
            for (auto& channel : channels_) {
                if (channel.pendingLine) {
                    PlayLine(channel, *channel.pendingLine);
                    channel.pendingLine.reset();
                }
            }
            tickCounter_ = delay_;
        }
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            Sound(channels_[c], c);
        }

        WriteChannels(frame, channels_);
        frame[ay::kNoisePeriod] = noise_;
        frame[ay::kMixer] = mixer_;
        frame[ay::kEnvelopeFine] = static_cast<std::uint8_t>(envelopePeriod_ & 0xFF);
        frame[ay::kEnvelopeCoarse] = static_cast<std::uint8_t>(envelopePeriod_ >> 8);
        frame[ay::kEnvelopeShape] = envelopeWritten_ ? envelopeShape_ : kNoEnvelopeWrite;
        return true;
    }

private:
    std::size_t SampleAddress(std::size_t number) const {
        return image_.Word(kSampleTableAt + number * 2, "the sample table");
    }
    std::size_t OrnamentAddress(std::size_t number) const {
        return image_.Word(kOrnamentTableAt + number * 2, "the ornament table");
    }

    void EnterPosition(std::size_t position) {
        position_ = position;
        firstLineOfPosition_ = true;
        const std::size_t pattern = image_.Byte(kPositionListAt + position, "the position list");
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            channels_[c].address =
                image_.Word(patternTable_ + pattern * kPatternEntrySize + c * 2, "the pattern table");
        }
    }

    bool NextPosition() {
        const std::size_t next = position_ + 1;
        if (next >= kMaxPositions ||
            image_.Byte(kPositionListAt + next, "the position list") == kPositionListEnd) {
            return false;
        }
        EnterPosition(next);
        return true;
    }

    std::uint8_t Next(std::size_t& at) {
        ++at;
        return image_.Byte(at, "the pattern data");
    }

    // Reads one line when its channel's turn comes: only how many lines to
    // skip acts at once; the rest waits for the row (PlayLine).
    void ReadLine(Channel& channel) {
        channel.pendingLine = channel.address;
        channel.address = WalkLine(channel, channel.address, false);
        channel.skipCounter = Signed8(channel.skip);
    }

    void PlayLine(Channel& channel, std::size_t at) { WalkLine(channel, at, true); }

    // Commands up to the line's note, rest or empty mark; returns the
    // address after the line. With `play` false only the skip count is taken.
    std::size_t WalkLine(Channel& channel, std::size_t at, bool play) {
        bool glideCommand = false;
        for (bool lineEnds = false; !lineEnds; ++at) {
            const std::uint8_t command = image_.Byte(at, "the pattern data");
            if (command >= 0xE1) {
                if (play) {
                    channel.sample = SampleAddress(command - 0xE0u);
                }
            } else if (command == 0xE0) {
                if (play) {
                    channel.samplePosition = 0;
                    channel.ornamentPosition = 0;
                    channel.toneSlide = 0;
                    channel.glide = Glide::kNone;
                    channel.enabled = false;
                }
                lineEnds = true;
            } else if (command >= 0x80) {
                if (play) {
                    StartNote(channel, static_cast<std::uint8_t>(command - 0x80), glideCommand);
                }
                lineEnds = true;
            } else if (command == 0x7F) {
                if (play) {
                    channel.envelopeEnabled = false;
                }
            } else if (command >= 0x71) {
                const auto low = Next(at);
                const auto high = Next(at);
                if (play) {
                    channel.envelopeEnabled = true;
                    envelopeShape_ = static_cast<std::uint8_t>(command - 0x70);
                    envelopePeriod_ = static_cast<std::uint16_t>(high << 8 | low);
                    envelopeWritten_ = true;
                }
            } else if (command == 0x70) {
                lineEnds = true;
            } else if (command >= 0x60) {
                if (play) {
                    channel.ornament = OrnamentAddress(command - 0x60u);
                    channel.ornamentPosition = 0;
                }
            } else if (command >= 0x20) {
                channel.skip = command - 0x20;
            } else if (command >= 0x10) {
                if (play) {
                    channel.volume = command - 0x10;
                }
            } else if (command == 0x0F) {
                const auto delay = Next(at);
                if (play) {
                    delay_ = delay;
                }
            } else if (command == 0x0E) {
                const auto step = Next(at);
                if (play) {
                    channel.glideStep = Signed8(step);
                    channel.glide = Glide::kGlissando;
                    glideCommand = true;
                }
            } else if (command == 0x0D) {
                const auto step = Next(at);
                const auto low = Next(at);
                const auto high = Next(at);
                if (play) {
                    channel.glideStep = Signed8(step < 0x80 ? step : -Signed8(step));
                    // The tracker stored the distance when it saved the
                    // module, and the player trusts it.
                    channel.toneDelta = Signed16(high << 8 | low);
                    channel.glide = Glide::kPortamento;
                    glideCommand = true;
                }
            } else if (command == 0x0C) {
                if (play) {
                    channel.glide = Glide::kNone;
                }
            } else {
                const auto noise = Next(at);
                if (play) {
                    channel.noiseBase = noise;
                }
            }
        }
        return at;
    }

    void StartNote(Channel& channel, std::uint8_t note, bool glideCommand) {
        channel.samplePosition = 0;
        channel.ornamentPosition = 0;
        channel.toneSlide = 0;
        channel.enabled = true;
        if (!glideCommand) {
            channel.note = note;
            channel.glide = Glide::kNone;
            return;
        }
        channel.slideToNote = note;
        if (channel.glide == Glide::kGlissando) {
            channel.note = note;
        } else if (note > channel.note) {
            channel.glideStep = Signed8(-channel.glideStep);
        }
    }

    static int NoteTone(int note) {
        return pt3::kSoundTracker[static_cast<std::size_t>(std::clamp(note, 0, kNoteCount - 1))];
    }

    // The channel's registers for this call from its sample line, ornament
    // step and slide; then every counter moves on.
    void Sound(Channel& channel, std::size_t index) {
        if (!channel.enabled) {
            channel.amplitude = 0;
            return;
        }
        const std::size_t sample = channel.sample;
        const auto sampleLength = image_.TableByte(sample, sample, "a sample");
        const auto sampleLoop = image_.TableByte(sample, sample + 1, "a sample");
        // The player steps through a sample with an 8-bit offset.
        const std::size_t line =
            sample + 2 + static_cast<std::uint8_t>(channel.samplePosition * kSampleLineSize);
        const auto flags = image_.TableByte(sample, line, "a sample");
        const auto levels = image_.TableByte(sample, line + 1, "a sample");
        const auto low = image_.TableByte(sample, line + 2, "a sample");
        int shift = (levels & 0x0F) << 8 | low;
        if ((flags & kShiftUp) == 0) {
            shift = -shift;
        }

        const std::size_t ornament = channel.ornament;
        const auto ornamentLength = image_.TableByte(ornament, ornament, "an ornament");
        const auto ornamentLoop = image_.TableByte(ornament, ornament + 1, "an ornament");
        const auto step =
            Signed8(image_.TableByte(ornament, ornament + 2 + channel.ornamentPosition, "an ornament"));
        const int tone = NoteTone(Signed8(channel.note + step)) + shift + channel.toneSlide;
        channel.tone = static_cast<std::uint16_t>(tone & ay::kMaxTonePeriod);

        if (channel.glide == Glide::kPortamento) {
            channel.toneDelta = Signed16(channel.toneDelta - std::abs(channel.glideStep));
            if (channel.toneDelta < 0) {
                channel.note = channel.slideToNote;
                channel.glide = Glide::kNone;
                channel.toneSlide = 0;
            }
        }
        if (channel.glide != Glide::kNone) {
            channel.toneSlide = Signed16(channel.toneSlide + channel.glideStep);
        }

        channel.amplitude = pt3::kVolume[channel.volume & 0x0F][levels >> 4];
        if (channel.envelopeEnabled) {
            channel.amplitude |= ay::kEnvelopeMode;
        }
        if ((flags & kNoiseOff) == 0) {
            noise_ = static_cast<std::uint8_t>((flags >> 3) + channel.noiseBase);
        }
        const auto toneBit = static_cast<std::uint8_t>((flags & kToneOff) != 0 ? ay::ToneOff(index) : 0u);
        const auto noiseBit = static_cast<std::uint8_t>((flags & kNoiseOff) != 0 ? ay::NoiseOff(index) : 0u);
        mixer_ = static_cast<std::uint8_t>(mixer_ | toneBit | noiseBit);

        if (++channel.samplePosition >= sampleLength) {
            channel.samplePosition = sampleLoop;
        }
        if (++channel.ornamentPosition >= ornamentLength) {
            channel.ornamentPosition = ornamentLoop;
        }
    }

    ModuleImage& image_;
    std::array<Channel, ay::kChannels> channels_{};
    std::size_t patternTable_ = 0;
    std::size_t position_ = 0;
    bool firstLineOfPosition_ = false;
    bool entered_ = false;
    std::uint8_t delay_ = 0;
    std::uint8_t tickCounter_ = 0;
    std::uint8_t noise_ = 0;
    std::uint8_t mixer_ = 0;
    std::uint16_t envelopePeriod_ = 0;
    std::uint8_t envelopeShape_ = 0;
    bool envelopeWritten_ = false;
};

// How a module's structure must hold together before the bytes are taken
// for one: the position list ends where the format says, and every
// pattern it names points into the file, channel A's data running to its
// end mark.
struct Layout {
    std::size_t positions = 0;
};

bool LineRunsToEnd(Bytes bytes, std::size_t at) {
    // Channel A's data is lines until a zero where a line would start.
    bool lineStart = true;
    while (at < bytes.size()) {
        const std::uint8_t command = bytes[at];
        if (command == 0 && lineStart) {
            return true;
        }
        lineStart = command == 0x70 || (command >= 0x80 && command <= 0xE0);
        std::size_t length = 1;
        if (command >= 0x71 && command <= 0x7E) {
            length = 3;
        } else if (command == 0x0D) {
            length = 4;
        } else if (command <= 0x0F && command != 0x0C) {
            length = 2;
        }
        at += length;
    }
    return false;
}

std::optional<Layout> CheckLayout(Bytes bytes) {
    if (bytes.size() <= kPositionListAt + 1 || bytes[kDelayAt] == 0) {
        return std::nullopt;
    }
    Layout layout;
    std::size_t at = kPositionListAt;
    while (at < bytes.size() && bytes[at] != kPositionListEnd) {
        if (bytes[at] >= 0x80 || ++layout.positions > kMaxPositions - 1) {
            return std::nullopt;
        }
        ++at;
    }
    if (at >= bytes.size() || layout.positions == 0) {
        return std::nullopt;
    }
    const std::size_t dataStart = at + 1;
    const std::size_t patternTable = bytes[kPatternTableAt] | bytes[kPatternTableAt + 1] << 8;
    if (patternTable < dataStart) {
        return std::nullopt;
    }
    std::array<bool, 0x80> checked{};
    for (std::size_t p = 0; p < layout.positions; ++p) {
        const std::uint8_t pattern = bytes[kPositionListAt + p];
        if (checked[pattern]) {
            continue;
        }
        checked[pattern] = true;
        const std::size_t entry = patternTable + pattern * kPatternEntrySize;
        if (entry + kPatternEntrySize > bytes.size()) {
            return std::nullopt;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t channel = bytes[entry + c * 2] | bytes[entry + c * 2 + 1] << 8;
            if (channel < dataStart || channel >= bytes.size()) {
                return std::nullopt;
            }
        }
        const std::size_t first = bytes[entry] | bytes[entry + 1] << 8;
        if (bytes[first] == 0 || !LineRunsToEnd(bytes, first)) {
            return std::nullopt;
        }
    }
    return layout;
}

ReadResult Play(Bytes bytes, const Layout& layout) {
    ModuleImage image(bytes);
    Tune tune;
    tune.format = "ProTracker 2";
    tune.title = image.Text(kTitleAt, kTitleLength);
    const std::size_t loopPosition = image.Byte(kLoopPositionAt, "the header");
    tune.details.emplace_back("positions", std::to_string(layout.positions));
    tune.details.emplace_back("loop position", std::to_string(loopPosition));
    if (image.Byte(kPositionCountAt, "the header") != layout.positions) {
        tune.details.emplace_back("positions in the header",
                                  std::to_string(image.Byte(kPositionCountAt, "the header")));
    }

    Player player(image);
    player.Start();
    RunModule(image, tune, [&](Frame& frame) {
        if (!player.Step(frame)) {
            return false;
        }
        if (player.EnteredPosition() && player.Position() == loopPosition) {
            MarkLoop(tune, tune.frames.size());
        }
        return true;
    });
    if (tune.frames.empty()) {
        return Failure("the PT2 module plays nothing");
    }
    return Success(std::move(tune));
}

Bytes AddressSpace(Bytes bytes) {
    return bytes.first(std::min<std::size_t>(bytes.size(), 0x10000));
}

} // namespace

std::optional<ReadResult> ReadPt2(Bytes bytes) {
    const auto layout = CheckLayout(AddressSpace(bytes));
    if (!layout) {
        return std::nullopt;
    }
    try {
        return Play(bytes, *layout);
    } catch (const BadModule& bad) {
        return Failure("the PT2 module is damaged: " + bad.reason);
    }
}

bool ProbePt2(Bytes bytes) {
    return CheckLayout(AddressSpace(bytes)).has_value();
}

} // namespace tunes
