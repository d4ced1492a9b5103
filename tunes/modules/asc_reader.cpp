#include "tunes/modules/asc_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/modules/asm_psc_notes.h"
#include "tunes/modules/module_image.h"
#include "tunes/modules/module_run.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Plays an ASC Sound Master module the way the tracker's own 50 Hz player
// does: every integer keeps the width and signedness it has there, so
// wrap-arounds in odd modules sound as they did on the Spectrum.
namespace tunes {
namespace {

constexpr int kLastNote = 0x55;

constexpr std::string_view kFormat = "ASC Sound Master";
// The tracker's compiler puts this, the title and the author between the
// position list and the pattern table; some modules have no such block.
constexpr std::string_view kIdText = "ASM COMPILATION OF ";
constexpr std::size_t kIdLength = 63;
constexpr std::size_t kTitleLength = 20;
constexpr std::size_t kByLength = 4;
constexpr std::size_t kTableBytes = 64; // 32 sample or ornament offsets
constexpr std::size_t kPatternBytes = 6;
constexpr std::uint8_t kPatternEnd = 0xFF;
// The player addresses the module with 16-bit offsets: nothing past this is
// part of it.
constexpr std::size_t kAddressSpace = 0x10000;

// Sample line, first byte; an ornament line's first byte has the same loop
// marks.
constexpr std::uint8_t kLoopStart = 0x80;
constexpr std::uint8_t kLoopEnd = 0x40;
constexpr std::uint8_t kLastLine = 0x20;
// Sample line, third byte: level in the top four bits, then these.
constexpr std::uint8_t kMixerBits = 0x09;   // noise off, tone off
constexpr std::uint8_t kLineCommand = 0x06; // the two bits below
constexpr std::uint8_t kEnvelopeLine = 0x02;
constexpr std::uint8_t kLevelDown = 0x04;
constexpr std::uint8_t kLevelUp = 0x06;
// R7 as the player builds it, this channel's noise bit before it is shifted
// into place.
constexpr std::uint8_t kNoiseOff = 0x40;

// A byte read as the player's signed parameters are.
int SignedByte(std::uint8_t value) {
    return value < 0x80 ? value : value - 0x100;
}

// A five-bit signed field in the low bits of a byte.
int FiveBitSigned(std::uint8_t value) {
    return Signed8(value << 3) >> 3;
}

// The slide is kept in sixteenths of a period step; the player drops the
// fraction toward zero.
int SlideToPeriod(std::int16_t slide) {
    return slide / 16;
}

struct Header {
    int version = 1;
    std::uint8_t delay = 0;
    std::size_t loopPosition = 0;
    std::size_t patterns = 0;
    std::size_t samples = 0;
    std::size_t ornaments = 0;
    std::size_t positionCount = 0;
    std::size_t positionsAt = 0;
    bool complete = false;  // the file holds every field above
    bool tablesCut = false; // the file ends before its sample and ornament tables do
    std::size_t End() const { return positionsAt + positionCount; }
};

struct Channel {
    std::size_t address = 0; // next pattern byte
    std::uint16_t sampleStart = 0;
    std::uint16_t samplePoint = 0;
    std::uint16_t sampleLoop = 0;
    std::uint16_t ornamentStart = 0;
    std::uint16_t ornamentPoint = 0;
    std::uint16_t ornamentLoop = 0;
    std::uint16_t tone = 0;
    std::uint16_t toneDeviation = 0;
    std::uint8_t note = 0;
    std::uint8_t noteAddition = 0;
    std::uint8_t notesToSkip = 0;
    std::uint8_t initialNoise = 0;
    std::uint8_t noise = 0;
    std::uint8_t volume = 0;
    std::uint8_t slideCounter = 0; // 0: no slide; negative as a signed byte: endless
    std::uint8_t amplitude = 0;
    std::uint8_t mixerBits = 0; // tone and noise off, as the last sounding frame left them
    std::uint8_t amplitudeDelay = 0;
    std::uint8_t amplitudeDelayCounter = 0;
    std::int16_t toneSlide = 0;
    std::int16_t slideStep = 0;
    std::int8_t skipCounter = 0;
    std::int8_t amplitudeAddition = 0;
    bool envelope = false;
    bool soundEnabled = false;
    bool sampleFinished = false;
    bool breakSampleLoop = false;
};

class Player {
public:
    Player(ModuleImage& image, const Header& header) : image_(image), header_(header), delay_(header.delay) {
        // Until a line chooses others, a channel plays the tracker's first
        // sample and ornament.
        const auto sample = TablePointer(header_.samples, 0);
        const auto ornament = TablePointer(header_.ornaments, 0);
        for (auto& channel : channels_) {
            channel.sampleStart = channel.samplePoint = channel.sampleLoop = sample;
            channel.ornamentStart = channel.ornamentPoint = channel.ornamentLoop = ornament;
        }
        EnterPosition(0);
    }

    std::size_t Position() const { return position_; }
    // The step that moved to the current position. Its lines may start
    // some rows later, once the notes held from the pattern before are
    // over.
    std::size_t PositionEnteredAt() const { return enteredAt_; }

    // One 50 Hz step. False, with no frame, once the last position's
    // pattern has ended: there the player goes back to the loop position.
    bool Step(Frame& frame) {
        envelopeWritten_ = false;
        if (--delayCounter_ == 0) {
            // A pattern ends in two ways. Every channel standing on its end
            // mark at a row ends it before anything is counted down. Channel
            // A running out of rows on its end mark ends it too, even with
            // lines left in the others: those are never played. Either way
            // the channels keep their counts, so a held note runs on into
            // the next position until its rows are over.
            if (AllChannelsAtEnd() && !NextPosition()) {
                return false;
            }
            auto& first = channels_[0];
            if (--first.skipCounter < 0) {
                if (image_.Byte(first.address, "the pattern data") == kPatternEnd && !NextPosition()) {
                    return false;
                }
                ReadLine(first);
            }
            for (std::size_t c = 1; c < channels_.size(); ++c) {
                if (--channels_[c].skipCounter < 0) {
                    ReadLine(channels_[c]);
                }
            }
            delayCounter_ = delay_;
        }
        mixer_ = 0;
        for (auto& channel : channels_) {
            Sound(channel);
        }

        WriteChannels(frame, channels_);
        frame[ay::kNoisePeriod] = noise_;
        frame[ay::kMixer] = mixer_;
        frame[ay::kEnvelopeFine] = envelopeLow_;
        frame[ay::kEnvelopeCoarse] = 0; // the player never sets the envelope period's high byte
        frame[ay::kEnvelopeShape] = envelopeWritten_ ? envelopeShape_ : kNoEnvelopeWrite;
        ++step_;
        return true;
    }

private:
    std::uint16_t TablePointer(std::size_t table, std::size_t number) const {
        const auto offset = image_.Word(table + number * 2, "the sample or ornament table");
        return static_cast<std::uint16_t>(table + offset);
    }

    // False after the last position.
    bool NextPosition() {
        if (position_ + 1 >= header_.positionCount) {
            return false;
        }
        EnterPosition(position_ + 1);
        return true;
    }

    void EnterPosition(std::size_t position) {
        position_ = position;
        enteredAt_ = step_;
        const std::size_t pattern = image_.Byte(header_.positionsAt + position, "the position list");
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            const auto offset =
                image_.Word(header_.patterns + pattern * kPatternBytes + c * 2, "the pattern table");
            channels_[c].address = static_cast<std::uint16_t>(header_.patterns + offset);
            channels_[c].initialNoise = 0;
        }
    }

    bool AllChannelsAtEnd() const {
        return std::all_of(channels_.begin(), channels_.end(), [this](const Channel& channel) {
            return image_.Byte(channel.address, "the pattern data") == kPatternEnd;
        });
    }

    std::uint8_t TakeByte(Channel& channel) { return image_.Byte(channel.address++, "the pattern data"); }

    void StartNote(Channel& channel, std::uint8_t note, bool keepSample, bool keepOrnament) {
        channel.note = note;
        channel.noise = channel.initialNoise;
        if (Signed8(channel.slideCounter) <= 0) {
            channel.toneSlide = 0;
        }
        if (!keepSample) {
            if (channel.sampleStart >= image_.Size()) {
                throw BadModule{"a sample the module plays lies outside the file (offset " +
                                std::to_string(channel.sampleStart) + ")"};
            }
            channel.amplitudeAddition = 0;
            channel.toneDeviation = 0;
            channel.samplePoint = channel.sampleStart;
            channel.soundEnabled = true;
            channel.sampleFinished = false;
            channel.breakSampleLoop = false;
        }
        if (!keepOrnament) {
            if (channel.ornamentStart >= image_.Size()) {
                throw BadModule{"an ornament the module plays lies outside the file (offset " +
                                std::to_string(channel.ornamentStart) + ")"};
            }
            channel.ornamentPoint = channel.ornamentStart;
            channel.noteAddition = 0;
        }
        if (channel.envelope) {
            envelopeLow_ = TakeByte(channel);
        }
    }

    // A slide over `steps` frames from where the channel sounds now to the
    // note that follows the command; the note plays from the old pitch.
    void SlideToNote(Channel& channel, bool fromCurrentSlide) {
        const int steps = SignedByte(TakeByte(channel));
        const auto target = image_.Byte(channel.address, "the pattern data");
        int delta = SlideToPeriod(channel.toneSlide);
        if (target <= kLastNote) {
            delta = kAsmPscNotes[channel.note] - kAsmPscNotes[target] + (fromCurrentSlide ? delta : 0);
        }
        delta = Signed16(Signed16(delta) * 16);
        if (steps == 0) {
            // Nothing to spread the distance over: the note starts at its own pitch.
            channel.slideStep = 0;
            channel.slideCounter = 0;
            return;
        }
        channel.slideStep = Signed16(-delta / steps);
        channel.toneSlide = Signed16(delta - delta % steps);
        channel.slideCounter = static_cast<std::uint8_t>(steps);
    }

    void AmplitudeSlide(Channel& channel) {
        const auto value = TakeByte(channel);
        // Counted down by 8 a frame; the low bit says which way the level goes.
        const auto delay = static_cast<std::uint8_t>(value << 3);
        channel.amplitudeDelay = (value & 0x20) == 0 ? delay : static_cast<std::uint8_t>((delay ^ 0xF8) + 9);
        channel.amplitudeDelayCounter = channel.amplitudeDelay;
    }

    // One pattern line of one channel: commands up to a note, rest, sample
    // release or empty-line mark.
    void ReadLine(Channel& channel) {
        bool keepSample = false;
        bool keepOrnament = false;
        channel.slideCounter = 0;
        channel.amplitudeDelayCounter = 0;
        for (bool lineEnds = false; !lineEnds;) {
            const std::uint8_t command = TakeByte(channel);
            if (command <= kLastNote) {
                StartNote(channel, command, keepSample, keepOrnament);
                lineEnds = true;
            } else if (command <= 0x5D) {
                lineEnds = true;
            } else if (command == 0x5E) {
                channel.breakSampleLoop = true;
                lineEnds = true;
            } else if (command == 0x5F) {
                channel.soundEnabled = false;
                lineEnds = true;
            } else if (command <= 0x9F) {
                channel.notesToSkip = command - 0x60;
            } else if (command <= 0xBF) {
                channel.sampleStart = TablePointer(header_.samples, command - 0xA0u);
            } else if (command <= 0xDF) {
                channel.ornamentStart = TablePointer(header_.ornaments, command - 0xC0u);
            } else if (command == 0xE0) {
                channel.volume = 15;
                channel.envelope = true;
            } else if (command <= 0xEF) {
                channel.volume = command - 0xE0;
                channel.envelope = false;
            } else {
                switch (command) {
                case 0xF0:
                    channel.initialNoise = TakeByte(channel);
                    break;
                case 0xF1:
                    keepSample = true;
                    break;
                case 0xF2:
                    keepOrnament = true;
                    break;
                case 0xF3:
                    keepSample = true;
                    keepOrnament = true;
                    break;
                case 0xF4:
                    delay_ = TakeByte(channel);
                    break;
                case 0xF5:
                case 0xF6: {
                    const int step = SignedByte(TakeByte(channel)) * 16;
                    channel.slideStep = Signed16(command == 0xF5 ? -step : step);
                    channel.slideCounter = 0xFF;
                    break;
                }
                case 0xF7:
                    keepSample = true;
                    SlideToNote(channel, true);
                    break;
                case 0xF9:
                    SlideToNote(channel, false);
                    break;
                case 0xFB:
                    AmplitudeSlide(channel);
                    break;
                case 0xF8:
                case 0xFA:
                case 0xFC:
                case 0xFE:
                    envelopeShape_ = command & 0x0F;
                    envelopeWritten_ = true;
                    break;
                default: // 0xFD and 0xFF do nothing inside a line
                    break;
                }
            }
        }
        channel.skipCounter = Signed8(channel.notesToSkip);
    }

    static void StepAmplitudeDelay(Channel& channel) {
        auto& addition = channel.amplitudeAddition;
        if (channel.amplitudeDelayCounter >= 16) {
            channel.amplitudeDelayCounter -= 8;
            if (addition < -15) {
                ++addition;
            } else if (addition > 15) {
                --addition;
            }
        } else {
            if ((channel.amplitudeDelayCounter & 1) != 0) {
                if (addition > -15) {
                    --addition;
                }
            } else if (addition < 15) {
                ++addition;
            }
            channel.amplitudeDelayCounter = channel.amplitudeDelay;
        }
    }

    // The channel's registers for this frame from its sample line and
    // ornament line; then both move on.
    void Sound(Channel& channel) {
        if (channel.sampleFinished || !channel.soundEnabled) {
            // A silent channel keeps its mixer bits: only the level drops.
            channel.amplitude = 0;
            mixer_ = static_cast<std::uint8_t>((mixer_ | channel.mixerBits) >> 1);
            return;
        }
        if (channel.amplitudeDelayCounter != 0) {
            StepAmplitudeDelay(channel);
        }

        const std::uint16_t line = channel.samplePoint;
        const auto flags = image_.TableByte(line);
        const auto shift = image_.TableByte(static_cast<std::uint16_t>(line + 1));
        const auto levels = image_.TableByte(static_cast<std::uint16_t>(line + 2));
        if ((flags & kLoopStart) != 0) {
            channel.sampleLoop = line;
        }
        if ((flags & (kLoopEnd | kLastLine)) == kLastLine) {
            channel.sampleFinished = true;
        }
        channel.toneDeviation = static_cast<std::uint16_t>(channel.toneDeviation + Signed8(shift));
        channel.mixerBits = static_cast<std::uint8_t>((levels & kMixerBits) << 3);
        mixer_ = static_cast<std::uint8_t>(mixer_ | channel.mixerBits);
        const auto command = levels & kLineCommand;
        const bool envelopeLine = command == kEnvelopeLine;
        if (command == kLevelDown && channel.amplitudeAddition > -15) {
            --channel.amplitudeAddition;
        } else if (command == kLevelUp && channel.amplitudeAddition < 15) {
            ++channel.amplitudeAddition;
        }
        const int level = std::clamp<int>(
            Signed8(static_cast<std::uint8_t>(channel.amplitudeAddition) + (levels >> 4)), 0, 15);
        channel.amplitude = static_cast<std::uint8_t>((level * (channel.volume + 1)) >> 4);
        const int adding = FiveBitSigned(flags);
        if (envelopeLine && (mixer_ & kNoiseOff) != 0) {
            envelopeLow_ = static_cast<std::uint8_t>(envelopeLow_ + adding);
        } else {
            channel.noise = static_cast<std::uint8_t>(channel.noise + adding);
        }
        channel.samplePoint = static_cast<std::uint16_t>(line + 3);
        if ((flags & kLoopEnd) != 0) {
            if (!channel.breakSampleLoop) {
                channel.samplePoint = channel.sampleLoop;
            } else if ((flags & kLastLine) != 0) {
                channel.sampleFinished = true;
            }
        }

        const std::uint16_t step = channel.ornamentPoint;
        const auto marks = image_.TableByte(step);
        const auto noteStep = image_.TableByte(static_cast<std::uint16_t>(step + 1));
        if ((marks & kLoopStart) != 0) {
            channel.ornamentLoop = step;
        }
        channel.noteAddition = static_cast<std::uint8_t>(channel.noteAddition + noteStep);
        // Only a negative noise step is sign-extended; a positive one adds
        // the loop marks too, which the five-bit register drops again.
        const auto noiseStep = (marks & 0x10) != 0 ? static_cast<std::uint8_t>(marks | 0xF0) : marks;
        channel.noise = static_cast<std::uint8_t>(channel.noise + noiseStep);
        channel.ornamentPoint = static_cast<std::uint16_t>(step + 2);
        if ((marks & kLoopEnd) != 0) {
            channel.ornamentPoint = channel.ornamentLoop;
        }

        if ((mixer_ & kNoiseOff) == 0) {
            const auto slideHigh =
                static_cast<std::uint8_t>(static_cast<std::uint16_t>(channel.toneSlide) >> 8);
            noise_ = static_cast<std::uint8_t>((slideHigh + channel.noise) & ay::kMaxNoisePeriod);
        }
        const int note = std::clamp<int>(Signed8(channel.note + channel.noteAddition), 0, kLastNote);
        channel.tone = static_cast<std::uint16_t>((kAsmPscNotes[static_cast<std::size_t>(note)] +
                                                   channel.toneDeviation + SlideToPeriod(channel.toneSlide)) &
                                                  ay::kMaxTonePeriod);
        if (channel.slideCounter != 0) {
            if (Signed8(channel.slideCounter) > 0) {
                --channel.slideCounter;
            }
            channel.toneSlide = Signed16(channel.toneSlide + channel.slideStep);
        }
        if (channel.envelope && envelopeLine) {
            channel.amplitude |= ay::kEnvelopeMode;
        }
        mixer_ = static_cast<std::uint8_t>(mixer_ >> 1);
    }

    ModuleImage& image_;
    const Header& header_;
    std::array<Channel, ay::kChannels> channels_{};
    std::size_t position_ = 0;
    std::uint8_t delay_;
    std::uint8_t delayCounter_ = 1;
    std::uint8_t mixer_ = 0;
    std::uint8_t noise_ = 0;
    std::uint8_t envelopeLow_ = 0;
    std::uint8_t envelopeShape_ = 0;
    bool envelopeWritten_ = false;
    std::size_t step_ = 0; // the one under way; the first position is entered before step 0 plays
    std::size_t enteredAt_ = 0;
};

Header ParseHeader(Bytes bytes, int version) {
    ByteReader reader(bytes);
    Header header;
    header.version = version;
    header.delay = reader.U8();
    header.loopPosition = version == 0 ? 0 : reader.U8();
    header.patterns = reader.U16Le();
    header.samples = reader.U16Le();
    header.ornaments = reader.U16Le();
    header.positionCount = reader.U8();
    header.positionsAt = reader.Offset();
    header.complete = !reader.Failed();
    return header;
}

// What the header says about itself, without looking past it: the pattern
// table follows the position list (or the title block after it), and the
// sample and ornament tables follow in that order.
bool HeaderHoldsTogether(Bytes bytes, const Header& header) {
    if (!header.complete || header.delay == 0 || header.positionCount == 0 ||
        header.patterns < header.End()) {
        return false;
    }
    const std::size_t gap = header.patterns - header.End();
    if (gap != 0 && gap != kIdLength) {
        return false;
    }
    if (gap == kIdLength && bytes.size() >= header.End() + kIdText.size() &&
        !HasTextAt(bytes, header.End(), kIdText)) {
        return false;
    }
    return header.samples >= header.patterns + kPatternBytes &&
           header.ornaments >= header.samples + kTableBytes;
}

// The pattern data the position list uses lies between the pattern table
// and the sample table, which the last channel's end mark comes right
// before.
bool PatternsHoldTogether(Bytes bytes, const Header& header) {
    if (bytes[header.samples - 1] != kPatternEnd) {
        return false;
    }
    const auto positions = bytes.subspan(header.positionsAt, header.positionCount);
    const std::size_t patternCount = *std::max_element(positions.begin(), positions.end()) + 1u;
    const std::size_t tableEnd = header.patterns + patternCount * kPatternBytes;
    if (tableEnd > header.samples) {
        return false;
    }
    for (const std::size_t pattern : positions) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t at = header.patterns + pattern * kPatternBytes + c * 2;
            const std::size_t start = header.patterns + (bytes[at] | bytes[at + 1] << 8);
            if (start < tableEnd || start >= header.samples) {
                return false;
            }
        }
    }
    return true;
}

// The header of the first layout, version 1 then 0, that holds together
// with the patterns it names, or as far as a file cut short before its
// tables lets it be seen.
std::optional<Header> FindHeader(Bytes module) {
    for (const int version : {1, 0}) {
        Header header = ParseHeader(module, version);
        if (!HeaderHoldsTogether(module, header)) {
            continue;
        }
        if (module.size() < header.ornaments + kTableBytes) {
            header.tablesCut = true;
            return header;
        }
        if (PatternsHoldTogether(module, header)) {
            return header;
        }
    }
    return std::nullopt;
}

Bytes AddressSpace(Bytes bytes) {
    return bytes.first(std::min(bytes.size(), kAddressSpace));
}

void ReadNames(const ModuleImage& image, Bytes bytes, const Header& header, Tune& tune) {
    if (header.patterns - header.End() != kIdLength || !HasTextAt(bytes, header.End(), kIdText)) {
        return;
    }
    const std::size_t titleAt = header.End() + kIdText.size();
    const std::size_t byAt = titleAt + kTitleLength;
    const std::string by = image.Text(byAt, kByLength);
    if (by == "BY" || by == "by" || by == "By") {
        tune.title = image.Text(titleAt, kTitleLength);
        tune.author = image.Text(byAt + kByLength, kTitleLength);
    } else {
        tune.title = image.Text(titleAt, kIdLength - kIdText.size());
    }
}

ReadResult Play(Bytes bytes, const Header& header) {
    Tune tune;
    ModuleImage image(bytes);
    tune.format = std::string(kFormat);
    ReadNames(image, bytes, header, tune);
    tune.details.emplace_back("version", header.version == 0 ? "0 (no loop position)" : "1");
    tune.details.emplace_back("positions", std::to_string(header.positionCount));
    tune.details.emplace_back("loop position", std::to_string(header.loopPosition));

    Player player(image, header);
    // The loop goes back to the step that entered the loop position, as the
    // player's own loop does: the rows from there to the end of the list
    // keep their length, though the notes held over differ.
    RunModule(image, tune, [&](Frame& frame) {
        if (!player.Step(frame)) {
            return false;
        }
        if (player.Position() == header.loopPosition) {
            MarkLoop(tune, player.PositionEnteredAt());
        }
        return true;
    });
    if (tune.frames.empty()) {
        return Failure("the ASC Sound Master module plays nothing: its patterns are empty");
    }
    return Success(std::move(tune));
}

} // namespace

std::optional<ReadResult> ReadAsc(Bytes bytes) {
    const Bytes module = AddressSpace(bytes);
    const auto header = FindHeader(module);
    if (!header) {
        return std::nullopt;
    }
    if (header->tablesCut) {
        return Failure("the ASC Sound Master file is cut short: its sample and ornament tables are missing");
    }
    try {
        return Play(module, *header);
    } catch (const BadModule& bad) {
        return Failure("the ASC Sound Master module is damaged: " + bad.reason);
    }
}

bool ProbeAsc(Bytes bytes) {
    return FindHeader(AddressSpace(bytes)).has_value();
}

} // namespace tunes
