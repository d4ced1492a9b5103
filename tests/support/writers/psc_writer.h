#pragma once

// Test-only Pro Sound Creator writer: small modules built from named pattern
// commands, samples and ornaments, laid out the way the tracker saves them
// (header, sample and ornament tables, samples, ornaments, patterns,
// position list).

#include "tests/support/writers/module_bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace psc_test {

using module_bytes::ByteVector;
using module_bytes::Cat;
using module_bytes::PutTextAt;
using module_bytes::PutWordAt;

// One sample line. Defaults: tone on, noise and envelope off, loudest.
struct SampleLine {
    int level = 15;
    bool toneOn = true;
    bool noiseOn = false;
    bool envelopeOn = false;
    int toneShift = 0;  // added to the channel's running tone shift every frame
    int adding = 0;     // noise shift, or with the envelope sounding and noise off, envelope shift
    int volumeStep = 0; // -1, 0 or +1 to the channel volume every frame
};

// A sample or ornament plays its lines once and stops (no loop), or loops
// from line `loop` to its last line.
struct Sample {
    std::vector<SampleLine> lines{SampleLine{}};
    std::optional<std::size_t> loop = 0;
    std::optional<std::size_t> loopEnd; // the last line unless given; lines after it end the sample
};

struct OrnamentLine {
    int noteStep = 0; // added to the channel's note for good
    int noise = 0;    // added to the channel's noise
};

struct Ornament {
    std::vector<OrnamentLine> lines{OrnamentLine{}};
    std::optional<std::size_t> loop = 0;
    std::optional<std::size_t> loopEnd;
};

// Pattern data of the three channels; lines counts the pattern's length.
struct Pattern {
    int lines = 1;
    std::array<ByteVector, 3> channels;
};

struct Module {
    std::string version = "1.07";
    std::string title = "Test tune";
    std::string author = "Pyxton";
    std::uint8_t delay = 1;
    std::uint8_t loopPosition = 0;
    std::vector<std::uint8_t> positions{0}; // pattern numbers
    std::vector<Pattern> patterns;
    std::map<int, Sample> samples;     // by number; the others get a silent one-line sample
    std::map<int, Ornament> ornaments; // by number; the others get a one-line ornament of zeros
};

// Pattern commands.
inline std::uint8_t U8(int value) {
    return static_cast<std::uint8_t>(value);
}
inline ByteVector Note(int note) {
    return {U8(note)};
}
inline ByteVector Rest() {
    return {0x7C};
}
inline ByteVector Volume(int volume) {
    return {U8(0x57 + volume)};
}
inline ByteVector FullVolumeWithEnvelope() {
    return {0x57};
}
inline ByteVector UseSample(int sample) {
    return {U8(0x80 + sample)};
}
inline ByteVector UseOrnament(int ornament) {
    return {U8(0xA0 + ornament)};
}
inline ByteVector SlideUp(int step) {
    return {0x6B, U8(step)};
}
inline ByteVector SlideDown(int step) {
    return {0x6C, U8(step)};
}
inline ByteVector Glissando(int step) {
    return {0x6D, U8(step)};
}
inline ByteVector Speed(int delay) {
    return {0x6E, U8(delay)};
}
inline ByteVector OrnamentOff() {
    return {0x6F, 0};
}
inline ByteVector VolumeSlide(int parameter) {
    return {0x70, U8(parameter)};
}
inline ByteVector BreakOrnamentLoop() {
    return {0x71, 0};
}
// Channel B only.
inline ByteVector Envelope(int shape, int period) {
    return {0x7A, U8(shape), U8(period & 0xFF), U8(period >> 8)};
}
// Channel B only.
inline ByteVector NoiseBase(int noise) {
    return {0x7B, U8(noise)};
}
inline ByteVector BreakSampleLoop() {
    return {0x7D};
}
// Ends a line: the channel's next line comes `lines` lines later (1..64).
inline ByteVector Wait(int lines = 1) {
    return {U8(0xBF + lines)};
}
inline ByteVector Line(const ByteVector& commands, int lines = 1) {
    return Cat({commands, Wait(lines)});
}

// Flag bits are marks when clear: loop start, loop end, goes on.
inline std::uint8_t LoopFlags(std::size_t line, std::size_t count, std::optional<std::size_t> loop,
                              std::optional<std::size_t> loopEnd) {
    std::uint8_t flags = 0xE0;
    const std::size_t last = count - 1;
    if (loop && line == *loop) {
        flags &= U8(~0x80);
    }
    if (loop && line == loopEnd.value_or(last)) {
        flags &= U8(~0x40);
    }
    if (line == last && (!loop || loopEnd.value_or(last) != last)) {
        flags &= U8(~0x20);
    }
    return flags;
}

// Sample and ornament pointers count from their tables unless the version's
// last character is a digit up to 3.
inline bool Relative(const Module& module) {
    const char last = module.version.empty() ? ' ' : module.version.back();
    return !(last >= '0' && last <= '3');
}

inline constexpr std::size_t kSampleTable = 76;

inline ByteVector Write(const Module& module) {
    ByteVector out(kSampleTable, 0);
    PutTextAt(out, 0, "PSC V" + module.version + " COMPILATION OF ", 25);
    PutTextAt(out, 25, module.title, 20);
    PutTextAt(out, 45, " BY ", 4);
    PutTextAt(out, 49, module.author, 20);
    out[73] = module.delay;

    int sampleCount = 1;
    if (!module.samples.empty()) {
        sampleCount = std::max(sampleCount, module.samples.rbegin()->first + 1);
    }
    int ornamentCount = 1;
    if (!module.ornaments.empty()) {
        ornamentCount = std::max(ornamentCount, module.ornaments.rbegin()->first + 1);
    }
    const bool relative = Relative(module);
    const std::size_t ornamentTable = kSampleTable + static_cast<std::size_t>(sampleCount) * 2;
    PutWordAt(out, 74, ornamentTable);
    out.resize(ornamentTable + static_cast<std::size_t>(ornamentCount) * 2);

    PutWordAt(out, 69, out.size());
    for (int s = 0; s < sampleCount; ++s) {
        out.push_back(U8(s));
        PutWordAt(out, kSampleTable + static_cast<std::size_t>(s) * 2,
                  out.size() - (relative ? kSampleTable : 0));
        const auto found = module.samples.find(s);
        const Sample sample = found != module.samples.end() ? found->second : Sample{{SampleLine{0}}, 0, {}};
        for (std::size_t i = 0; i < sample.lines.size(); ++i) {
            const auto& line = sample.lines[i];
            std::uint8_t flags = LoopFlags(i, sample.lines.size(), sample.loop, sample.loopEnd);
            if (!line.toneOn) {
                flags |= 0x01;
            }
            if (line.volumeStep > 0) {
                flags |= 0x02;
            }
            if (line.volumeStep < 0) {
                flags |= 0x04;
            }
            if (!line.noiseOn) {
                flags |= 0x08;
            }
            if (!line.envelopeOn) {
                flags |= 0x10;
            }
            const auto shift = static_cast<std::uint16_t>(line.toneShift);
            out.insert(out.end(),
                       {U8(shift & 0xFF), U8(shift >> 8), U8(line.adding), U8(line.level), flags, 0});
        }
    }
    out.push_back(0xFF);
    for (int o = 0; o < ornamentCount; ++o) {
        out.push_back(U8(o));
        PutWordAt(out, ornamentTable + static_cast<std::size_t>(o) * 2,
                  out.size() - (relative ? ornamentTable : 0));
        const auto found = module.ornaments.find(o);
        const Ornament ornament = found != module.ornaments.end() ? found->second : Ornament{};
        for (std::size_t i = 0; i < ornament.lines.size(); ++i) {
            const auto flags = LoopFlags(i, ornament.lines.size(), ornament.loop, ornament.loopEnd);
            out.push_back(U8(flags | (ornament.lines[i].noise & 0x1F)));
            out.push_back(U8(ornament.lines[i].noteStep));
        }
    }
    out.push_back(0xFF);

    std::vector<std::array<std::size_t, 3>> starts;
    for (const auto& pattern : module.patterns) {
        std::array<std::size_t, 3> start{};
        for (std::size_t c = 0; c < 3; ++c) {
            start[c] = out.size();
            out.insert(out.end(), pattern.channels[c].begin(), pattern.channels[c].end());
        }
        starts.push_back(start);
    }
    out.push_back(0xFF);

    const std::size_t list = out.size();
    PutWordAt(out, 71, list);
    for (const auto number : module.positions) {
        out.push_back(number);
        out.push_back(U8(module.patterns[number].lines));
        for (std::size_t c = 0; c < 3; ++c) {
            out.push_back(0);
            out.push_back(0);
            PutWordAt(out, out.size() - 2, starts[number][c]);
        }
    }
    out.push_back(module.loopPosition);
    out.push_back(0xFF);
    out.push_back(0);
    out.push_back(0);
    PutWordAt(out, out.size() - 2, list + module.loopPosition * std::size_t{8});
    return out;
}

// A module of one pattern whose channel A plays the given lines (commands
// without the line's end; each one line long); B and C wait the whole
// pattern.
inline Module OneChannel(const std::vector<ByteVector>& lines) {
    Module module;
    Pattern pattern;
    pattern.lines = static_cast<int>(lines.size());
    for (const auto& line : lines) {
        pattern.channels[0] = Cat({pattern.channels[0], Line(line)});
    }
    const int wait = std::min(pattern.lines, 64);
    pattern.channels[1] = Wait(wait);
    pattern.channels[2] = Wait(wait);
    module.patterns.push_back(pattern);
    module.samples[0] = Sample{};
    return module;
}

// A busy tune for timing: four patterns of `lines` lines using most kinds of
// command, played through `positions` positions at three frames a line
// (100 positions of 50 lines: 15000 frames with the player's two silent
// ones, five minutes, as the tune ends on its last line's first frame).
inline Module BusyModule(int positions, int lines = 50) {
    Module module;
    module.delay = 3;
    SampleLine shifted;
    shifted.toneShift = 1;
    SampleLine enveloped;
    enveloped.envelopeOn = true;
    enveloped.adding = 2;
    SampleLine noisy;
    noisy.noiseOn = true;
    noisy.adding = 3;
    noisy.volumeStep = -1;
    module.samples[0] = Sample{std::vector<SampleLine>(16, shifted), 0, {}};
    module.samples[1] = Sample{{enveloped, noisy, shifted, enveloped}, 2, {}};
    module.ornaments[1] = Ornament{{{0, 0}, {4, 1}, {3, 0}, {-7, 2}}, 0, {}};
    for (int p = 0; p < 4; ++p) {
        Pattern pattern;
        pattern.lines = lines;
        for (int line = 0; line < lines; ++line) {
            const int note = 20 + (line * 7 + p * 3) % 40;
            ByteVector a;
            switch (line % 4) {
            case 0:
                a = Line(Cat({UseOrnament(1), Note(note), SlideUp(2)}));
                break;
            case 1:
                a = Line(Cat({Note(note + 1), Glissando(5)}));
                break;
            case 2:
                a = Line(Cat({UseSample(1), FullVolumeWithEnvelope(), Note(note), VolumeSlide(3)}));
                break;
            default:
                a = Line(Rest());
                break;
            }
            pattern.channels[0] = Cat({pattern.channels[0], a});
            pattern.channels[1] =
                Cat({pattern.channels[1], line % 2 != 0 ? Line(Envelope(10, 0x300 + line))
                                                        : Line(Cat({UseSample(1), Note(note - 12)}))});
            pattern.channels[2] =
                Cat({pattern.channels[2],
                     line % 3 != 0 ? Wait()
                                   : Line(Cat({NoiseBase(line % 31), Note(note + 12), BreakSampleLoop()}))});
        }
        module.patterns.push_back(pattern);
    }
    module.positions.clear();
    for (int i = 0; i < positions; ++i) {
        module.positions.push_back(static_cast<std::uint8_t>(i % 4));
    }
    return module;
}

} // namespace psc_test
