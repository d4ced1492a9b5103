#include "tunes/streams/ym_reader.h"

#include "tunes/byte_reader.h"
#include "tunes/timeline.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace tunes {

namespace {

// The Atari ST's YM2149 clock and frame rate, which the early YM versions
// leave implicit.
constexpr std::uint32_t kAtariClockHz = 2'000'000;
constexpr std::uint32_t kAtariFrameRate = 50;

enum class Version { Ym2, Ym3, Ym3b, Ym5, Ym6 };

struct Layout {
    Bytes data; // the register frames
    std::size_t frameCount;
    std::size_t registers; // bytes per frame: 14 or 16
    bool interleaved;
};

std::uint8_t Register(const Layout& layout, std::size_t frame, std::size_t reg) {
    return layout.interleaved ? layout.data[reg * layout.frameCount + frame]
                              : layout.data[frame * layout.registers + reg];
}

// Digidrums and the timer effects need the ST's timers; a 50 Hz frame has no
// room for them, so their bits go and the frames that used them are counted.
bool UsesEffects(Version version, const Frame& raw) {
    switch (version) {
    case Version::Ym2:
        return (raw[ay::kVolumeC] & 0x80) != 0;
    case Version::Ym5:
    case Version::Ym6:
        return (raw[ay::kToneCoarseA] & 0x30) != 0 || (raw[ay::kToneCoarseB] & 0x30) != 0;
    default:
        return false;
    }
}

// A digidrum start puts the drum's number where its voice's volume goes;
// played as a volume it would be noise, so that voice is silent instead.
void SilenceDrumVoices(Version version, Frame& raw) {
    for (const std::size_t reg : {ay::kToneCoarseA, ay::kToneCoarseB}) {
        const unsigned voice = (raw[reg] >> 4) & 3u;
        if (voice == 0) {
            continue;
        }
        // YM5: R3 starts drums, R1 only timer effects. YM6: the top two
        // bits say which effect, 01 being a drum.
        const bool drum = version == Version::Ym5 ? reg == ay::kToneCoarseB : (raw[reg] & 0xC0) == 0x40;
        if (drum) {
            raw[ay::Volume(voice - 1)] = 0;
        }
    }
}

ReadResult Convert(Version version, const Layout& layout, std::uint32_t rate, Tune tune) {
    if (layout.frameCount == 0) {
        return Failure("the YM file holds no frames");
    }
    if (rate == 0) {
        tune.warnings.emplace_back("The file gives a frame rate of 0 Hz; it plays at 50 Hz.");
        rate = kFrameRate;
    }
    tune.sourceRate = rate;
    Timeline timeline(rate);
    std::size_t effectFrames = 0;
    for (std::size_t j = 0; j < layout.frameCount; ++j) {
        Frame raw;
        for (std::size_t r = 0; r < kRegisterCount; ++r) {
            raw[r] = Register(layout, j, r);
        }
        if (UsesEffects(version, raw)) {
            ++effectFrames;
        }
        if (version == Version::Ym2) {
            // Mad Max's replay: bit 7 of R10 makes it a drum number for
            // channel C, not a volume; R11 goes out only with an envelope
            // start, which always has R12 = 0 and shape 10.
            if ((raw[ay::kVolumeC] & 0x80) != 0) {
                raw[ay::kVolumeC] = 0;
            }
            for (unsigned r = 0; r <= ay::kVolumeC; ++r) {
                timeline.Write(j, r, raw[r]);
            }
            if (raw[ay::kEnvelopeShape] != kNoEnvelopeWrite) {
                timeline.Write(j, ay::kEnvelopeFine, raw[ay::kEnvelopeFine]);
                timeline.Write(j, ay::kEnvelopeCoarse, 0);
                timeline.Write(j, ay::kEnvelopeShape, 10);
            }
            continue;
        }
        SilenceDrumVoices(version, raw);
        timeline.WriteFrame(j, raw);
    }
    if (tune.loopFrame && *tune.loopFrame < layout.frameCount) {
        tune.loopFrame = timeline.FrameAt(*tune.loopFrame);
    } else {
        tune.loopFrame.reset();
    }
    timeline.Finish(layout.frameCount, tune);
    if (effectFrames != 0) {
        tune.warnings.push_back(std::to_string(effectFrames) +
                                (effectFrames == 1 ? " frame uses" : " frames use") +
                                " digidrums or timer effects, which cannot be sent as register frames; " +
                                (effectFrames == 1 ? "it plays" : "they play") + " without them.");
    }
    return Success(std::move(tune));
}

ReadResult ReadEarly(Bytes bytes, Version version) {
    Tune tune;
    tune.format = version == Version::Ym2 ? "YM2!" : version == Version::Ym3 ? "YM3!" : "YM3b";
    tune.clockHz = kAtariClockHz;
    Bytes data = bytes.subspan(4);
    if (version == Version::Ym3b) {
        if (data.size() < 4) {
            return Failure("the YM3b file is cut short before its loop frame");
        }
        // The loop frame closes the file, least significant byte first.
        ByteReader loop(data.subspan(data.size() - 4));
        tune.loopFrame = loop.U32Le();
        data = data.first(data.size() - 4);
    }
    // Nothing else gives these versions' length, so a size that is not a
    // whole number of frames is the only sign of a cut file.
    if (data.size() % kRegisterCount != 0) {
        return Failure("the " + tune.format + " file is cut short: its size is not a whole number of frames");
    }
    const Layout layout{data, data.size() / kRegisterCount, kRegisterCount, true};
    return Convert(version, layout, kAtariFrameRate, std::move(tune));
}

ReadResult ReadLater(Bytes bytes, Version version) {
    ByteReader in(bytes, 4);
    if (in.Remaining() < 8) {
        return Failure("the YM file is cut short in its header");
    }
    if (!StartsWith(in.Take(8), "LeOnArD!")) {
        return Failure("the YM file's header is damaged");
    }
    Tune tune;
    tune.format = version == Version::Ym5 ? "YM5!" : "YM6!";
    const std::uint32_t frameCount = in.U32Be();
    const std::uint32_t attributes = in.U32Be();
    const std::uint16_t drumCount = in.U16Be();
    tune.clockHz = in.U32Be();
    const std::uint16_t rate = in.U16Be();
    tune.loopFrame = in.U32Be();
    in.Take(in.U16Be()); // room the format keeps for later versions
    for (unsigned d = 0; d < drumCount && !in.Failed(); ++d) {
        in.Take(in.U32Be());
    }
    tune.title = CleanText(in.CString());
    tune.author = CleanText(in.CString());
    const std::string comment = CleanText(in.CString());
    if (in.Failed()) {
        return Failure("the YM file is cut short in its header");
    }
    if (!comment.empty()) {
        tune.details.emplace_back("comment", comment);
    }
    if (drumCount != 0) {
        tune.details.emplace_back("digidrums", std::to_string(drumCount));
    }
    if (tune.clockHz == 0) {
        tune.warnings.emplace_back("The file gives a chip clock of 0 Hz; it is taken as 2000000 Hz.");
        tune.clockHz = kAtariClockHz;
    }
    constexpr std::size_t kYmRegisters = 16;
    if (frameCount > in.Remaining() / kYmRegisters) {
        return Failure("the YM file is cut short: it announces " + std::to_string(frameCount) +
                       " frames but holds " + std::to_string(in.Remaining() / kYmRegisters));
    }
    const Layout layout{in.Take(std::size_t{frameCount} * kYmRegisters), frameCount, kYmRegisters,
                        (attributes & 1u) != 0};
    return Convert(version, layout, rate, std::move(tune));
}

} // namespace

bool ProbeYm(Bytes bytes) {
    constexpr std::array<std::string_view, 6> kSignatures{"YM2!", "YM3!", "YM3b", "YM4!", "YM5!", "YM6!"};
    return std::any_of(kSignatures.begin(), kSignatures.end(),
                       [bytes](std::string_view signature) { return StartsWith(bytes, signature); });
}

std::optional<ReadResult> ReadYm(Bytes bytes) {
    Version version = Version::Ym2;
    if (StartsWith(bytes, "YM2!")) {
        version = Version::Ym2;
    } else if (StartsWith(bytes, "YM3!")) {
        version = Version::Ym3;
    } else if (StartsWith(bytes, "YM3b")) {
        version = Version::Ym3b;
    } else if (StartsWith(bytes, "YM4!")) {
        return Failure("YM4! files are not supported");
    } else if (StartsWith(bytes, "YM5!")) {
        version = Version::Ym5;
    } else if (StartsWith(bytes, "YM6!")) {
        version = Version::Ym6;
    } else {
        return std::nullopt;
    }
    if (bytes.size() > kMaxUnpackedBytes) {
        return Failure("the YM data is larger than " + UnpackedLimitText());
    }
    if (version == Version::Ym5 || version == Version::Ym6) {
        return ReadLater(bytes, version);
    }
    return ReadEarly(bytes, version);
}

} // namespace tunes
