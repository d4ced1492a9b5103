#include "tunes/modules/stc_reader.h"

#include "tunes/modules/module_image.h"
#include "tunes/modules/module_run.h"
#include "tunes/modules/sound_tracker_common.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Plays a compiled Sound Tracker module the way the tracker's own replay
// routine does, byte-wide arithmetic and all.
namespace tunes {
namespace {

constexpr std::size_t kPositionsPointerAt = 1;
constexpr std::size_t kOrnamentsPointerAt = 3;
constexpr std::size_t kPatternsPointerAt = 5;
constexpr std::size_t kIdentifierAt = 7;
constexpr std::size_t kIdentifierLength = 18;
constexpr std::size_t kSamplesAt = 27;
// Each table entry starts with its number; the player finds an entry by
// stepping through the table until the number matches.
constexpr std::size_t kSampleSize = 99;
constexpr std::size_t kOrnamentSize = 33;
// Samples and ornaments are numbered 0..15.
constexpr std::uint8_t kLastNumber = 15;
constexpr std::size_t kPatternEntrySize = 7;
constexpr std::size_t kSampleRepeatAt = 96; // from the sample's first line
constexpr std::uint8_t kPatternEnd = 0xFF;
constexpr std::uint8_t kChannelOff = 0xFF;
// A structure check gives up on a pattern longer than this.
constexpr int kMaxCheckedLines = 256;

// Where the routine keeps the last value its searches left in register C,
// which it then uses as channel A's sample line while A is silent: 0xFD from
// its own register writer, 0x63 and 0x21 from the sample and ornament
// searches, and the module's load address (page-aligned) from the pattern
// search.
constexpr std::uint8_t kAfterRegisterWrite = 0xFD;
constexpr std::uint8_t kAfterSampleSearch = 0x63;
constexpr std::uint8_t kAfterOrnamentSearch = 0x21;
constexpr std::uint8_t kAfterPatternSearch = 0x00;

// Notes past the 96 of the table read the routine's own code that follows
// the table, then the module, which it is compiled to sit just after.
constexpr std::array<std::uint8_t, 29> kCodeAfterNotes{
    0x21, 0x72, 0x7C, 0xAF, 0xB6, 0x3E, 0x0D, 0x20, 0x05, 0xD6, 0x03, 0x2B, 0x2B, 0x2B, 0x0E,
    0xFD, 0x06, 0xFF, 0xED, 0x79, 0x06, 0xBF, 0xED, 0xAB, 0x3D, 0xF2, 0xF3, 0x7F, 0xC9};

// The compilers' own names, which some modules carry where others put a title.
constexpr std::array<std::string_view, 7> kCompilerNames{
    "SONG BY ",    "SONG ST BY",        "SOUND TRACKER", "S.T.FULL EDITION",
    "S.W.COMPILE", "STU SONG COMPILER", "S.T.COMP"};

struct Layout {
    std::size_t positions = 0; // the first entry; the count is the byte before it
    std::size_t ornaments = 0;
    std::size_t patterns = 0;
    std::size_t positionCount = 0;
};

std::optional<std::size_t> FindEntry(const ModuleImage& image, std::size_t table, std::size_t size,
                                     std::uint8_t number) {
    for (std::size_t at = table; at < image.Size(); at += size) {
        if (image.Byte(at, "a table") == number) {
            return at;
        }
    }
    return std::nullopt;
}

struct Channel {
    std::size_t address = 0;
    std::optional<std::size_t> sample; // its first line; unset until one is found
    int sampleNumber = -1;
    std::optional<std::size_t> ornament;
    int ornamentNumber = 0;
    std::uint8_t position = 0; // sample and ornament line
    std::uint8_t note = 0;
    std::uint8_t skipCounter = 0;
    std::uint8_t skip = 0;
    std::uint8_t countdown = kChannelOff; // lines left before the sample repeats
    std::uint8_t envelope = 0;            // 0 off, 1 just set, 2 sounding
};

struct SampleLine {
    std::uint8_t volume = 0;
    std::uint8_t noise = 0;
    bool noiseOff = false;
    bool toneOff = false;
    bool up = false;
    std::uint16_t shift = 0;
};

class Player {
public:
    Player(const ModuleImage& image, const Layout& layout)
        : image_(image), layout_(layout), delay_(image.Byte(0, "the header")),
          songLength_(static_cast<std::uint8_t>(layout.positionCount)) {
        for (auto& channel : channels_) {
            SelectOrnament(channel, 0);
        }
    }

    std::size_t Position() const { return positionsEntered_ == 0 ? 0 : positionsEntered_ - 1u; }

    bool Step(Frame& frame) {
        if (--delayCounter_ == 0) {
            delayCounter_ = delay_;
            auto& first = channels_[0];
            if (LineDue(first)) {
                if (!started_ || image_.Byte(first.address, "the pattern data") == kPatternEnd) {
                    if (started_ && positionsEntered_ >= songLength_) {
                        return false;
                    }
                    EnterNextPosition();
                    started_ = true;
                }
                ReadLine(first);
            }
            for (std::size_t c = 1; c < channels_.size(); ++c) {
                if (LineDue(channels_[c])) {
                    ReadLine(channels_[c]);
                }
            }
        }
        Sound();
        chip_.Write(frame, registers_, shape_, envelopePeriod_);
        registerC_ = kAfterRegisterWrite;
        return true;
    }

private:
    static bool LineDue(Channel& channel) {
        --channel.skipCounter;
        if ((channel.skipCounter & 0x80) == 0) {
            return false;
        }
        channel.skipCounter = channel.skip;
        return true;
    }

    void EnterNextPosition() {
        std::uint8_t index = positionsEntered_;
        if (index >= songLength_) {
            index = 0;
        }
        positionsEntered_ = static_cast<std::uint8_t>(index + 1);
        const std::size_t entry = layout_.positions + index * std::size_t{2};
        const auto pattern = image_.Byte(entry, "the position list");
        transposition_ = image_.Byte(entry + 1, "the position list");
        const auto found = FindEntry(image_, layout_.patterns, kPatternEntrySize, pattern);
        if (!found) {
            throw BadModule{"pattern " + std::to_string(pattern) + " is not in the pattern table"};
        }
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            channels_[c].address = image_.Word(*found + 1 + c * 2, "the pattern table");
        }
        registerC_ = kAfterPatternSearch;
    }

    void SelectSample(Channel& channel, std::uint8_t number) {
        if (!samples_[number]) {
            samples_[number] = FindEntry(image_, kSamplesAt, kSampleSize, number);
        }
        channel.sampleNumber = number;
        channel.sample =
            *samples_[number] ? std::optional<std::size_t>(**samples_[number] + 1) : std::nullopt;
        registerC_ = kAfterSampleSearch;
    }

    void SelectOrnament(Channel& channel, std::uint8_t number) {
        if (!ornaments_[number]) {
            ornaments_[number] = FindEntry(image_, layout_.ornaments, kOrnamentSize, number);
        }
        channel.ornamentNumber = number;
        channel.ornament =
            *ornaments_[number] ? std::optional<std::size_t>(**ornaments_[number] + 1) : std::nullopt;
        registerC_ = kAfterOrnamentSearch;
    }

    // One pattern line of one channel: commands up to a note, rest or empty
    // mark.
    void ReadLine(Channel& channel) {
        for (;;) {
            const auto command = image_.Byte(channel.address++, "the pattern data");
            if (command < 0x60) {
                channel.note = command;
                channel.position = 0;
                channel.countdown = 32;
                return;
            }
            if (command < 0x70) {
                SelectSample(channel, command - 0x60);
            } else if (command < 0x80) {
                SelectOrnament(channel, command - 0x70);
                channel.envelope = 0;
            } else if (command == 0x80) {
                channel.countdown = kChannelOff;
                return;
            } else if (command == 0x81) {
                return;
            } else if (command == 0x82) {
                SelectOrnament(channel, 0);
                channel.envelope = 0;
            } else if (command < 0x8F) {
                shape_ = static_cast<std::uint8_t>(command - 0x80);
                envelopePeriod_ = image_.Byte(channel.address++, "the pattern data");
                channel.envelope = 1;
                SelectOrnament(channel, 0);
            } else {
                channel.skip = static_cast<std::uint8_t>(command - 0xA1);
                channel.skipCounter = channel.skip;
            }
        }
    }

    // Moves the channel one line on in its sample and says which line
    // sounds now. Past the 32nd, the sample's repeat takes over, or the
    // channel falls silent.
    std::uint8_t Advance(Channel& channel) {
        --channel.countdown;
        std::uint8_t line = channel.position;
        channel.position = static_cast<std::uint8_t>((channel.position + 1) & 0x1F);
        if (channel.countdown != 0) {
            return line;
        }
        const auto repeat =
            static_cast<std::uint8_t>(image_.TableByte(*channel.sample + kSampleRepeatAt) - 1);
        if ((repeat & 0x80) != 0) {
            channel.countdown = kChannelOff;
            return line;
        }
        line = repeat;
        channel.position = static_cast<std::uint8_t>((repeat + 1) & 0x1F);
        channel.countdown =
            static_cast<std::uint8_t>(image_.TableByte(*channel.sample + kSampleRepeatAt + 1) + 1);
        return line;
    }

    void RequireTables(const Channel& channel) const {
        if (!channel.sample) {
            throw BadModule{channel.sampleNumber < 0
                                ? "a note plays before any sample is chosen"
                                : "sample " + std::to_string(channel.sampleNumber) + " is not in the file"};
        }
        if (!channel.ornament) {
            throw BadModule{"ornament " + std::to_string(channel.ornamentNumber) + " is not in the file"};
        }
    }

    SampleLine ReadSample(const Channel& channel, std::uint8_t line, bool sounding) const {
        SampleLine out;
        if (!channel.sample) {
            return out;
        }
        const std::size_t at = *channel.sample + static_cast<std::uint8_t>(line * 3);
        const auto read = [this, sounding](std::size_t offset) {
            return sounding ? image_.TableByte(offset) : image_.ByteOrZero(offset);
        };
        const auto levels = read(at);
        const auto flags = read(at + 1);
        out.volume = levels & 0x0F;
        out.noise = flags & 0x1F;
        out.noiseOff = (flags & 0x80) != 0;
        out.toneOff = (flags & 0x40) != 0;
        out.up = (flags & 0x20) != 0;
        out.shift = static_cast<std::uint16_t>((levels & 0xF0) << 4 | read(at + 2));
        return out;
    }

    std::uint16_t NoteTone(std::uint8_t note) const {
        const auto offset = static_cast<std::uint8_t>(note * 2);
        if (offset < sound_tracker::kNotes.size() * 2) {
            return sound_tracker::kNotes[offset / 2u];
        }
        return static_cast<std::uint16_t>(ByteAfterNotes(offset - 192u) | ByteAfterNotes(offset - 191u) << 8);
    }

    std::uint8_t ByteAfterNotes(std::size_t at) const {
        return at < kCodeAfterNotes.size() ? kCodeAfterNotes[at]
                                           : image_.Byte(at - kCodeAfterNotes.size(), "the header");
    }

    std::uint16_t Tone(const Channel& channel, std::uint8_t line, const SampleLine& sample) const {
        const auto step = image_.TableByte(*channel.ornament + line);
        const auto base = NoteTone(static_cast<std::uint8_t>(channel.note + step + transposition_));
        return static_cast<std::uint16_t>(sample.up ? base + sample.shift : base - sample.shift);
    }

    void Envelope(Channel& channel, std::uint8_t& amplitude) {
        if (channel.countdown == kChannelOff || channel.envelope == 0) {
            return;
        }
        if (channel.envelope == 2) {
            shape_ = 0;
        } else {
            channel.envelope = 2;
        }
        amplitude |= ay::kEnvelopeMode;
    }

    // Channel A's masks go to the mixer even while it is silent, from
    // whatever line register C then names; B's and C's only while they
    // sound.
    void Sound() {
        std::uint8_t mixer = 0;
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            auto& channel = channels_[c];
            std::uint8_t line = registerC_;
            if (channel.countdown != kChannelOff) {
                RequireTables(channel);
                line = Advance(channel);
            }
            const bool sounding = channel.countdown != kChannelOff;
            std::uint8_t amplitude = 0;
            if (sounding || c == 0) {
                const auto sample = ReadSample(channel, line, sounding);
                mixer = static_cast<std::uint8_t>(mixer | (sample.toneOff ? ay::ToneOff(c) : 0) |
                                                  (sample.noiseOff ? ay::NoiseOff(c) : 0));
                if (sounding) {
                    if (!sample.noiseOff) {
                        registers_[ay::kNoisePeriod] = sample.noise;
                    }
                    const auto tone = Tone(channel, line, sample);
                    registers_[ay::ToneFine(c)] = static_cast<std::uint8_t>(tone & 0xFF);
                    registers_[ay::ToneCoarse(c)] = static_cast<std::uint8_t>(tone >> 8);
                    amplitude = sample.volume;
                }
            }
            Envelope(channel, amplitude);
            registers_[ay::Volume(c)] = amplitude;
        }
        registers_[ay::kMixer] = mixer;
    }

    const ModuleImage& image_;
    const Layout layout_;
    std::array<Channel, ay::kChannels> channels_{};
    std::array<std::optional<std::optional<std::size_t>>, 16> samples_{};
    std::array<std::optional<std::optional<std::size_t>>, 16> ornaments_{};
    sound_tracker::EveryCallRegisters registers_{};
    sound_tracker::Chip chip_;
    std::uint8_t delay_ = 0;
    std::uint8_t delayCounter_ = 1;
    std::uint8_t songLength_ = 0;
    std::uint8_t positionsEntered_ = 0;
    std::uint8_t transposition_ = 0;
    std::uint8_t shape_ = 0;
    std::uint8_t envelopePeriod_ = 0;
    std::uint8_t registerC_ = kAfterRegisterWrite;
    bool started_ = false;
};

// Channel A's data of a pattern must run line by line to its end mark
// inside the file.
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
            ends = command < 0x60 || command == 0x80 || command == 0x81;
            if (command >= 0x83 && command < 0x8F) {
                ++at;
            }
        }
    }
    return false;
}

std::optional<Layout> CheckStructure(const ModuleImage& image) {
    if (!image.Holds(0, kSamplesAt + kSampleSize) || image.ByteOrZero(0) == 0) {
        return std::nullopt;
    }
    Layout layout;
    const std::size_t positions = image.WordOrZero(kPositionsPointerAt);
    layout.ornaments = image.WordOrZero(kOrnamentsPointerAt);
    layout.patterns = image.WordOrZero(kPatternsPointerAt);
    for (const auto at : {positions, layout.ornaments, layout.patterns}) {
        if (at < kSamplesAt || !image.Holds(at)) {
            return std::nullopt;
        }
    }
    // The samples fill the space from the header to the position list as
    // whole numbered entries, and the ornaments and patterns have tables of
    // their own: bytes that only happen to point inside themselves (a
    // register stream's, say) rarely fit that too.
    if (positions == kSamplesAt || (positions - kSamplesAt) % kSampleSize != 0 ||
        layout.ornaments <= positions || layout.patterns <= positions ||
        layout.ornaments == layout.patterns) {
        return std::nullopt;
    }
    for (std::size_t at = kSamplesAt; at < positions; at += kSampleSize) {
        if (image.ByteOrZero(at) > kLastNumber) {
            return std::nullopt;
        }
    }
    if (image.ByteOrZero(layout.ornaments) > kLastNumber) {
        return std::nullopt;
    }
    if (!image.Holds(layout.ornaments, kOrnamentSize) || !image.Holds(layout.patterns, kPatternEntrySize)) {
        return std::nullopt;
    }
    layout.positionCount = image.ByteOrZero(positions) + std::size_t{1};
    layout.positions = positions + 1;
    if (!image.Holds(layout.positions, layout.positionCount * 2) ||
        layout.positions + layout.positionCount * 2 > std::min(layout.ornaments, layout.patterns)) {
        return std::nullopt;
    }
    std::array<bool, 256> checked{};
    for (std::size_t p = 0; p < layout.positionCount; ++p) {
        const auto number = image.ByteOrZero(layout.positions + p * 2);
        if (checked[number]) {
            continue;
        }
        checked[number] = true;
        std::optional<std::size_t> entry;
        for (std::size_t at = layout.patterns; image.Holds(at, kPatternEntrySize); at += kPatternEntrySize) {
            const auto found = image.ByteOrZero(at);
            if (found == number) {
                entry = at;
                break;
            }
            if (found == kPatternEnd) {
                break;
            }
        }
        if (!entry) {
            return std::nullopt;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t data = image.WordOrZero(*entry + 1 + c * 2);
            if (data < kSamplesAt || !image.Holds(data)) {
                return std::nullopt;
            }
        }
        if (!PatternEnds(image, image.WordOrZero(*entry + 1))) {
            return std::nullopt;
        }
    }
    return layout;
}

bool IsCompilerName(std::string_view identifier) {
    return std::any_of(kCompilerNames.begin(), kCompilerNames.end(),
                       [identifier](std::string_view name) { return identifier.starts_with(name); });
}

ReadResult Play(const ModuleImage& image, const Layout& layout) {
    Tune tune;
    tune.format = "Sound Tracker";
    const std::string identifier = image.Text(kIdentifierAt, kIdentifierLength);
    if (!IsCompilerName(identifier)) {
        tune.title = identifier;
    }
    tune.details.emplace_back("positions", std::to_string(layout.positionCount));
    tune.details.emplace_back("loop position", "0");
    tune.loopFrame = 0;

    Player player(image, layout);
    RunModule(image, tune, [&player](Frame& frame) { return player.Step(frame); });
    return Success(std::move(tune));
}

} // namespace

std::optional<ReadResult> ReadStc(Bytes bytes) {
    const ModuleImage image(bytes);
    const auto layout = CheckStructure(image);
    if (!layout) {
        return std::nullopt;
    }
    try {
        return Play(image, *layout);
    } catch (const BadModule& bad) {
        return Failure("the Sound Tracker module is damaged: " + bad.reason);
    }
}

bool ProbeStc(Bytes bytes) {
    return CheckStructure(ModuleImage(bytes)).has_value();
}

} // namespace tunes
