#include "tunes/modules/psc_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/modules/asm_psc_notes.h"
#include "tunes/modules/module_image.h"
#include "tunes/modules/module_run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Plays a Pro Sound Creator module the way the tracker's own 50 Hz replay
// routine does: every integer keeps the width and signedness it has there,
// so wrap-arounds in odd modules sound as they did on the Spectrum.
namespace tunes {
namespace {

constexpr std::string_view kSignature = "PSC V1.";
constexpr std::string_view kCompilationTag = " COMPILATION OF ";

constexpr std::size_t kVersionAt = 5;
constexpr std::size_t kVersionLength = 4;
constexpr std::size_t kCompilationAt = 9;
constexpr std::size_t kTitleAt = 25;
constexpr std::size_t kNameLength = 20;
constexpr std::size_t kByAt = 45;
constexpr std::size_t kByLength = 4;
constexpr std::size_t kAuthorAt = 49;
constexpr std::size_t kPositionListPointerAt = 71;
constexpr std::size_t kDelayAt = 73;
constexpr std::size_t kOrnamentTablePointerAt = 74;
constexpr std::size_t kSampleTableAt = 76;
constexpr std::size_t kHeaderSize = kSampleTableAt + 2;
// From version 1.04 on, sample pointers count from the sample table's
// start and ornament pointers from the ornament table's; before, both are
// offsets in the file.
constexpr std::size_t kSampleBase = kSampleTableAt;
constexpr int kFirstRelativeVersion = 4;

constexpr std::size_t kSilentStart = 2;
constexpr std::size_t kEntrySize = 8; // pattern number, lines, three channel pointers
constexpr std::uint8_t kListEnd = 0xFF;
constexpr std::size_t kSampleLineSize = 6;   // tone shift (2), noise or envelope shift, level, flags, unused
constexpr std::size_t kOrnamentLineSize = 2; // flags with noise shift, note shift

// Sample and ornament line flags; the loop and end marks are set by a
// clear bit.
constexpr std::uint8_t kLoopStarts = 0x80;
constexpr std::uint8_t kLoopEnds = 0x40;
constexpr std::uint8_t kGoesOn = 0x20;
constexpr std::uint8_t kNoEnvelope = 0x10;            // sample
constexpr std::uint8_t kNoiseOff = 0x08;              // sample
constexpr std::uint8_t kLouder = 0x02;                // sample
constexpr std::uint8_t kSofter = 0x04;                // sample
constexpr std::uint8_t kMixerBits = kNoiseOff | 0x01; // sample: noise off, tone off
constexpr std::uint8_t kVolumeSlideDown = 0x40;       // volume slide parameter

constexpr int kNoteCount = static_cast<int>(kAsmPscNotes.size());

// Until a pattern names one, a channel plays an ornament of zeros: the
// player's own, not one of the module's.
constexpr std::size_t kNoOrnament = SIZE_MAX;

std::uint8_t Byte8(int value) {
    return static_cast<std::uint8_t>(value);
}

struct Channel {
    std::size_t address = 0;            // next pattern byte
    std::size_t ornament = kNoOrnament; // first line of the ornament
    std::size_t sample = 0;             // first line of the sample
    std::uint16_t tone = 0;
    std::int16_t toneSlide = 0;
    std::int16_t toneAccumulator = 0;
    std::int16_t toneSlideStep = 0;
    std::int8_t nextVolume = 0;
    std::int8_t skipCounter = 1;
    std::uint8_t note = 0;
    std::uint8_t volume = 0;
    std::uint8_t amplitude = 0;
    std::uint8_t volumeCounter = 0;
    std::uint8_t volumeSlide = 0; // the pattern's parameter, until the line ends
    std::uint8_t volumeDelay = 0;
    std::uint8_t noiseAccumulator = 0;
    std::uint8_t samplePosition = 0;
    std::uint8_t sampleLoop = 0;
    std::uint8_t ornamentPosition = 0;
    std::uint8_t ornamentLoop = 0;
    bool enabled = false;
    bool ornamentEnabled = false;
    bool envelopeEnabled = false;
    bool glissando = false; // slides to the note's own period, then stops
    bool sliding = false;
    bool breakSampleLoop = false;
    bool breakOrnamentLoop = false;
    bool volumeUp = false;
};

// Pattern commands below 0xC0; from 0xC0 a byte ends the line and sets how
// many lines pass until the channel's next one.
enum Command : std::uint8_t {
    kLastNote = 0x56,
    kVolumeWithEnvelope = 0x57,
    kFirstVolume = 0x58,
    kLastVolume = 0x66,
    kSlideUp = 0x6B,
    kSlideDown = 0x6C,
    kGlissando = 0x6D,
    kSpeed = 0x6E,
    kOrnamentOff = 0x6F,
    kVolumeSlide = 0x70,
    kBreakOrnamentLoop = 0x71,
    kEnvelope = 0x7A,
    kNoiseBase = 0x7B,
    kRest = 0x7C,
    kBreakSampleLoop = 0x7D,
    kFirstSample = 0x80,
    kFirstOrnament = 0xA0,
    kLineEnd = 0xC0,
};

// Envelope and noise base commands act on channel B only; elsewhere their
// parameter is skipped, and of the envelope's three only the first.
constexpr std::size_t kChannelB = 1;

struct Layout {
    std::size_t sampleBase = 0;
    bool ornamentsRelative = false;
};

class Player {
public:
    Player(const ModuleImage& image, Layout layout) : image_(image), layout_(layout) {}

    // Places every channel at the first position. The caller has checked
    // that the list is not empty.
    void Start() {
        delay_ = image_.Byte(kDelayAt, "the header");
        positionPointer_ = image_.Word(kPositionListPointerAt, "the header");
        ornamentTable_ = image_.Word(kOrnamentTablePointerAt, "the header");
        const std::size_t sample = SamplePointer(0);
        for (auto& channel : channels_) {
            channel.sample = sample;
        }
        EnterPosition();
    }

    // The position whose first line the last step read, counted from 0.
    std::size_t Position() const { return position_; }

    // One 50 Hz step. False, with no frame, once the last position's
    // lines have passed.
    bool Step(Frame& frame) {
        if (listEnded_) {
            return false;
        }
        envelopeWritten_ = false;
        if (--delayCounter_ == 0) {
            if (positionPending_) {
                positionPending_ = false;
                position_ = entered_ - 1;
            }
            for (std::size_t c = 0; c < channels_.size(); ++c) {
                if (--channels_[c].skipCounter == 0) {
                    ReadLine(channels_[c], c);
                }
            }
            for (auto& channel : channels_) {
                channel.noiseAccumulator = Byte8(channel.noiseAccumulator + noiseBase_);
            }
            delayCounter_ = delay_;
            // The next position is taken as soon as this one's last line is
            // read, so the list's end shows in this very step.
            if (--linesCounter_ == 0) {
                if (image_.Byte(positionPointer_ + 1, "the position list") == kListEnd) {
                    listEnded_ = true;
                } else {
                    EnterPosition();
                }
            }
        }
        mixer_ = 0;
        for (auto& channel : channels_) {
            Sound(channel);
        }

        WriteChannels(frame, channels_);
        frame[ay::kNoisePeriod] = noise_;
        frame[ay::kMixer] = mixer_;
        frame[ay::kEnvelopeFine] = static_cast<std::uint8_t>(envelope_ & 0xFF);
        frame[ay::kEnvelopeCoarse] = static_cast<std::uint8_t>(envelope_ >> 8);
        frame[ay::kEnvelopeShape] = envelopeWritten_ ? envelopeShape_ : kNoEnvelopeWrite;
        return true;
    }

private:
    std::size_t SamplePointer(std::size_t number) const {
        return image_.Word(kSampleTableAt + number * 2, "the sample table") + layout_.sampleBase;
    }

    std::size_t OrnamentPointer(std::size_t number) const {
        const std::size_t at = ornamentTable_ + number * 2;
        return image_.Word(at, "the ornament table") + (layout_.ornamentsRelative ? ornamentTable_ : 0);
    }

    static int NoteTone(int note) {
        // Only note 0x56 lies past the table, and only without an ornament.
        return kAsmPscNotes[static_cast<std::size_t>(std::clamp(note, 0, kNoteCount - 1))];
    }

    void EnterPosition() {
        linesCounter_ = image_.Byte(positionPointer_ + 1, "the position list");
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            channels_[c].address = image_.Word(positionPointer_ + 2 + c * 2, "the position list");
            channels_[c].skipCounter = 1;
        }
        positionPointer_ += kEntrySize;
        ++entered_;
        positionPending_ = true;
    }

    std::uint8_t NextPatternByte(Channel& channel) {
        ++channel.address;
        return image_.Byte(channel.address, "the pattern data");
    }

    // One pattern line of one channel: commands up to the byte that ends it,
    // then what they set, in the player's order.
    void ReadLine(Channel& channel, std::size_t index) {
        bool newNote = false;
        bool volumeSet = false;
        bool slide = false;
        bool glissando = false;
        bool volumeSlide = false;
        bool rest = false;
        bool ornamentOff = false;
        for (bool lineEnds = false; !lineEnds; ++channel.address) {
            const std::uint8_t command = image_.Byte(channel.address, "the pattern data");
            if (command >= kLineEnd) {
                channel.skipCounter = Signed8(command - (kLineEnd - 1));
                lineEnds = true;
            } else if (command >= kFirstOrnament) {
                channel.ornament = OrnamentPointer(command - kFirstOrnament);
            } else if (command >= kFirstSample) {
                channel.sample = SamplePointer(command - kFirstSample);
            } else if (command == kRest) {
                newNote = volumeSet = slide = glissando = volumeSlide = ornamentOff = false;
                rest = true;
            } else if (command == kBreakSampleLoop) {
                channel.breakSampleLoop = true;
            } else if (command == kSlideUp || command == kSlideDown) {
                const auto step = NextPatternByte(channel);
                channel.toneSlideStep = command == kSlideUp ? step : Signed16(-Signed8(step));
                slide = true;
            } else if (command == kGlissando) {
                channel.toneSlideStep = NextPatternByte(channel);
                glissando = true;
            } else if (command == kSpeed) {
                delay_ = NextPatternByte(channel);
            } else if (command == kOrnamentOff) {
                NextPatternByte(channel);
                ornamentOff = true;
            } else if (command == kVolumeSlide) {
                channel.volumeSlide = NextPatternByte(channel);
                volumeSlide = true;
            } else if (command == kBreakOrnamentLoop) {
                NextPatternByte(channel);
                channel.breakOrnamentLoop = true;
            } else if (command == kEnvelope) {
                const auto shape = NextPatternByte(channel);
                if (index == kChannelB) {
                    envelopeShape_ = shape & 0x0F;
                    envelopeWritten_ = true;
                    const auto low = NextPatternByte(channel);
                    envelope_ = static_cast<std::uint16_t>(low | NextPatternByte(channel) << 8);
                }
            } else if (command == kNoiseBase) {
                const auto base = NextPatternByte(channel);
                if (index == kChannelB) {
                    noiseBase_ = base;
                }
            } else if (command >= kFirstVolume && command <= kLastVolume) {
                channel.nextVolume = Signed8(command - kVolumeWithEnvelope);
                channel.envelopeEnabled = false;
                volumeSet = true;
            } else if (command == kVolumeWithEnvelope) {
                channel.nextVolume = 15;
                channel.envelopeEnabled = true;
                volumeSet = true;
            } else if (command <= kLastNote) {
                channel.note = command;
                newNote = volumeSet = true;
            } else if (command < kFirstSample - 2) {
                NextPatternByte(channel); // an unused command's parameter
            }
        }
        if (newNote) {
            channel.breakOrnamentLoop = false;
            channel.ornamentEnabled = true;
            channel.enabled = true;
            channel.breakSampleLoop = false;
            channel.sliding = false;
            channel.toneAccumulator = 0;
            channel.toneSlide = 0;
            channel.noiseAccumulator = 0;
            channel.volumeCounter = 0;
            channel.samplePosition = 0;
            channel.ornamentPosition = 0;
        }
        if (volumeSet) {
            channel.volume = static_cast<std::uint8_t>(channel.nextVolume);
        }
        if (slide) {
            channel.glissando = false;
            channel.sliding = true;
        }
        if (glissando) {
            // From the period sounding now towards the new note's own.
            channel.toneSlide = Signed16(channel.tone - NoteTone(channel.note));
            channel.glissando = true;
            if (channel.toneSlide >= 0) {
                channel.toneSlideStep = Signed16(-channel.toneSlideStep);
            }
            channel.sliding = true;
        }
        if (volumeSlide) {
            channel.volumeCounter = channel.volumeSlide;
            channel.volumeUp = true;
            if (Has(channel.volumeCounter, kVolumeSlideDown)) {
                channel.volumeCounter = Byte8(-Signed8(channel.volumeCounter | 0x80));
                channel.volumeUp = false;
            }
            channel.volumeDelay = channel.volumeCounter;
        }
        if (rest) {
            channel.breakOrnamentLoop = false;
            channel.ornamentEnabled = false;
            channel.enabled = false;
            channel.breakSampleLoop = false;
            channel.sliding = false;
        }
        if (ornamentOff) {
            channel.ornamentEnabled = false;
        }
    }

    // Moves a sample's or ornament's position on: a clear loop-end bit goes
    // back to the loop unless the pattern broke the loop; a clear goes-on
    // bit ends it after this line.
    static void Advance(std::uint8_t flags, std::uint8_t& position, std::uint8_t loop, bool& breakLoop,
                        bool& playing) {
        if (!Has(flags, kLoopEnds) && !breakLoop) {
            position = loop;
            return;
        }
        if (!Has(flags, kLoopEnds)) {
            breakLoop = false;
        }
        if (!Has(flags, kGoesOn)) {
            playing = false;
        }
        ++position;
    }

    // Until a pattern names an ornament the channel plays the player's own
    // ornament of zeros, which no byte of the module stands behind: it can
    // be neither outside the file nor cut.
    std::uint8_t OrnamentByte(const Channel& channel, std::size_t at) const {
        if (channel.ornament == kNoOrnament) {
            return 0;
        }
        return image_.TableByte(channel.ornament, at, "an ornament");
    }

    void Sound(Channel& channel) {
        if (channel.enabled) {
            std::uint8_t note = channel.note;
            if (channel.ornamentEnabled) {
                const std::size_t line = channel.ornament + channel.ornamentPosition * kOrnamentLineSize;
                const auto flags = OrnamentByte(channel, line);
                channel.noiseAccumulator = Byte8(channel.noiseAccumulator + flags);
                note = Byte8(note + OrnamentByte(channel, line + 1));
                // Steps out of the table wrap round by one table length.
                if (Signed8(note) < 0) {
                    note = Byte8(note + kNoteCount);
                }
                if (note >= kNoteCount) {
                    note = Byte8(note - kNoteCount);
                }
                note = std::min(note, Byte8(kNoteCount - 1));
                if (!Has(flags, kLoopStarts)) {
                    channel.ornamentLoop = channel.ornamentPosition;
                }
                Advance(flags, channel.ornamentPosition, channel.ornamentLoop, channel.breakOrnamentLoop,
                        channel.ornamentEnabled);
            }
            channel.note = note;

            const std::size_t line = channel.sample + channel.samplePosition * kSampleLineSize;
            const auto sampleByte = [&](std::size_t offset) {
                return image_.TableByte(channel.sample, line + offset, "a sample");
            };
            const auto shift = static_cast<std::uint16_t>(sampleByte(0) | sampleByte(1) << 8);
            channel.toneAccumulator = Signed16(channel.toneAccumulator + shift);
            int tone = NoteTone(note) + channel.toneAccumulator;
            if (channel.sliding) {
                channel.toneSlide = Signed16(channel.toneSlide + channel.toneSlideStep);
                if (channel.glissando && ((channel.toneSlide < 0 && channel.toneSlideStep <= 0) ||
                                          (channel.toneSlide >= 0 && channel.toneSlideStep >= 0))) {
                    channel.sliding = false;
                }
                tone += channel.toneSlide;
            }
            channel.tone = static_cast<std::uint16_t>(tone & ay::kMaxTonePeriod);

            const auto flags = sampleByte(4);
            mixer_ = static_cast<std::uint8_t>(mixer_ | (flags & kMixerBits) << 3);
            int change = 0;
            if (Has(flags, kLouder)) {
                ++change;
            }
            if (Has(flags, kSofter)) {
                --change;
            }
            if (channel.volumeCounter > 0 && --channel.volumeCounter == 0) {
                change += channel.volumeUp ? 1 : -1;
                channel.volumeCounter = channel.volumeDelay;
            }
            channel.volume = Byte8(channel.volume + change);
            if (Signed8(channel.volume) < 0) {
                channel.volume = 0;
            } else if (channel.volume > 15) {
                channel.volume = 15;
            }
            channel.amplitude = Byte8(((channel.volume + 1) * (sampleByte(3) & 0x0F)) >> 4);
            if (channel.envelopeEnabled && !Has(flags, kNoEnvelope)) {
                channel.amplitude |= ay::kEnvelopeMode;
            }
            const auto adding = sampleByte(2);
            if (Has(channel.amplitude, ay::kEnvelopeMode) && Has(flags, kNoiseOff)) {
                envelope_ = static_cast<std::uint16_t>(envelope_ + Signed8(adding));
            } else {
                channel.noiseAccumulator = Byte8(channel.noiseAccumulator + adding);
                if (!Has(flags, kNoiseOff)) {
                    noise_ = channel.noiseAccumulator & ay::kMaxNoisePeriod;
                }
            }
            if (!Has(flags, kLoopStarts)) {
                channel.sampleLoop = channel.samplePosition;
            }
            Advance(flags, channel.samplePosition, channel.sampleLoop, channel.breakSampleLoop,
                    channel.enabled);
        } else {
            channel.amplitude = 0;
        }
        mixer_ = static_cast<std::uint8_t>(mixer_ >> 1);
    }

    const ModuleImage& image_;
    const Layout layout_;
    std::array<Channel, ay::kChannels> channels_{};
    std::size_t positionPointer_ = 0;
    std::size_t ornamentTable_ = 0;
    std::size_t entered_ = 0;
    std::size_t position_ = 0;
    bool positionPending_ = false;
    bool listEnded_ = false;
    std::uint8_t delay_ = 0;
    std::uint8_t delayCounter_ = 1;
    std::uint8_t linesCounter_ = 0;
    std::uint8_t noiseBase_ = 0;
    std::uint8_t noise_ = 0;
    std::uint8_t mixer_ = 0;
    std::uint16_t envelope_ = 0;
    std::uint8_t envelopeShape_ = 0;
    bool envelopeWritten_ = false;
};

// The player tells the layouts apart by the version's last digit alone.
std::optional<int> VersionDigit(const ModuleImage& image) {
    const auto digit = image.Byte(kVersionAt + kVersionLength - 1, "the header");
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    return std::nullopt;
}

bool IsVersionText(const std::string& text) {
    return text.size() == kVersionLength && std::isdigit(static_cast<unsigned char>(text[0])) != 0 &&
           text[1] == '.' && std::isdigit(static_cast<unsigned char>(text[2])) != 0 &&
           std::isdigit(static_cast<unsigned char>(text[3])) != 0;
}

// Skips one pattern line the way the player reads it; false when the file
// ends before the byte that ends the line.
bool LineEndsInFile(const ModuleImage& image, std::size_t at, std::size_t channel) {
    while (at < image.Size()) {
        const std::uint8_t command = image.Byte(at, "the pattern data");
        if (command >= kLineEnd) {
            return true;
        }
        if (command == kEnvelope && channel == kChannelB) {
            at += 3;
        } else if ((command >= kSlideUp && command < kRest) ||
                   (command > kLastVolume && command < kSlideUp)) {
            ++at;
        }
        ++at;
    }
    return false;
}

struct PositionList {
    std::size_t count = 0;
    std::optional<std::size_t> loop;
};

// Checks the list and each entry's pattern pointers without playing: the
// list must end inside the file, every pattern's first line too. The text
// says why it cannot be played.
std::variant<PositionList, std::string> ReadPositionList(const ModuleImage& image) {
    PositionList list;
    const std::size_t start = image.Word(kPositionListPointerAt, "the header");
    for (std::size_t entry = start;; entry += kEntrySize) {
        if (entry + 1 >= image.Size()) {
            return "its position list runs past the end of the file";
        }
        if (image.Byte(entry + 1, "the position list") == kListEnd) {
            if (entry + 3 >= image.Size()) {
                return "its position list's loop lies past the end of the file";
            }
            const std::size_t loop = image.Word(entry + 2, "the position list");
            if (loop >= start && (loop - start) % kEntrySize == 0 &&
                (loop - start) / kEntrySize < list.count) {
                list.loop = (loop - start) / kEntrySize;
            }
            return list;
        }
        if (entry + kEntrySize > image.Size()) {
            return "its position list runs past the end of the file";
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t pattern = image.Word(entry + 2 + c * 2, "the position list");
            if (!LineEndsInFile(image, pattern, c)) {
                return "a pattern in position " + std::to_string(list.count) +
                       " runs past the end of the file";
            }
        }
        ++list.count;
    }
}

// Why the header cannot be played, if it cannot.
std::optional<std::string> HeaderDamage(const ModuleImage& image) {
    if (image.Size() < kHeaderSize) {
        return "the PSC file is cut short in its header";
    }
    const std::size_t ornaments = image.Word(kOrnamentTablePointerAt, "the header");
    if (ornaments < kHeaderSize || ornaments + 2 > image.Size()) {
        return "the PSC module is damaged: its ornament table lies outside the file";
    }
    if (image.Word(kPositionListPointerAt, "the header") < kHeaderSize) {
        return "the PSC module is damaged: its position list lies inside the header";
    }
    return std::nullopt;
}

ReadResult Play(Bytes bytes) {
    const ModuleImage image(bytes);
    if (auto damage = HeaderDamage(image)) {
        return Failure(std::move(*damage));
    }
    auto listed = ReadPositionList(image);
    if (const auto* damage = std::get_if<std::string>(&listed)) {
        return Failure("the PSC module is damaged: " + *damage);
    }
    const PositionList list = std::get<PositionList>(listed);
    if (list.count == 0) {
        return Failure("the PSC module's position list is empty");
    }

    Tune tune;
    tune.format = "Pro Sound Creator";
    const auto digit = VersionDigit(image);
    const bool relative = !digit || *digit >= kFirstRelativeVersion;
    const std::string version = image.Text(kVersionAt, kVersionLength);
    const bool byAuthor = image.Text(kByAt, kByLength) == "BY";
    const bool compilation = HasTextAt(bytes, kCompilationAt, kCompilationTag);
    if (compilation) {
        tune.title = image.Text(kTitleAt, byAuthor ? kNameLength : kAuthorAt + kNameLength - kTitleAt);
        if (byAuthor) {
            tune.author = image.Text(kAuthorAt, kNameLength);
        }
    }
    tune.details.emplace_back("version", IsVersionText(version) ? version
                                         : relative             ? "not given, played as 1.04 or later"
                                                                : "not given, played as 1.00 to 1.03");
    tune.details.emplace_back("positions", std::to_string(list.count));
    if (list.loop) {
        tune.details.emplace_back("loop position", std::to_string(*list.loop));
    } else {
        tune.details.emplace_back("loop position", "outside the position list");
    }

    Player player(image, Layout{relative ? kSampleBase : 0, relative});
    player.Start();
    // The player's first two calls, after its start, write only the silence
    // of a chip just reset.
    Frame silence{};
    silence[ay::kEnvelopeShape] = kNoEnvelopeWrite;
    tune.frames.assign(kSilentStart, silence);
    std::optional<std::size_t> lastPosition;
    RunModule(image, tune, [&](Frame& frame) {
        if (!player.Step(frame)) {
            return false;
        }
        if (player.Position() != lastPosition) {
            lastPosition = player.Position();
            if (lastPosition == list.loop) {
                MarkLoop(tune, tune.frames.size());
            }
        }
        return true;
    });
    return Success(std::move(tune));
}

} // namespace

std::optional<ReadResult> ReadPsc(Bytes bytes) {
    if (!ProbePsc(bytes)) {
        return std::nullopt;
    }
    try {
        return Play(bytes);
    } catch (const BadModule& bad) {
        return Failure("the PSC module is damaged: " + bad.reason);
    }
}

bool ProbePsc(Bytes bytes) {
    return StartsWith(bytes, kSignature);
}

} // namespace tunes
