#include "tunes/modules/sqt_reader.h"

#include "tunes/modules/module_image.h"
#include "tunes/modules/module_run.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

// Plays a compiled SQ-Tracker module the way the tracker's own 50 Hz replay
// routine does. The module holds Z80 addresses for the place it was compiled
// at; every integer keeps the width it has in that routine, so wrap-arounds in
// odd modules sound as they did on the Spectrum.
namespace tunes {
namespace {

// The header: the module's size, then the addresses of the sample,
// ornament and pattern tables (each addressed from entry 0, which is never
// stored: number 1 comes first), the position list and the loop position.
constexpr std::size_t kSampleTableAt = 2;
constexpr std::size_t kOrnamentTableAt = 4;
constexpr std::size_t kPatternTableAt = 6;
constexpr std::size_t kPositionListAt = 8;
constexpr std::size_t kLoopAt = 10;
constexpr std::size_t kHeaderSize = 12;
// Sample 1's entry follows the header, so the sample table's address lies
// this far past the module's own.
constexpr std::uint16_t kSampleTableOffset = 10;

constexpr std::size_t kPositionSize = 7; // pattern and transposition/volume for C, B, A; then the tempo
constexpr std::size_t kMaxPatternLines = 64;
constexpr std::uint8_t kPatternNumber = 0x7F; // the top bit lets the channel's effects change shared state
constexpr std::uint8_t kEffectsAllowed = 0x80;

constexpr std::uint8_t kTableLines = 32; // lines of a sample or ornament before its loop
constexpr std::uint8_t kNoLoop = 32;
constexpr std::uint8_t kHighestNote = 0x5F;

// Sample line: amplitude and noise high bits; flags and the tone shift's
// high bits; the shift's low bits.
constexpr std::uint8_t kNoiseLowBit = 0x80;
constexpr std::uint8_t kToneOn = 0x40;
constexpr std::uint8_t kNoiseOn = 0x20;
constexpr std::uint8_t kShiftAdds = 0x10;

// clang-format off
// The tracker's tone periods, one per note.
constexpr std::array<std::uint16_t, 96> kNotes{
    0xD5D, 0xC9C, 0xBE7, 0xB3C, 0xA9B, 0xA02, 0x973, 0x8EB, 0x86B, 0x7F2, 0x780, 0x714,
    0x6AE, 0x64E, 0x5F4, 0x59E, 0x54F, 0x501, 0x4B9, 0x475, 0x435, 0x3F9, 0x3C0, 0x38A,
    0x357, 0x327, 0x2FA, 0x2CF, 0x2A7, 0x281, 0x25D, 0x23B, 0x21B, 0x1FC, 0x1E0, 0x1C5,
    0x1AC, 0x194, 0x17D, 0x168, 0x153, 0x140, 0x12E, 0x11D, 0x10D, 0x0FE, 0x0F0, 0x0E2,
    0x0D6, 0x0CA, 0x0BE, 0x0B4, 0x0AA, 0x0A0, 0x097, 0x08F, 0x087, 0x07F, 0x078, 0x071,
    0x06B, 0x065, 0x05F, 0x05A, 0x055, 0x050, 0x04C, 0x047, 0x043, 0x040, 0x03C, 0x039,
    0x035, 0x032, 0x030, 0x02D, 0x02A, 0x028, 0x026, 0x024, 0x022, 0x020, 0x01E, 0x01C,
    0x01B, 0x019, 0x018, 0x016, 0x015, 0x014, 0x013, 0x012, 0x011, 0x010, 0x00F, 0x00E,
};
// clang-format on

std::uint16_t Address(int value) {
    return static_cast<std::uint16_t>(value);
}

// The module's tables, found and checked before anything plays.
struct Layout {
    std::uint16_t base = 0;
    std::uint16_t samples = 0;
    std::uint16_t ornaments = 0;
    std::uint16_t patterns = 0;
    std::uint16_t positions = 0;
    std::uint16_t loop = 0;
    std::size_t positionCount = 0;
    std::size_t loopPosition = 0;
};

struct Channel {
    std::uint16_t patternAddress = 0; // next pattern byte
    std::uint16_t noteAddress = 0;    // the note or sample command that repeats replay
    std::uint16_t sample = 0;         // the sample's loop byte; its lines follow its length byte
    std::uint16_t samplePoint = 0;
    std::uint16_t ornament = 0;
    std::uint16_t ornamentPoint = 0;
    std::uint16_t tone = 0;
    std::uint8_t attenuation = 0;
    std::uint8_t amplitude = 0;
    std::uint8_t note = 0;
    std::uint8_t linesToSkip = 0;
    std::uint8_t sampleCounter = 0;
    std::uint8_t ornamentCounter = 0;
    std::uint8_t transposition = 0; // signed, added byte-wide
    std::int16_t slide = 0;
    std::int16_t slideStep = 0;
    bool enabled = false;
    bool envelope = false;
    bool ornamentOn = false;
    bool gliding = false;
    bool effectsAllowed = false;
    bool lineStart = false; // the line's end is not yet known
    bool repeating = false; // each skipped line replays the note
};

enum ChannelIndex : std::size_t { kA = 0, kB = 1, kC = 2 };

class Player {
public:
    Player(const ModuleImage& image, const Layout& layout)
        : image_(image), layout_(layout), positionAddress_(layout.positions) {
        for (auto& channel : channels_) {
            channel.noteAddress = image.Base();
        }
    }

    // True in the step that entered the loop position.
    bool EnteredLoop() const { return enteredLoop_; }

    // One 50 Hz step. False, with no frame, when the position list would
    // start again.
    bool Step(Frame& frame) {
        envelopeWritten_ = false;
        enteredLoop_ = false;
        if (--delayCounter_ == 0) {
            delayCounter_ = delay_;
            if (--linesCounter_ == 0 && !EnterPosition()) {
                return false;
            }
            for (const auto c : {kC, kB, kA}) {
                ReadLine(channels_[c]);
            }
        }
        std::uint8_t mixer = 0;
        for (const auto c : {kC, kB, kA}) {
            Sound(channels_[c], mixer);
        }
        // The routine writes its tone and noise flags inverted, all eight bits.
        registers_[ay::kMixer] = static_cast<std::uint8_t>(~mixer);
        WriteChannels(registers_, channels_);
        std::copy(registers_.begin(), registers_.end(), frame.begin());
        frame[ay::kEnvelopeShape] = envelopeWritten_ ? envelopeShape_ : kNoEnvelopeWrite;
        return true;
    }

private:
    bool EnterPosition() {
        for (const auto c : {kC, kB, kA}) {
            const std::uint8_t pattern = image_.AddressByte(positionAddress_, "the position list");
            if (pattern == 0) {
                return false;
            }
            if (c == kC) {
                enteredLoop_ = positionAddress_ == layout_.loop;
            }
            Channel& channel = channels_[c];
            channel.effectsAllowed = (pattern & kEffectsAllowed) != 0;
            const std::uint16_t start = image_.AddressWord(
                Address(layout_.patterns + static_cast<std::uint8_t>(pattern * 2)), "the pattern table");
            if (c == kC) {
                linesCounter_ = image_.AddressByte(start, "a pattern");
            }
            channel.patternAddress = Address(start + 1);
            const std::uint8_t mix = image_.AddressByte(Address(positionAddress_ + 1), "the position list");
            channel.attenuation = mix & 0x0F;
            const int shift = mix >> 4;
            channel.transposition = static_cast<std::uint8_t>(shift < 9 ? shift : 8 - shift);
            channel.linesToSkip = 0;
            positionAddress_ = Address(positionAddress_ + 2);
        }
        delay_ = image_.AddressByte(positionAddress_, "the position list");
        delayCounter_ = delay_;
        positionAddress_ = Address(positionAddress_ + 1);
        return true;
    }

    std::uint8_t PatternByte(std::uint16_t address) const {
        return image_.AddressByte(address, "the pattern data");
    }

    void ReadLine(Channel& channel) {
        if (channel.linesToSkip != 0) {
            --channel.linesToSkip;
            if (channel.repeating) {
                RepeatNote(channel);
            }
            return;
        }
        std::uint16_t at = channel.patternAddress;
        channel.lineStart = true;
        channel.repeating = false;
        const std::uint8_t command = PatternByte(at);
        if (command <= kHighestNote) {
            channel.note = command;
            channel.noteAddress = at;
            at = Address(at + 1);
            NoteParameters(channel, at);
            if (channel.lineStart) {
                channel.patternAddress = at;
            }
        } else if (command <= 0x6E) {
            Effect(channel, at, static_cast<std::uint8_t>(command - 0x60));
        } else if (command <= 0x7F) {
            channel.enabled = false;
            if (command == 0x6F) {
                channel.patternAddress = Address(at + 1);
            } else {
                Effect(channel, at, static_cast<std::uint8_t>(command - 0x6F));
            }
        } else if (command <= 0xBF) {
            channel.patternAddress = Address(at + 1);
            if (command <= 0x9F) {
                const auto step = static_cast<std::uint8_t>(command & 0x0F);
                channel.note = static_cast<std::uint8_t>((command & 0x10) != 0 ? channel.note - step
                                                                               : channel.note + step);
            } else {
                channel.linesToSkip = command & 0x0F;
                if ((command & 0x10) == 0) {
                    return;
                }
                channel.repeating = channel.linesToSkip != 0;
            }
            RepeatNote(channel);
        } else {
            channel.patternAddress = Address(at + 1);
            channel.noteAddress = at;
            SelectSample(channel, command & 0x1F);
        }
    }

    // The byte after a note: an effect, or a sample with perhaps an
    // ornament and an effect. Leaves `at` past what it read.
    void NoteParameters(Channel& channel, std::uint16_t& at) {
        const std::uint8_t value = PatternByte(at);
        if (value <= 0x7F) {
            Effect(channel, at, value);
        } else {
            if (const int sample = (value >> 1) & 0x1F; sample != 0) {
                SelectSample(channel, sample);
            }
            if ((value & 0x40) != 0) {
                at = Address(at + 1);
                const std::uint8_t more = PatternByte(at);
                if (const int ornament = more >> 4 | (value & 0x01) << 4; ornament != 0) {
                    SelectOrnament(channel, ornament);
                }
                if ((more & 0x0F) != 0) {
                    Effect(channel, at, static_cast<std::uint8_t>(more & 0x0F));
                }
            }
        }
        at = Address(at + 1);
    }

    void RepeatNote(Channel& channel) {
        std::uint16_t at = channel.noteAddress;
        channel.lineStart = false;
        const std::uint8_t command = PatternByte(at);
        if (command <= 0x7F) {
            at = Address(at + 1);
            NoteParameters(channel, at);
        } else {
            SelectSample(channel, command & 0x1F);
        }
    }

    // An effect's code is at or before `at`, its parameter right after; a
    // line that ends with it goes on past the parameter.
    void Effect(Channel& channel, std::uint16_t& at, std::uint8_t code) {
        at = Address(at + 1);
        if (channel.lineStart) {
            channel.patternAddress = Address(at + 1);
            channel.lineStart = false;
        }
        const std::uint8_t parameter = PatternByte(at);
        switch (code) {
        case 1:
            if (channel.effectsAllowed) {
                channel.attenuation = parameter & 0x0F;
            }
            break;
        case 2:
            if (channel.effectsAllowed) {
                channel.attenuation = (channel.attenuation + parameter) & 0x0F;
            }
            break;
        case 3:
            if (channel.effectsAllowed) {
                for (auto& each : channels_) {
                    each.attenuation = parameter;
                }
            }
            break;
        case 4:
            if (channel.effectsAllowed) {
                for (auto& each : channels_) {
                    each.attenuation = (each.attenuation + parameter) & 0x0F;
                }
            }
            break;
        case 5:
            if (channel.effectsAllowed) {
                SetDelay(parameter);
            }
            break;
        case 6:
            if (channel.effectsAllowed) {
                SetDelay(static_cast<std::uint8_t>(delayCounter_ + parameter));
            }
            break;
        case 7:
        case 8:
            channel.slide = 0;
            channel.gliding = true;
            channel.slideStep = static_cast<std::int16_t>(code == 7 ? -parameter : parameter);
            break;
        default:
            channel.envelope = true;
            envelopeShape_ = static_cast<std::uint8_t>((code - 1) & 0x0F);
            envelopeWritten_ = true;
            registers_[ay::kEnvelopeFine] = parameter;
            break;
        }
    }

    void SetDelay(std::uint8_t value) {
        const auto delay = static_cast<std::uint8_t>(value & 0x1F);
        delayCounter_ = delay == 0 ? 32 : delay;
        delay_ = delayCounter_;
    }

    // A played sample or ornament must start inside the file; one that
    // runs past its end is played with zeros there.
    std::uint16_t TableStart(std::uint16_t table, int number, std::string_view what) const {
        const std::uint16_t start = image_.AddressWord(Address(table + number * 2), what);
        if (!image_.HoldsAddress(start)) {
            throw BadModule{"a played " + std::string(what == "the sample table" ? "sample" : "ornament") +
                            " (number " + std::to_string(number) + ") lies outside the file"};
        }
        return start;
    }

    void SelectSample(Channel& channel, int number) {
        channel.envelope = false;
        channel.ornamentOn = false;
        channel.gliding = false;
        channel.enabled = true;
        channel.sample = TableStart(layout_.samples, number, "the sample table");
        channel.samplePoint = Address(channel.sample + 2);
        channel.sampleCounter = kTableLines;
    }

    void SelectOrnament(Channel& channel, int number) {
        channel.ornament = TableStart(layout_.ornaments, number, "the ornament table");
        channel.ornamentPoint = Address(channel.ornament + 2);
        channel.ornamentCounter = kTableLines;
        channel.ornamentOn = true;
    }

    std::uint8_t Table(std::uint16_t address) const { return image_.AddressTableByte(address); }

    void Sound(Channel& channel, std::uint8_t& mixer) {
        mixer = static_cast<std::uint8_t>(mixer << 1);
        if (!channel.enabled) {
            channel.amplitude = 0;
            return;
        }
        const std::uint8_t levels = Table(channel.samplePoint);
        channel.amplitude = levels & 0x0F;
        if (channel.amplitude != 0) {
            channel.amplitude = static_cast<std::uint8_t>(channel.amplitude - channel.attenuation);
            if (static_cast<std::int8_t>(channel.amplitude) < 0) {
                channel.amplitude = 0;
            }
        } else if (channel.envelope) {
            channel.amplitude = ay::kEnvelopeMode;
        }
        const std::uint8_t flags = Table(Address(channel.samplePoint + 1));
        // Set for on, at channel A's bits: the shifts for the channels that
        // follow carry them to this one's.
        if ((flags & kNoiseOn) != 0) {
            mixer |= ay::NoiseOff(kA);
            registers_[ay::kNoisePeriod] =
                static_cast<std::uint8_t>((levels & 0xF0) >> 3 | ((flags & kNoiseLowBit) != 0 ? 1 : 0));
        }
        if ((flags & kToneOn) != 0) {
            mixer |= ay::ToneOff(kA);
        }

        auto note = channel.note;
        if (channel.ornamentOn) {
            note = static_cast<std::uint8_t>(note + Table(channel.ornamentPoint));
            if (--channel.ornamentCounter == 0) {
                // An ornament without a loop of its own loops with the sample.
                const std::uint8_t loop = Table(channel.ornament);
                const bool own = loop != kNoLoop;
                const std::uint16_t from = own ? channel.ornament : channel.sample;
                channel.ornamentCounter = Table(Address(from + 1));
                channel.ornamentPoint = Address(channel.ornament + 2 + Table(from));
            } else {
                channel.ornamentPoint = Address(channel.ornamentPoint + 1);
            }
        }
        note = static_cast<std::uint8_t>(note + channel.transposition);
        note = std::min(note, kHighestNote);
        const int shift = (flags & 0x0F) << 8 | Table(Address(channel.samplePoint + 2));
        const int period = kNotes[note];
        channel.tone = Address((flags & kShiftAdds) != 0 ? period + shift : period - shift);

        if (--channel.sampleCounter == 0) {
            const std::uint8_t loop = Table(channel.sample);
            channel.sampleCounter = Table(Address(channel.sample + 1));
            if (loop == kNoLoop) {
                channel.enabled = false;
                channel.ornamentOn = false;
            }
            channel.samplePoint = Address(channel.sample + 2 + loop * 3);
        } else {
            channel.samplePoint = Address(channel.samplePoint + 3);
        }
        if (channel.gliding) {
            channel.tone = Address(channel.tone + channel.slide);
            channel.slide = static_cast<std::int16_t>(channel.slide + channel.slideStep);
        }
        channel.tone &= ay::kMaxTonePeriod;
    }

    const ModuleImage& image_;
    const Layout& layout_;
    std::array<Channel, ay::kChannels> channels_{};
    std::uint16_t positionAddress_ = 0;
    std::uint8_t delay_ = 1;
    std::uint8_t delayCounter_ = 1;
    std::uint8_t linesCounter_ = 1;
    Frame registers_{};
    std::uint8_t envelopeShape_ = 0;
    bool envelopeWritten_ = false;
    bool enteredLoop_ = false;
};

std::uint16_t WordAt(Bytes bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Walks one pattern's lines as the routine reads them; false when they run
// outside [first, end).
bool PatternHolds(const ModuleImage& image, std::uint16_t start, std::size_t first, std::size_t end) {
    const auto inside = [&](std::size_t offset) { return offset >= first && offset < end; };
    std::size_t at = image.Offset(start);
    if (!inside(at)) {
        return false;
    }
    const std::size_t lines = image.ByteOrZero(at);
    if (lines == 0 || lines > kMaxPatternLines) {
        return false;
    }
    ++at;
    std::size_t skip = 0;
    for (std::size_t line = 0; line < lines; ++line) {
        if (skip > 0) {
            --skip;
            continue;
        }
        if (!inside(at)) {
            return false;
        }
        const std::uint8_t command = image.ByteOrZero(at);
        std::size_t length = 1;
        if (command <= kHighestNote) {
            if (!inside(at + 1)) {
                return false;
            }
            const std::uint8_t value = image.ByteOrZero(at + 1);
            if (value <= 0x7F) {
                length = 3;
            } else if ((value & 0x40) == 0) {
                length = 2;
            } else {
                if (!inside(at + 2)) {
                    return false;
                }
                length = (image.ByteOrZero(at + 2) & 0x0F) != 0 ? 4 : 3;
            }
        } else if (command <= 0x6E || (command >= 0x70 && command <= 0x7F)) {
            length = 2;
        } else if (command >= 0xA0 && command <= 0xBF) {
            skip = command & 0x0F;
        }
        if (!inside(at + length - 1)) {
            return false;
        }
        at += length;
    }
    return true;
}

// The module's base address comes from where sample 1's entry must lie;
// every table address, the position list and each pattern it plays must
// then lie in the file in the tracker's order, and each pattern's lines
// must end before the position list. A module whose position list is empty
// has a positionCount of 0.
std::optional<Layout> FindLayout(Bytes bytes) {
    if (bytes.size() < kHeaderSize + 2) {
        return std::nullopt;
    }
    Layout layout;
    layout.samples = WordAt(bytes, kSampleTableAt);
    layout.ornaments = WordAt(bytes, kOrnamentTableAt);
    layout.patterns = WordAt(bytes, kPatternTableAt);
    layout.positions = WordAt(bytes, kPositionListAt);
    layout.loop = WordAt(bytes, kLoopAt);
    if (layout.samples < kSampleTableOffset || layout.samples >= layout.ornaments ||
        layout.ornaments > layout.patterns || layout.patterns >= layout.positions ||
        layout.positions > layout.loop || (layout.ornaments - layout.samples) % 2 != 0 ||
        (layout.patterns - layout.ornaments) % 2 != 0) {
        return std::nullopt;
    }
    layout.base = static_cast<std::uint16_t>(layout.samples - kSampleTableOffset);
    const ModuleImage image(bytes, layout.base);
    const std::size_t patternTable = image.Offset(layout.patterns);
    const std::size_t listStart = image.Offset(layout.positions);
    if (!image.HoldsAddress(layout.positions) || !image.HoldsAddress(layout.loop)) {
        return std::nullopt;
    }

    std::bitset<kPatternNumber + 1> used;
    std::size_t at = listStart;
    while (true) {
        if (at >= image.Size()) {
            return std::nullopt;
        }
        if (bytes[at] == 0) {
            break;
        }
        if (image.Size() - at < kPositionSize) {
            return std::nullopt;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t pattern = bytes[at + c * 2] & kPatternNumber;
            if (pattern == 0) {
                return std::nullopt;
            }
            used.set(pattern);
        }
        at += kPositionSize;
    }
    const std::size_t loopAt = image.Offset(layout.loop);
    layout.positionCount = (at - listStart) / kPositionSize;
    layout.loopPosition = (loopAt - listStart) / kPositionSize;
    if (layout.positionCount == 0) {
        // Too little structure to tell an empty SQ-Tracker module from other
        // bytes without the first sample's entry pointing past the tables.
        const std::uint16_t firstSample = WordAt(bytes, kHeaderSize);
        if (image.HoldsAddress(firstSample) && image.Offset(firstSample) >= patternTable + 2 &&
            image.Offset(firstSample) < listStart && loopAt == listStart) {
            return layout;
        }
        return std::nullopt;
    }
    // Pattern data follows the tables, up to the highest pattern played.
    std::size_t highest = 0;
    for (std::size_t pattern = 1; pattern < used.size(); ++pattern) {
        if (used.test(pattern)) {
            highest = pattern;
        }
    }
    const std::size_t tablesEnd = patternTable + 2 + 2 * highest;
    if (tablesEnd > listStart) {
        return std::nullopt;
    }
    if ((loopAt - listStart) % kPositionSize != 0 || layout.loopPosition >= layout.positionCount) {
        return std::nullopt;
    }
    for (std::size_t pattern = 1; pattern < used.size(); ++pattern) {
        if (!used.test(pattern)) {
            continue;
        }
        const auto entry = Address(layout.patterns + static_cast<int>(pattern) * 2);
        if (!image.HoldsAddress(entry) || !image.HoldsAddress(Address(entry + 1))) {
            return std::nullopt;
        }
        const auto start = static_cast<std::uint16_t>(
            image.ByteOrZero(image.Offset(entry)) | image.ByteOrZero(image.Offset(Address(entry + 1))) << 8);
        if (!PatternHolds(image, start, tablesEnd, listStart)) {
            return std::nullopt;
        }
    }
    return layout;
}

ReadResult Play(Bytes bytes, const Layout& layout) {
    Tune tune;
    tune.format = "SQ-Tracker";
    tune.details.emplace_back("positions", std::to_string(layout.positionCount));
    tune.details.emplace_back("loop position", std::to_string(layout.loopPosition));

    const ModuleImage image(bytes, layout.base);
    Player player(image, layout);
    RunModule(image, tune, [&](Frame& frame) {
        if (!player.Step(frame)) {
            return false;
        }
        if (player.EnteredLoop()) {
            MarkLoop(tune, tune.frames.size());
        }
        return true;
    });
    return Success(std::move(tune));
}

} // namespace

std::optional<ReadResult> ReadSqt(Bytes bytes) {
    const auto layout = FindLayout(bytes);
    if (!layout) {
        return std::nullopt;
    }
    if (layout->positionCount == 0) {
        return Failure("the SQ-Tracker module's position list is empty");
    }
    try {
        return Play(bytes, *layout);
    } catch (const BadModule& bad) {
        return Failure("the SQ-Tracker module is damaged: " + bad.reason);
    }
}

bool ProbeSqt(Bytes bytes) {
    return FindLayout(bytes).has_value();
}

} // namespace tunes
