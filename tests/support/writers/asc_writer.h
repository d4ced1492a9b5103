#pragma once

// Test-only ASC Sound Master writer: small modules built from named pattern
// commands, samples and ornaments, laid out the way the tracker compiles
// them (header, optional title block, pattern table, pattern data, sample
// table and samples, ornament table and ornaments).

#include "tests/support/writers/module_bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace asc_test {

using module_bytes::ByteVector;
using module_bytes::Cat;
using module_bytes::PutWordAt;

enum class LineCommand : std::uint8_t { kNone = 0, kEnvelope = 2, kLevelDown = 4, kLevelUp = 6 };

// One sample line. Defaults: tone on, noise off, loudest.
struct SampleLine {
    int level = 15;
    bool toneOn = true;
    bool noiseOn = false;
    int toneShift = 0; // added to the period, and kept: shifts add up line by line
    int adding = 0;    // -16..15, to the noise, or on an envelope line with noise off to R11
    LineCommand command = LineCommand::kNone;
};

// Without a loop the sample ends after its last line; with one it plays
// from `loop` to the end over and over. `endsOnRelease` lets a release
// command stop it at the end of the loop.
struct Sample {
    std::vector<SampleLine> lines{SampleLine{}};
    std::optional<int> loop = 0;
    bool endsOnRelease = false;
};

struct OrnamentLine {
    int noteStep = 0; // added to the note, and kept: steps add up line by line
    int noise = 0;    // -16..15, added to the noise
};

// Ornaments always loop, from `loop` to the end.
struct Ornament {
    std::vector<OrnamentLine> lines{OrnamentLine{}};
    int loop = 0;
};

// Pattern data of the three channels; the writer adds each channel's end mark.
using Pattern = std::array<ByteVector, 3>;

struct Module {
    int version = 1; // 0: no loop position in the header
    std::uint8_t delay = 1;
    std::uint8_t loopPosition = 0;
    std::string title; // with a title or author the module carries the title block
    std::string author;
    std::vector<std::uint8_t> positions{0}; // pattern numbers
    std::vector<Pattern> patterns;
    std::map<int, Sample> samples;     // by number; the others get a silent one-line sample
    std::map<int, Ornament> ornaments; // by number; the others get the empty ornament
};

// Pattern commands.
inline std::uint8_t B(int value) {
    return static_cast<std::uint8_t>(value);
}
inline ByteVector Note(int note) {
    return {B(note)};
}
// With the envelope on, a note carries the envelope period's low byte.
inline ByteVector NoteWithEnvelope(int note, int period) {
    return {B(note), B(period)};
}
inline ByteVector Empty() {
    return {0x5D};
}
inline ByteVector Release() {
    return {0x5E};
}
inline ByteVector Rest() {
    return {0x5F};
}
inline ByteVector Skip(int rows) {
    return {B(0x60 + rows)};
}
inline ByteVector UseSample(int sample) {
    return {B(0xA0 + sample)};
}
inline ByteVector UseOrnament(int ornament) {
    return {B(0xC0 + ornament)};
}
inline ByteVector EnvelopeOn() {
    return {0xE0};
}
inline ByteVector Volume(int volume) {
    return {B(0xE0 + volume)};
}
inline ByteVector Noise(int noise) {
    return {0xF0, B(noise)};
}
inline ByteVector KeepSample() {
    return {0xF1};
}
inline ByteVector KeepOrnament() {
    return {0xF2};
}
inline ByteVector KeepBoth() {
    return {0xF3};
}
inline ByteVector Speed(int delay) {
    return {0xF4, B(delay)};
}
inline ByteVector GlideDown(int step) {
    return {0xF5, B(step)};
}
inline ByteVector GlideUp(int step) {
    return {0xF6, B(step)};
}
// To the note that follows, over `steps` frames; the first also keeps the
// sample going and starts from where a running slide has got to.
inline ByteVector SlideOnFrom(int steps) {
    return {0xF7, B(steps)};
}
inline ByteVector SlideTo(int steps) {
    return {0xF9, B(steps)};
}
inline ByteVector Shape(int shape) {
    return {B(0xF0 + shape)}; // 8, 10, 12 or 14
}
// Every `frames` frames the level goes one step up, or down when `down`.
inline ByteVector LevelSlide(int frames, bool down) {
    return {0xFB, B((frames & 0x1F) | (down ? 0x20 : 0))};
}

inline void PutText(ByteVector& out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ');
    }
}

inline ByteVector SampleBytes(const Sample& sample) {
    ByteVector out;
    for (std::size_t i = 0; i < sample.lines.size(); ++i) {
        const auto& line = sample.lines[i];
        const bool last = i + 1 == sample.lines.size();
        std::uint8_t flags = B(line.adding & 0x1F);
        if (sample.loop && static_cast<int>(i) == *sample.loop) {
            flags |= 0x80;
        }
        if (last && sample.loop) {
            flags |= 0x40;
        }
        if (last && (!sample.loop || sample.endsOnRelease)) {
            flags |= 0x20;
        }
        const std::uint8_t levels = B(line.level << 4 | (line.noiseOn ? 0 : 0x08) |
                                      static_cast<int>(line.command) | (line.toneOn ? 0 : 0x01));
        out.insert(out.end(), {flags, B(line.toneShift), levels});
    }
    return out;
}

inline ByteVector OrnamentBytes(const Ornament& ornament) {
    ByteVector out;
    for (std::size_t i = 0; i < ornament.lines.size(); ++i) {
        std::uint8_t marks = B(ornament.lines[i].noise & 0x1F);
        if (static_cast<int>(i) == ornament.loop) {
            marks |= 0x80;
        }
        if (i + 1 == ornament.lines.size()) {
            marks |= 0x40;
        }
        out.insert(out.end(), {marks, B(ornament.lines[i].noteStep)});
    }
    return out;
}

inline ByteVector Write(const Module& module) {
    ByteVector out{module.delay};
    if (module.version != 0) {
        out.push_back(module.loopPosition);
    }
    const std::size_t pointers = out.size();
    out.resize(out.size() + 6);
    out.push_back(B(module.positions.size()));
    out.insert(out.end(), module.positions.begin(), module.positions.end());
    if (!module.title.empty() || !module.author.empty()) {
        PutText(out, "ASM COMPILATION OF ", 19);
        PutText(out, module.title, 20);
        PutText(out, " BY ", 4);
        PutText(out, module.author, 20);
    }

    const std::size_t patterns = out.size();
    PutWordAt(out, pointers, patterns);
    out.resize(out.size() + module.patterns.size() * 6);
    for (std::size_t p = 0; p < module.patterns.size(); ++p) {
        for (std::size_t c = 0; c < 3; ++c) {
            PutWordAt(out, patterns + p * 6 + c * 2, out.size() - patterns);
            const auto& data = module.patterns[p][c];
            out.insert(out.end(), data.begin(), data.end());
            out.push_back(0xFF);
        }
    }

    const std::size_t samples = out.size();
    PutWordAt(out, pointers + 2, samples);
    out.resize(out.size() + 64);
    for (int s = 0; s < 32; ++s) {
        PutWordAt(out, samples + static_cast<std::size_t>(s) * 2, out.size() - samples);
        const auto found = module.samples.find(s);
        const ByteVector bytes =
            SampleBytes(found != module.samples.end() ? found->second : Sample{{SampleLine{0}}, 0});
        out.insert(out.end(), bytes.begin(), bytes.end());
    }

    const std::size_t ornaments = out.size();
    PutWordAt(out, pointers + 4, ornaments);
    out.resize(out.size() + 64);
    for (int o = 0; o < 32; ++o) {
        PutWordAt(out, ornaments + static_cast<std::size_t>(o) * 2, out.size() - ornaments);
        const auto found = module.ornaments.find(o);
        const ByteVector bytes = OrnamentBytes(found != module.ornaments.end() ? found->second : Ornament{});
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// A module of one pattern whose channel A plays the given lines, with
// sample 1 (loudest, looping) chosen and volume 15; B and C hold as many
// empty lines.
inline Module OneChannel(std::vector<ByteVector> lines) {
    Module module;
    Pattern pattern;
    pattern[0] = Cat({UseSample(1), Volume(15)});
    for (const auto& line : lines) {
        pattern[0].insert(pattern[0].end(), line.begin(), line.end());
        pattern[1].push_back(0x5D);
        pattern[2].push_back(0x5D);
    }
    module.patterns.push_back(pattern);
    module.samples[1] = Sample{};
    return module;
}

// A busy tune for timing: four patterns of `lines` lines using most kinds
// of command, played through `positions` positions at three frames a line
// (100 positions of 50 lines: 15000 frames, five minutes).
inline Module BusyModule(int positions, int lines = 50) {
    Module module;
    module.delay = 3;
    SampleLine shifted;
    shifted.toneShift = 1;
    SampleLine enveloped;
    enveloped.command = LineCommand::kEnvelope;
    enveloped.adding = 2;
    SampleLine noisy;
    noisy.noiseOn = true;
    noisy.adding = 3;
    noisy.command = LineCommand::kLevelDown;
    module.samples[1] = Sample{std::vector<SampleLine>(16, shifted), 0};
    module.samples[2] = Sample{{enveloped, noisy, shifted, enveloped}, 2};
    module.ornaments[1] = Ornament{{{0, 0}, {4, 1}, {3, -1}, {5, 0}}, 0};
    for (int p = 0; p < 4; ++p) {
        Pattern pattern;
        for (int line = 0; line < lines; ++line) {
            const int note = 20 + (line * 7 + p * 3) % 40;
            ByteVector a;
            switch (line % 4) {
            case 0:
                a = Cat({Skip(0), UseSample(1), UseOrnament(1), Volume(14), GlideUp(2), Note(note)});
                break;
            case 1:
                a = Cat({SlideTo(3), Note(note + 1)});
                break;
            case 2:
                a = Cat({EnvelopeOn(), Shape(10), LevelSlide(2, true), NoteWithEnvelope(note, line)});
                break;
            default:
                a = Empty();
                break;
            }
            pattern[0] = Cat({pattern[0], a});
            pattern[1] =
                Cat({pattern[1], line % 2 != 0 ? Empty() : Cat({UseSample(2), Volume(12), Note(note - 12)})});
            pattern[2] = Cat({pattern[2], line % 3 != 0 ? Empty()
                                                        : Cat({UseSample(1), Volume(9), Noise(line % 31),
                                                               KeepOrnament(), Note(note + 12)})});
        }
        module.patterns.push_back(pattern);
    }
    module.positions.clear();
    for (int i = 0; i < positions; ++i) {
        module.positions.push_back(static_cast<std::uint8_t>(i % 4));
    }
    return module;
}

} // namespace asc_test
