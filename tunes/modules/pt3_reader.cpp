#include "tunes/modules/pt3_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/modules/module_image.h"
#include "tunes/modules/module_run.h"
#include "tunes/modules/pt3_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Plays a ProTracker 3 / Vortex Tracker II module the way the trackers' own
// 50 Hz player does: every integer keeps the width and signedness it has
// there, so wrap-arounds in odd modules sound as they did on the Spectrum.
namespace tunes {
namespace {

constexpr std::string_view kProTrackerSignature = "ProTracker 3.";
constexpr std::string_view kVortexSignature = "Vortex Tracker II";
constexpr std::string_view kTurboSoundTag = "02TS";

constexpr std::size_t kVersionAt = 0x0D;
constexpr std::size_t kTitleAt = 0x1E;
constexpr std::size_t kAuthorAt = 0x42;
constexpr std::size_t kNameLength = 32;
constexpr std::size_t kNoteTableAt = 0x63;
constexpr std::size_t kDelayAt = 0x64;
constexpr std::size_t kPositionCountAt = 0x65;
constexpr std::size_t kLoopPositionAt = 0x66;
constexpr std::size_t kPatternTableAt = 0x67;
constexpr std::size_t kSampleTableAt = 0x69;
constexpr std::size_t kOrnamentTableAt = 0xA9;
constexpr std::size_t kPositionListAt = 0xC9;
// The player addresses the module with 16-bit offsets: a second module of
// a TurboSound file starts within them.
constexpr std::size_t kAddressSpace = 0x10000;
// A module whose version digit is missing or odd is played as the newest
// player plays it.
constexpr int kNewestVersion = 6;
constexpr int kNoteCount = 96;
constexpr std::uint8_t kPositionListEnd = 0xFF;

// A sample line: two flag bytes, then a signed tone shift.
constexpr std::uint8_t kNoEnvelope = 0x01;       // first byte
constexpr std::uint8_t kOffsetNegative = 0x20;   // first byte: bits 5..1 are a signed envelope offset
constexpr std::uint8_t kAmplitudeSlideUp = 0x40; // first byte
constexpr std::uint8_t kAmplitudeSlides = 0x80;  // first byte
constexpr std::uint8_t kAccumulateOffset = 0x20; // second byte: noise or envelope offset
constexpr std::uint8_t kAccumulateTone = 0x40;   // second byte
constexpr std::uint8_t kNoNoise = 0x80;          // second byte; the offset is then the envelope's
constexpr std::uint8_t kMixerBits = 0x48;        // second byte >> 1: tone and noise off, for R7

struct Channel {
    std::size_t address = 0; // next pattern byte
    // The selected tables' loop bytes. They are read only when a note
    // plays, so a table the module never plays may point anywhere.
    std::size_t ornament = 0;
    std::size_t sample = 0;
    std::uint8_t ornamentPosition = 0;
    std::uint8_t samplePosition = 0;
    std::uint8_t volume = 15;
    std::uint8_t notesToSkip = 1;
    std::int8_t skipCounter = 1;
    std::uint8_t note = 0;
    std::uint8_t slideToNote = 0;
    bool enabled = false;
    bool envelopeEnabled = false;
    bool simpleGlissando = false;
    std::int8_t amplitudeSlide = 0;
    std::uint8_t noiseSlide = 0;
    std::int8_t envelopeSlide = 0;
    std::int8_t toneSlideCount = 0;
    std::int8_t toneSlideDelay = 0;
    std::int8_t onOffCount = 0;
    std::int8_t onDelay = 0;
    std::int8_t offDelay = 0;
    std::int16_t toneSlide = 0;
    std::int16_t toneSlideStep = 0;
    std::int16_t toneDelta = 0;
    std::int16_t toneAccumulator = 0;
    std::uint16_t tone = 0;
    std::uint8_t amplitude = 0;
};

// The player's effect commands, in pattern data before the line's note;
// their parameters follow the note, last-named first.
enum Effect : std::uint8_t {
    kGlissando = 1,
    kPortamento = 2,
    kSampleOffset = 3,
    kOrnamentOffset = 4,
    kVibrato = 5,
    kEnvelopeGlissando = 8,
    kSpeed = 9,
    kEffectSlots = 10,
};

class Player {
public:
    Player(ModuleImage& image, int version, std::uint8_t noteTable)
        : image_(image), version_(version), notes_(SelectNotes(noteTable, version)),
          volumes_(version <= 4 ? pt3::kVolumeOld : pt3::kVolume) {}

    // Reads the header's tables and places every channel at the start of
    // the first position. The caller has checked that the list is not empty.
    void Start() {
        delay_ = image_.Byte(kDelayAt, "the header");
        positionCount_ = image_.Byte(kPositionCountAt, "the header");
        patternTable_ = image_.Word(kPatternTableAt, "the header");
        for (auto& channel : channels_) {
            SelectOrnament(channel, 0);
            SelectSample(channel, 1);
        }
        EnterPosition(0);
    }

    std::size_t Position() const { return position_; }

    // One 50 Hz step. False, with no frame, once the last position's
    // pattern has ended.
    bool Step(Frame& frame) {
        addToEnvelope_ = 0;
        mixer_ = 0;
        envelopeWritten_ = false;
        if (--delayCounter_ == 0) {
            auto& first = channels_[0];
            if (--first.skipCounter == 0) {
                if (image_.Byte(first.address, "the pattern data") == 0) {
                    if (position_ + 1 >= positionCount_) {
                        return false;
                    }
                    EnterPosition(position_ + 1);
                    noiseBase_ = 0;
                }
                ReadLine(first);
            }
            for (std::size_t c = 1; c < channels_.size(); ++c) {
                if (--channels_[c].skipCounter == 0) {
                    ReadLine(channels_[c]);
                }
            }
            delayCounter_ = delay_;
        }
        for (auto& channel : channels_) {
            Sound(channel);
        }

        frame[ay::kMixer] = mixer_;
        frame[ay::kNoisePeriod] = static_cast<std::uint8_t>((noiseBase_ + addToNoise_) & ay::kMaxNoisePeriod);
        WriteChannels(frame, channels_);
        const auto envelope = static_cast<std::uint16_t>(envelopeBase_ + addToEnvelope_ + envelopeSlide_);
        frame[ay::kEnvelopeFine] = static_cast<std::uint8_t>(envelope & 0xFF);
        frame[ay::kEnvelopeCoarse] = static_cast<std::uint8_t>(envelope >> 8);
        frame[ay::kEnvelopeShape] = envelopeWritten_ ? envelopeShape_ : kNoEnvelopeWrite;
        if (envelopeDelayCount_ > 0 && --envelopeDelayCount_ == 0) {
            envelopeDelayCount_ = envelopeDelay_;
            envelopeSlide_ = Signed16(envelopeSlide_ + envelopeSlideStep_);
        }
        return true;
    }

private:
    static const pt3::NoteTable& SelectNotes(std::uint8_t table, int version) {
        const bool old = version <= 3;
        switch (table) {
        case 0:
            return old ? pt3::kProTrackerOld : pt3::kProTracker;
        case 1:
            return pt3::kSoundTracker;
        case 2:
            return old ? pt3::kAsmOld : pt3::kAsm;
        default:
            return old ? pt3::kRealOld : pt3::kReal;
        }
    }

    int NoteTone(int note) const {
        return notes_[static_cast<std::size_t>(std::clamp(note, 0, kNoteCount - 1))];
    }

    void EnterPosition(std::size_t position) {
        position_ = position;
        const std::size_t pattern = image_.Byte(kPositionListAt + position, "the position list");
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            channels_[c].address = image_.Word(patternTable_ + (pattern + c) * 2, "the pattern table");
        }
    }

    void SelectSample(Channel& channel, std::size_t number) {
        channel.sample = image_.Word(kSampleTableAt + number * 2, "the sample table");
    }

    void SelectOrnament(Channel& channel, std::size_t number) {
        channel.ornament = image_.Word(kOrnamentTableAt + number * 2, "the ornament table");
        channel.ornamentPosition = 0;
    }

    std::uint8_t PatternByte(Channel& channel) { return image_.Byte(channel.address, "the pattern data"); }

    std::uint8_t NextPatternByte(Channel& channel) {
        ++channel.address;
        return PatternByte(channel);
    }

    void SetEnvelope(std::uint8_t shape, Channel& channel) {
        envelopeShape_ = shape;
        envelopeWritten_ = true;
        const auto high = NextPatternByte(channel);
        const auto low = NextPatternByte(channel);
        envelopeBase_ = static_cast<std::uint16_t>(high << 8 | low);
        envelopeSlide_ = 0;
        envelopeDelayCount_ = 0;
    }

    static void RestartNote(Channel& channel) {
        channel.samplePosition = 0;
        channel.amplitudeSlide = 0;
        channel.noiseSlide = 0;
        channel.envelopeSlide = 0;
        channel.ornamentPosition = 0;
        channel.toneSlideCount = 0;
        channel.toneSlide = 0;
        channel.toneAccumulator = 0;
        channel.onOffCount = 0;
    }

    // One pattern line of one channel: commands up to the note, rest, or
    // empty-line mark, then the effects' parameters.
    void ReadLine(Channel& channel) {
        const std::uint8_t previousNote = channel.note;
        const std::int16_t previousSlide = channel.toneSlide;
        std::array<int, kEffectSlots> effectOrder{};
        int effects = 0;
        for (bool lineEnds = false; !lineEnds; ++channel.address) {
            const std::uint8_t command = PatternByte(channel);
            if (command >= 0xF0) {
                SelectOrnament(channel, command - 0xF0u);
                SelectSample(channel, NextPatternByte(channel) / 2u);
                channel.envelopeEnabled = false;
            } else if (command >= 0xD1) {
                SelectSample(channel, command - 0xD0u);
            } else if (command == 0xD0) {
                lineEnds = true;
            } else if (command >= 0xC1) {
                channel.volume = command - 0xC0;
            } else if (command == 0xC0) {
                RestartNote(channel);
                channel.enabled = false;
                lineEnds = true;
            } else if (command >= 0xB2) {
                SetEnvelope(static_cast<std::uint8_t>(command - 0xB1), channel);
                channel.envelopeEnabled = true;
                channel.ornamentPosition = 0;
            } else if (command == 0xB1) {
                channel.notesToSkip = NextPatternByte(channel);
            } else if (command == 0xB0) {
                channel.envelopeEnabled = false;
                channel.ornamentPosition = 0;
            } else if (command >= 0x50) {
                channel.note = command - 0x50;
                RestartNote(channel);
                channel.enabled = true;
                lineEnds = true;
            } else if (command >= 0x40) {
                SelectOrnament(channel, command - 0x40u);
            } else if (command >= 0x20) {
                noiseBase_ = command - 0x20;
            } else if (command >= 0x10) {
                if (command == 0x10) {
                    channel.envelopeEnabled = false;
                } else {
                    SetEnvelope(static_cast<std::uint8_t>(command - 0x10), channel);
                    channel.envelopeEnabled = true;
                }
                SelectSample(channel, NextPatternByte(channel) / 2u);
                channel.ornamentPosition = 0;
            } else if (command == kGlissando || command == kPortamento || command == kSampleOffset ||
                       command == kOrnamentOffset || command == kVibrato || command == kEnvelopeGlissando ||
                       command == kSpeed) {
                effectOrder[command] = ++effects;
            }
        }
        for (int order = effects; order > 0; --order) {
            const auto found = std::find(effectOrder.begin(), effectOrder.end(), order);
            if (found != effectOrder.end()) {
                ApplyEffect(channel, static_cast<int>(found - effectOrder.begin()), previousNote,
                            previousSlide);
            }
        }
        channel.skipCounter = Signed8(channel.notesToSkip);
    }

    std::uint8_t TakeByte(Channel& channel) {
        const auto value = PatternByte(channel);
        ++channel.address;
        return value;
    }

    std::int16_t TakeWord(Channel& channel) {
        const auto low = TakeByte(channel);
        return Signed16(low | TakeByte(channel) << 8);
    }

    void ApplyEffect(Channel& channel, int effect, std::uint8_t previousNote, std::int16_t previousSlide) {
        switch (effect) {
        case kGlissando:
            channel.toneSlideDelay = Signed8(TakeByte(channel));
            channel.toneSlideCount = channel.toneSlideDelay;
            channel.toneSlideStep = TakeWord(channel);
            channel.simpleGlissando = true;
            channel.onOffCount = 0;
            // From 3.7 on a zero delay shifts the tone by one step, once,
            // on the next frame: a tone offset without a slide.
            if (channel.toneSlideCount == 0 && version_ >= 7) {
                channel.toneSlideCount = 1;
            }
            break;
        case kPortamento: {
            channel.simpleGlissando = false;
            channel.onOffCount = 0;
            channel.toneSlideDelay = Signed8(TakeByte(channel));
            channel.toneSlideCount = channel.toneSlideDelay;
            TakeWord(channel); // the tracker's own note of the distance, unused
            const int step = TakeWord(channel);
            channel.toneSlideStep = Signed16(step < 0 ? -step : step);
            channel.toneDelta = Signed16(NoteTone(channel.note) - NoteTone(previousNote));
            channel.slideToNote = channel.note;
            channel.note = previousNote;
            if (version_ >= 6) {
                channel.toneSlide = previousSlide;
            }
            if (channel.toneDelta - channel.toneSlide < 0) {
                channel.toneSlideStep = Signed16(-channel.toneSlideStep);
            }
            break;
        }
        case kSampleOffset:
            channel.samplePosition = TakeByte(channel);
            break;
        case kOrnamentOffset:
            channel.ornamentPosition = TakeByte(channel);
            break;
        case kVibrato:
            channel.onDelay = Signed8(TakeByte(channel));
            channel.offDelay = Signed8(TakeByte(channel));
            channel.onOffCount = channel.onDelay;
            channel.toneSlideCount = 0;
            channel.toneSlide = 0;
            break;
        case kEnvelopeGlissando:
            envelopeDelay_ = Signed8(TakeByte(channel));
            envelopeDelayCount_ = envelopeDelay_;
            envelopeSlideStep_ = TakeWord(channel);
            break;
        case kSpeed:
            delay_ = TakeByte(channel);
            break;
        default:
            break;
        }
    }

    // The channel's registers for this frame from its sample line, ornament
    // step and slides; then every counter moves on.
    void Sound(Channel& channel) {
        if (channel.enabled) {
            const std::size_t sample = channel.sample;
            const auto sampleLoop = image_.TableByte(sample, sample, "a sample");
            const auto sampleLength = image_.TableByte(sample, sample + 1, "a sample");
            const std::size_t line = sample + 2 + channel.samplePosition * std::size_t{4};
            const auto flags = image_.TableByte(sample, line, "a sample");
            const auto levels = image_.TableByte(sample, line + 1, "a sample");
            const auto shiftLow = image_.TableByte(sample, line + 2, "a sample");
            const auto shift =
                static_cast<std::uint16_t>(shiftLow | image_.TableByte(sample, line + 3, "a sample") << 8);
            int tone = Signed16(shift + channel.toneAccumulator);
            if (Has(levels, kAccumulateTone)) {
                channel.toneAccumulator = Signed16(tone);
            }
            const std::size_t ornament = channel.ornament;
            const auto ornamentLoop = image_.TableByte(ornament, ornament, "an ornament");
            const auto ornamentLength = image_.TableByte(ornament, ornament + 1, "an ornament");
            const auto step =
                Signed8(image_.TableByte(ornament, ornament + 2 + channel.ornamentPosition, "an ornament"));
            // The note and step add in a byte: past 127 they wrap to the
            // bottom of the table, as on the Spectrum.
            tone += channel.toneSlide + NoteTone(Signed8(channel.note + step));
            channel.tone = static_cast<std::uint16_t>(tone & ay::kMaxTonePeriod);

            if (channel.toneSlideCount > 0 && --channel.toneSlideCount == 0) {
                channel.toneSlide = Signed16(channel.toneSlide + channel.toneSlideStep);
                channel.toneSlideCount = channel.toneSlideDelay;
                if (!channel.simpleGlissando &&
                    ((channel.toneSlideStep < 0 && channel.toneSlide <= channel.toneDelta) ||
                     (channel.toneSlideStep >= 0 && channel.toneSlide >= channel.toneDelta))) {
                    channel.note = channel.slideToNote;
                    channel.toneSlideCount = 0;
                    channel.toneSlide = 0;
                }
            }

            if (Has(flags, kAmplitudeSlides)) {
                if (Has(flags, kAmplitudeSlideUp)) {
                    channel.amplitudeSlide = Signed8(std::min(channel.amplitudeSlide + 1, 15));
                } else {
                    channel.amplitudeSlide = Signed8(std::max(channel.amplitudeSlide - 1, -15));
                }
            }
            const int level = std::clamp((levels & 0x0F) + channel.amplitudeSlide, 0, 15);
            channel.amplitude = volumes_[channel.volume & 0x0F][static_cast<std::size_t>(level)];
            if (!Has(flags, kNoEnvelope) && channel.envelopeEnabled) {
                channel.amplitude |= ay::kEnvelopeMode;
            }

            if (Has(levels, kNoNoise)) {
                const int offset =
                    Has(flags, kOffsetNegative) ? Signed8((flags >> 1) | 0xF0) : (flags >> 1) & 0x0F;
                const auto shifted = Signed8(offset + channel.envelopeSlide);
                if (Has(levels, kAccumulateOffset)) {
                    channel.envelopeSlide = shifted;
                }
                addToEnvelope_ = Signed8(addToEnvelope_ + shifted);
            } else {
                addToNoise_ = static_cast<std::uint8_t>(((flags >> 1) & 0x1F) + channel.noiseSlide);
                if (Has(levels, kAccumulateOffset)) {
                    channel.noiseSlide = addToNoise_;
                }
            }
            mixer_ = static_cast<std::uint8_t>(mixer_ | ((levels >> 1) & kMixerBits));

            if (++channel.samplePosition >= sampleLength) {
                channel.samplePosition = sampleLoop;
            }
            if (++channel.ornamentPosition >= ornamentLength) {
                channel.ornamentPosition = ornamentLoop;
            }
        } else {
            channel.amplitude = 0;
        }
        mixer_ = static_cast<std::uint8_t>(mixer_ >> 1);

        if (channel.onOffCount > 0 && --channel.onOffCount == 0) {
            channel.enabled = !channel.enabled;
            channel.onOffCount = channel.enabled ? channel.onDelay : channel.offDelay;
        }
    }

    ModuleImage& image_;
    const int version_;
    const pt3::NoteTable& notes_;
    const pt3::VolumeTable& volumes_;
    std::array<Channel, ay::kChannels> channels_{};
    std::size_t patternTable_ = 0;
    std::size_t position_ = 0;
    std::size_t positionCount_ = 0;
    std::uint8_t delay_ = 0;
    std::uint8_t delayCounter_ = 1;
    std::uint8_t noiseBase_ = 0;
    std::uint8_t addToNoise_ = 0;
    std::int8_t addToEnvelope_ = 0;
    std::uint8_t mixer_ = 0;
    std::uint16_t envelopeBase_ = 0;
    std::int16_t envelopeSlide_ = 0;
    std::int16_t envelopeSlideStep_ = 0;
    std::int8_t envelopeDelay_ = 0;
    std::int8_t envelopeDelayCount_ = 0;
    std::uint8_t envelopeShape_ = 0;
    bool envelopeWritten_ = false;
};

bool IsModuleStart(Bytes bytes, std::size_t at) {
    return HasTextAt(bytes, at, kProTrackerSignature) || HasTextAt(bytes, at, kVortexSignature);
}

// A TurboSound file is two modules back to back, one for each chip, most
// often with a 16-byte footer naming both and their sizes.
struct TurboSoundSplit {
    bool found = false;
    std::size_t firstSize = 0;
};

TurboSoundSplit FindSecondModule(Bytes bytes) {
    TurboSoundSplit split;
    if (bytes.size() >= 16 && HasTextAt(bytes, bytes.size() - 4, kTurboSoundTag)) {
        const auto footer = bytes.subspan(bytes.size() - 16);
        const std::size_t first = footer[4] | footer[5] << 8;
        if (first > kPositionListAt && first < bytes.size() - 16 && IsModuleStart(bytes, first)) {
            split.found = true;
            split.firstSize = first;
            return split;
        }
    }
    // The first module is addressed with 16-bit offsets, so the second
    // starts within the first 64 KiB.
    for (std::size_t at = kPositionListAt + 1; at < std::min(bytes.size(), kAddressSpace + 1); ++at) {
        if (IsModuleStart(bytes, at)) {
            split.found = true;
            split.firstSize = at;
            return split;
        }
    }
    return split;
}

std::string NoteTableName(std::uint8_t table) {
    switch (table) {
    case 0:
        return "Pro Tracker";
    case 1:
        return "Sound Tracker";
    case 2:
        return "ASM or PSC";
    case 3:
        return "REAL";
    default:
        return "REAL (the file says " + std::to_string(table) + ")";
    }
}

ReadResult Play(Bytes bytes) {
    Tune tune;
    const auto split = FindSecondModule(bytes);
    if (split.found) {
        tune.warnings.emplace_back(
            "The file is a TurboSound module for two AY chips; only the first chip's part is played.");
    }
    ModuleImage image(split.found ? bytes.first(split.firstSize) : bytes);
    if (image.Size() <= kPositionListAt) {
        return Failure("the PT3 file is cut short in its header");
    }

    const bool vortex = HasTextAt(bytes, 0, kVortexSignature);
    const auto digit = image.Byte(kVersionAt, "the header");
    const bool digitGiven = !vortex && digit >= '0' && digit <= '9';
    const int version = digitGiven ? digit - '0' : kNewestVersion;
    const auto noteTable = image.Byte(kNoteTableAt, "the header");
    const std::size_t positionCount = image.Byte(kPositionCountAt, "the header");
    const std::size_t loopPosition = image.Byte(kLoopPositionAt, "the header");
    if (positionCount == 0 || image.Byte(kPositionListAt, "the position list") == kPositionListEnd) {
        return Failure("the PT3 module's position list is empty");
    }
    if (kPositionListAt + positionCount > image.Size()) {
        return Failure("the PT3 file is cut short inside its position list");
    }

    tune.format = vortex ? "Vortex Tracker II" : "ProTracker 3";
    tune.title = image.Text(kTitleAt, kNameLength);
    tune.author = image.Text(kAuthorAt, kNameLength);
    tune.details.emplace_back("version", digitGiven ? "3." + std::to_string(version)
                                                    : "not given, played as 3." + std::to_string(version));
    tune.details.emplace_back("frequency table", NoteTableName(noteTable));
    tune.details.emplace_back("positions", std::to_string(positionCount));
    tune.details.emplace_back("loop position", std::to_string(loopPosition));

    Player player(image, version, noteTable);
    player.Start();
    std::size_t lastPosition = 0;
    if (loopPosition == 0) {
        MarkLoop(tune, 0);
    }
    RunModule(image, tune, [&](Frame& frame) {
        if (!player.Step(frame)) {
            return false;
        }
        if (player.Position() != lastPosition) {
            lastPosition = player.Position();
            if (lastPosition == loopPosition) {
                MarkLoop(tune, tune.frames.size());
            }
        }
        return true;
    });
    if (tune.frames.empty()) {
        return Failure("the PT3 module plays nothing: its only pattern is empty");
    }
    return Success(std::move(tune));
}

} // namespace

std::optional<ReadResult> ReadPt3(Bytes bytes) {
    if (!ProbePt3(bytes)) {
        return std::nullopt;
    }
    try {
        return Play(bytes);
    } catch (const BadModule& bad) {
        return Failure("the PT3 module is damaged: " + bad.reason);
    }
}

bool ProbePt3(Bytes bytes) {
    return IsModuleStart(bytes, 0);
}

} // namespace tunes
