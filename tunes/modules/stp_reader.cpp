#include "tunes/modules/stp_reader.h"

#include "tunes/modules/module_image.h"
#include "tunes/modules/module_run.h"
#include "tunes/modules/sound_tracker_common.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Plays a compiled Sound Tracker Pro module the way the tracker's own
// replay routine does, byte-wide arithmetic and all.
namespace tunes {
namespace {

constexpr std::size_t kPositionsPointerAt = 1;
constexpr std::size_t kPatternsPointerAt = 3;
constexpr std::size_t kOrnamentsPointerAt = 5;
constexpr std::size_t kSamplesPointerAt = 7;
constexpr std::size_t kHeaderSize = 10;
constexpr std::string_view kSignature = "KSA SOFTWARE COMPILATION OF ";
constexpr std::size_t kTitleLength = 25;
constexpr std::size_t kSignedHeaderSize = kHeaderSize + 28 + kTitleLength;
constexpr std::size_t kPatternEntrySize = 6;
constexpr std::uint8_t kPatternEnd = 0x00;
constexpr int kMaxCheckedLines = 256;
// The routine doubles note + ornament step in a byte to index its period
// table, so the note wraps at 128; the 32 notes past the table read what
// follows the routine in memory, taken as empty (period 0).
constexpr std::uint8_t kNoteWrap = 0x7F;
// The envelope command points the ornament at the routine's own empty one:
// three zero steps, length 1, loop 0. A line without a note leaves the
// position where the last ornament had it, and the position goes back to
// the loop only when it meets the length, so the routine reads on: into
// the silent pattern each channel starts on, then into its start-up
// instructions. Their first two bytes are opcodes (DI, then a store of HL);
// what follows is an address that depends on where the routine was
// assembled, so it is taken as no step.
constexpr std::array<std::uint8_t, 10> kRoutineOrnament{0x00, 0x00, 0x00, 0x70, 0x80,
                                                        0xF1, 0xD0, 0x00, 0xF3, 0x22};
// The routine hands the chip what it worked out two calls before, and its
// first line comes on its second line tick; until then the chip holds the
// routine's start-up registers: noise 0xFF, every tone and noise off.
constexpr std::size_t kOutputDelay = 2;
constexpr std::uint8_t kStartNoise = 0xFF;
// Sample line, first byte >> 1: tone and noise off, where the shift after
// each channel carries them to its bits of R7.
constexpr std::uint8_t kMixerBits = 0x48;

struct Layout {
    std::size_t positions = 0;
    std::size_t patterns = 0;
    std::size_t ornaments = 0;
    std::size_t samples = 0;
    std::size_t positionCount = 0;
    std::size_t loopPosition = 0;
    // Modules compiled for a fixed address hold pointers that are that far
    // off the file's own offsets; the first pattern starts just after the
    // header.
    std::size_t shift = 0;
    bool signature = false;
};

struct Channel {
    std::size_t address = 0;
    std::size_t sample = 0; // first line
    std::size_t ornament = 0;
    std::uint8_t sampleLoop = 0;
    std::uint8_t sampleLength = 0;
    std::uint8_t ornamentLoop = 0;
    std::uint8_t ornamentLength = 0;
    std::uint8_t samplePosition = 0;
    std::uint8_t ornamentPosition = 0;
    std::uint8_t note = 0;
    std::uint8_t volume = 0;
    std::uint8_t skip = 0;
    std::int8_t skipCounter = 1;
    std::int8_t glissando = 0;
    std::int16_t slide = 0;
    std::uint16_t tone = 0;
    std::uint8_t amplitude = 0;
    bool enabled = false;
    bool envelope = false;
    bool routineOrnament = false;
};

class Player {
public:
    Player(const ModuleImage& image, const Layout& layout)
        : image_(image), layout_(layout), delay_(image.Byte(0, "the header")) {
        EnterPosition(0);
        for (auto& channel : channels_) {
            SelectSample(channel, 0);
            SelectOrnament(channel, 0);
        }
        Frame start{};
        start[ay::kNoisePeriod] = kStartNoise;
        start[ay::kMixer] = ay::kMixerAllOff;
        start[ay::kEnvelopeShape] = kNoEnvelopeWrite;
        pending_.fill(start);
    }

    std::size_t Position() const { return position_; }

    bool Step(Frame& frame) {
        if (--delayCounter_ == 0) {
            delayCounter_ = delay_;
            auto& first = channels_[0];
            if (--first.skipCounter < 0) {
                if (image_.Byte(first.address, "the pattern data") == kPatternEnd) {
                    std::size_t next = position_ + 1;
                    if (next >= layout_.positionCount) {
                        return false;
                    }
                    EnterPosition(next);
                }
                ReadLine(first);
            }
            for (std::size_t c = 1; c < channels_.size(); ++c) {
                if (--channels_[c].skipCounter < 0) {
                    ReadLine(channels_[c]);
                }
            }
        }
        std::uint8_t mixer = 0;
        sound_tracker::EveryCallRegisters registers{};
        for (auto& channel : channels_) {
            Sound(channel, mixer);
        }
        WriteChannels(registers, channels_);
        registers[ay::kNoisePeriod] = noise_;
        registers[ay::kMixer] = mixer;
        frame = pending_[next_];
        chip_.Write(pending_[next_], registers, shape_, envelopePeriod_);
        next_ = (next_ + 1) % kOutputDelay;
        shape_ = 0;
        return true;
    }

private:
    std::size_t Pointer(std::size_t at, std::string_view what) const {
        const std::size_t value = image_.Word(at, what);
        if (value < layout_.shift) {
            throw BadModule{std::string(what) + " points before the module"};
        }
        return value - layout_.shift;
    }

    void EnterPosition(std::size_t position) {
        position_ = position;
        const std::size_t entry = layout_.positions + 2 + position * 2;
        const std::size_t pattern = layout_.patterns + image_.Byte(entry, "the position list");
        transposition_ = image_.Byte(entry + 1, "the position list");
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            channels_[c].address = Pointer(pattern + c * 2, "the pattern table");
        }
    }

    void SelectSample(Channel& channel, std::size_t number) {
        const std::size_t at = Pointer(layout_.samples + number * 2, "the sample table");
        channel.sampleLoop = image_.TableByte(at);
        channel.sampleLength = image_.TableByte(at + 1);
        channel.sample = at + 2;
    }

    void SelectOrnament(Channel& channel, std::size_t number) {
        const std::size_t at = Pointer(layout_.ornaments + number * 2, "the ornament table");
        channel.ornamentLoop = image_.TableByte(at);
        channel.ornamentLength = image_.TableByte(at + 1);
        channel.ornament = at + 2;
    }

    void ReadLine(Channel& channel) {
        for (bool ends = false; !ends; ++channel.address) {
            const auto command = image_.Byte(channel.address, "the pattern data");
            if (command >= 0x01 && command <= 0x60) {
                channel.note = static_cast<std::uint8_t>(command - 1 + transposition_);
                channel.samplePosition = 0;
                channel.ornamentPosition = 0;
                channel.slide = 0;
                channel.enabled = true;
                ends = true;
            } else if (command >= 0x61 && command <= 0x6F) {
                SelectSample(channel, command - 0x61u);
            } else if (command >= 0x70 && command <= 0x7F) {
                SelectOrnament(channel, command - 0x70u);
                channel.routineOrnament = false;
                channel.envelope = false;
                channel.glissando = 0;
            } else if (command >= 0x80 && command <= 0xBF) {
                channel.skip = static_cast<std::uint8_t>(command - 0x80);
            } else if (command >= 0xC0 && command <= 0xCF) {
                if (command != 0xC0) {
                    shape_ = static_cast<std::uint8_t>(command - 0xC0);
                    envelopePeriod_ = image_.Byte(++channel.address, "the pattern data");
                }
                channel.envelope = true;
                channel.routineOrnament = true;
                channel.ornamentLoop = 0;
                channel.ornamentLength = 1;
                channel.glissando = 0;
            } else if (command >= 0xD0 && command <= 0xDF) {
                channel.enabled = false;
                ends = true;
            } else if (command >= 0xE0 && command <= 0xEF) {
                ends = true;
            } else if (command == 0xF0) {
                channel.glissando =
                    static_cast<std::int8_t>(image_.Byte(++channel.address, "the pattern data"));
            } else if (command >= 0xF1) {
                channel.volume = static_cast<std::uint8_t>(command - 0xF1);
            }
        }
        channel.skipCounter = static_cast<std::int8_t>(channel.skip);
    }

    std::uint8_t OrnamentStep(const Channel& channel) const {
        if (channel.routineOrnament) {
            return channel.ornamentPosition < kRoutineOrnament.size()
                       ? kRoutineOrnament[channel.ornamentPosition]
                       : 0;
        }
        return image_.TableByte(channel.ornament + channel.ornamentPosition);
    }

    void Sound(Channel& channel, std::uint8_t& mixer) {
        if (channel.enabled) {
            channel.slide = static_cast<std::int16_t>(channel.slide + channel.glissando);
            const auto note = static_cast<std::uint8_t>((channel.note + OrnamentStep(channel)) & kNoteWrap);
            const std::size_t line = channel.sample + static_cast<std::uint8_t>(channel.samplePosition * 4);
            const auto levels = image_.TableByte(line);
            const auto flags = image_.TableByte(line + 1);
            const auto shift =
                static_cast<std::uint16_t>(image_.TableByte(line + 2) | image_.TableByte(line + 3) << 8);
            const std::uint16_t period =
                note < sound_tracker::kNotes.size() ? sound_tracker::kNotes[note] : 0;
            channel.tone = static_cast<std::uint16_t>((period + channel.slide + shift) & ay::kMaxTonePeriod);
            const auto amplitude = static_cast<std::int8_t>((levels & 0x0F) - channel.volume);
            channel.amplitude = amplitude < 0 ? 0 : static_cast<std::uint8_t>(amplitude);
            if ((flags & 0x01) != 0 && channel.envelope) {
                channel.amplitude |= ay::kEnvelopeMode;
            }
            mixer = static_cast<std::uint8_t>(mixer | ((levels >> 1) & kMixerBits));
            if ((levels & 0x80) == 0) {
                noise_ = (flags >> 1) & 0x1F;
            }
            if (++channel.ornamentPosition == channel.ornamentLength) {
                channel.ornamentPosition = channel.ornamentLoop;
            }
            if (++channel.samplePosition >= channel.sampleLength) {
                channel.samplePosition = channel.sampleLoop;
                if ((channel.sampleLoop & 0x80) != 0) {
                    channel.enabled = false;
                }
            }
        } else {
            mixer = static_cast<std::uint8_t>(mixer | kMixerBits);
            channel.amplitude = 0;
        }
        mixer = static_cast<std::uint8_t>(mixer >> 1);
    }

    const ModuleImage& image_;
    const Layout layout_;
    std::array<Channel, ay::kChannels> channels_{};
    std::array<Frame, kOutputDelay> pending_{};
    std::size_t next_ = 0;
    sound_tracker::Chip chip_;
    std::size_t position_ = 0;
    std::uint8_t delay_ = 0;
    std::uint8_t delayCounter_ = 1;
    std::uint8_t transposition_ = 0;
    std::uint8_t noise_ = kStartNoise;
    std::uint8_t shape_ = 0;
    std::uint8_t envelopePeriod_ = 0;
};

bool PatternEnds(const ModuleImage& image, std::size_t at) {
    for (int line = 0; line <= kMaxCheckedLines; ++line) {
        if (!image.Holds(at)) {
            return false;
        }
        if (image.ByteOrZero(at) == kPatternEnd) {
            return true;
        }
        for (bool ends = false; !ends;) {
            if (!image.Holds(at)) {
                return false;
            }
            const auto command = image.ByteOrZero(at++);
            ends = (command >= 0x01 && command <= 0x60) || (command >= 0xD0 && command <= 0xEF);
            if ((command >= 0xC1 && command <= 0xCF) || command == 0xF0) {
                ++at;
            }
        }
    }
    return false;
}

std::optional<Layout> CheckStructure(const ModuleImage& image) {
    if (!image.Holds(0, kHeaderSize) || image.ByteOrZero(0) == 0) {
        return std::nullopt;
    }
    Layout layout;
    layout.signature = image.HasText(kHeaderSize, kSignature);
    const std::size_t header = layout.signature ? kSignedHeaderSize : kHeaderSize;
    layout.positions = image.WordOrZero(kPositionsPointerAt);
    layout.patterns = image.WordOrZero(kPatternsPointerAt);
    layout.ornaments = image.WordOrZero(kOrnamentsPointerAt);
    layout.samples = image.WordOrZero(kSamplesPointerAt);
    for (const auto at : {layout.positions, layout.patterns, layout.ornaments, layout.samples}) {
        if (at < header || !image.Holds(at, 2)) {
            return std::nullopt;
        }
    }
    layout.positionCount = image.ByteOrZero(layout.positions);
    layout.loopPosition = image.ByteOrZero(layout.positions + 1);
    if (layout.positionCount == 0 || layout.loopPosition >= layout.positionCount ||
        !image.Holds(layout.positions + 2, layout.positionCount * 2) ||
        !image.Holds(layout.patterns, kPatternEntrySize)) {
        return std::nullopt;
    }
    const std::size_t first = image.WordOrZero(layout.patterns);
    if (first < header) {
        return std::nullopt;
    }
    layout.shift = first - header;
    std::array<bool, 256> checked{};
    for (std::size_t p = 0; p < layout.positionCount; ++p) {
        const auto offset = image.ByteOrZero(layout.positions + 2 + p * 2);
        if (checked[offset]) {
            continue;
        }
        checked[offset] = true;
        const std::size_t entry = layout.patterns + offset;
        if (offset % kPatternEntrySize != 0 || !image.Holds(entry, kPatternEntrySize)) {
            return std::nullopt;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t data = image.WordOrZero(entry + c * 2);
            if (data < layout.shift + header || !image.Holds(data - layout.shift)) {
                return std::nullopt;
            }
        }
        if (!PatternEnds(image, image.WordOrZero(entry) - layout.shift)) {
            return std::nullopt;
        }
    }
    return layout;
}

ReadResult Play(const ModuleImage& image, const Layout& layout) {
    Tune tune;
    tune.format = "Sound Tracker Pro";
    if (layout.signature) {
        tune.title = image.Text(kHeaderSize + kSignature.size(), kTitleLength);
    }
    tune.details.emplace_back("positions", std::to_string(layout.positionCount));
    tune.details.emplace_back("loop position", std::to_string(layout.loopPosition));

    Player player(image, layout);
    std::size_t lastPosition = 0;
    if (layout.loopPosition == 0) {
        // The first line comes on the second line tick.
        MarkLoop(tune, image.Byte(0, "the header") + kOutputDelay);
    }
    RunModule(image, tune, [&](Frame& frame) {
        const bool more = player.Step(frame);
        if (more && player.Position() != lastPosition) {
            lastPosition = player.Position();
            if (lastPosition == layout.loopPosition) {
                MarkLoop(tune, tune.frames.size() + kOutputDelay);
            }
        }
        return more;
    });
    return Success(std::move(tune));
}

} // namespace

std::optional<ReadResult> ReadStp(Bytes bytes) {
    const ModuleImage image(bytes);
    const auto layout = CheckStructure(image);
    if (!layout) {
        if (image.HasText(kHeaderSize, kSignature)) {
            return Failure("the Sound Tracker Pro module is damaged: its tables do not fit the file");
        }
        return std::nullopt;
    }
    try {
        return Play(image, *layout);
    } catch (const BadModule& bad) {
        return Failure("the Sound Tracker Pro module is damaged: " + bad.reason);
    }
}

bool ProbeStp(Bytes bytes) {
    const ModuleImage image(bytes);
    return image.HasText(kHeaderSize, kSignature) || CheckStructure(image).has_value();
}

} // namespace tunes
