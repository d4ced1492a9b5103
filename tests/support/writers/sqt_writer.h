#pragma once

// Test-only SQ-Tracker writer: small compiled modules built from named
// pattern commands, samples and ornaments, laid out as the tracker compiles
// them (header, sample, ornament and pattern tables, samples, ornaments,
// patterns, position list) for a chosen Z80 address.

#include "tests/support/writers/module_bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sqt_test {

using module_bytes::ByteVector;
using module_bytes::Cat;
using module_bytes::PutWordAt;

inline constexpr int kTableLines = 32;
inline constexpr std::uint8_t kNoLoop = 32;

// One sample line. Defaults: tone on, noise off, loudest, no shift.
struct SampleLine {
    int amplitude = 15;
    bool toneOn = true;
    bool noiseOn = false;
    int noise = 0;     // 0..31
    int toneShift = 0; // added to the note's period, -4095..4095

    std::array<std::uint8_t, 3> Bytes() const {
        const int magnitude = toneShift < 0 ? -toneShift : toneShift;
        auto levels = static_cast<std::uint8_t>((noise >> 1) << 4 | (amplitude & 0x0F));
        auto flags = static_cast<std::uint8_t>((magnitude >> 8) & 0x0F);
        if ((noise & 1) != 0) {
            flags |= 0x80;
        }
        if (toneOn) {
            flags |= 0x40;
        }
        if (noiseOn) {
            flags |= 0x20;
        }
        if (toneShift > 0) {
            flags |= 0x10;
        }
        return {levels, flags, static_cast<std::uint8_t>(magnitude & 0xFF)};
    }
};

// Lines past those given are all zero (silent, tone off). After the 32 lines
// the sample plays loopLength lines from loop, or ends with loop = 32.
struct Sample {
    std::uint8_t loop = kNoLoop;
    std::uint8_t loopLength = 0;
    std::vector<SampleLine> lines;
};

// Steps past those given are 0. Loop 32 loops as the note's sample does.
struct Ornament {
    std::uint8_t loop = 0;
    std::uint8_t loopLength = kTableLines;
    std::vector<int> steps;
};

// One channel's pattern; in a position, channel C's line count rules all three.
struct Pattern {
    int lines = 1;
    ByteVector data;
};

struct PositionChannel {
    int pattern = 1;
    int transposition = 0; // -7..8
    int attenuation = 0;   // 0..15, taken from the amplitude
    bool effects = true;   // volume and tempo effects may act
};

struct Position {
    std::array<PositionChannel, 3> channels{}; // A, B, C
    int tempo = 1;
};

struct Module {
    std::uint16_t base = 0xC000; // the address it was compiled for
    std::vector<Sample> samples; // numbered from 1
    std::vector<Ornament> ornaments;
    std::vector<Pattern> patterns;
    std::vector<Position> positions;
    int loopPosition = 0;
};

// A sample that holds one line for as long as it plays.
inline Sample Steady(SampleLine line = {}) {
    return Sample{0, kTableLines, std::vector<SampleLine>(kTableLines, line)};
}

// Effects: a code and its parameter.
struct Fx {
    int code = 0;
    int parameter = 0;
};
inline Fx Attenuation(int value) {
    return {1, value};
}
inline Fx AttenuationBy(int step) {
    return {2, step};
}
inline Fx AllAttenuation(int value) {
    return {3, value};
}
inline Fx AllAttenuationBy(int step) {
    return {4, step};
}
inline Fx Tempo(int frames) {
    return {5, frames};
}
inline Fx TempoBy(int step) {
    return {6, step};
}
inline Fx SlideDown(int step) { // the period falls by step a frame
    return {7, step};
}
inline Fx SlideUp(int step) {
    return {8, step};
}
inline Fx Envelope(int shape, int periodLow) { // shape 8..14
    return {shape + 1, periodLow};
}

// Pattern commands; each is one line unless it says otherwise.
// A note that starts a sample, perhaps with an ornament and an effect.
inline ByteVector Note(int note, int sample, int ornament = 0, Fx effect = {}) {
    const bool more = ornament != 0 || effect.code != 0;
    ByteVector out{
        static_cast<std::uint8_t>(note),
        static_cast<std::uint8_t>(0x80 | (sample & 0x1F) << 1 | ((ornament >> 4) & 1) | (more ? 0x40 : 0))};
    if (more) {
        out.push_back(static_cast<std::uint8_t>((ornament & 0x0F) << 4 | (effect.code & 0x0F)));
        if (effect.code != 0) {
            out.push_back(static_cast<std::uint8_t>(effect.parameter));
        }
    }
    return out;
}
// A new pitch for the sample that plays on.
inline ByteVector Pitch(int note) {
    return {static_cast<std::uint8_t>(note), 0x80};
}
inline ByteVector PitchWith(int note, Fx effect) {
    return {static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(effect.code),
            static_cast<std::uint8_t>(effect.parameter)};
}
inline ByteVector Effect(Fx effect) {
    return {static_cast<std::uint8_t>(0x60 + effect.code), static_cast<std::uint8_t>(effect.parameter)};
}
inline ByteVector Rest() {
    return {0x6F};
}
inline ByteVector RestWith(Fx effect) {
    return {static_cast<std::uint8_t>(0x6F + effect.code), static_cast<std::uint8_t>(effect.parameter)};
}
// The last note again, moved by up to 15 semitones.
inline ByteVector Up(int semitones) {
    return {static_cast<std::uint8_t>(0x80 + semitones)};
}
inline ByteVector Down(int semitones) {
    return {static_cast<std::uint8_t>(0x90 + semitones)};
}
// An empty line, then `lines` more (up to 15).
inline ByteVector Wait(int lines) {
    return {static_cast<std::uint8_t>(0xA0 + lines)};
}
inline ByteVector Empty() {
    return Wait(0);
}
// The last note again, then again on each of `lines` more lines.
inline ByteVector Hold(int lines) {
    return {static_cast<std::uint8_t>(0xB0 + lines)};
}
// The last note again with another sample.
inline ByteVector UseSample(int sample) {
    return {static_cast<std::uint8_t>(0xC0 + sample)};
}

inline std::uint8_t TranspositionNibble(int semitones) {
    return static_cast<std::uint8_t>(semitones >= 0 ? semitones : 8 - semitones);
}

inline ByteVector Write(const Module& module) {
    const std::size_t samples = module.samples.size();
    const std::size_t ornaments = module.ornaments.size();
    const std::size_t patterns = module.patterns.size();
    ByteVector out(12 + 2 * (samples + ornaments + patterns), 0);
    const std::size_t base = module.base;
    const std::size_t sampleTable = base + 10;
    const std::size_t ornamentTable = sampleTable + 2 * samples;
    const std::size_t patternTable = ornamentTable + 2 * ornaments;
    PutWordAt(out, 2, sampleTable);
    PutWordAt(out, 4, ornamentTable);
    PutWordAt(out, 6, patternTable);
    for (std::size_t s = 0; s < samples; ++s) {
        PutWordAt(out, 12 + 2 * s, base + out.size());
        const Sample& sample = module.samples[s];
        out.push_back(sample.loop);
        out.push_back(sample.loopLength);
        for (int line = 0; line < kTableLines; ++line) {
            const auto bytes = static_cast<std::size_t>(line) < sample.lines.size()
                                   ? sample.lines[static_cast<std::size_t>(line)].Bytes()
                                   : std::array<std::uint8_t, 3>{};
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    for (std::size_t o = 0; o < ornaments; ++o) {
        PutWordAt(out, 12 + 2 * (samples + o), base + out.size());
        const Ornament& ornament = module.ornaments[o];
        out.push_back(ornament.loop);
        out.push_back(ornament.loopLength);
        for (int step = 0; step < kTableLines; ++step) {
            const int value = static_cast<std::size_t>(step) < ornament.steps.size()
                                  ? ornament.steps[static_cast<std::size_t>(step)]
                                  : 0;
            out.push_back(static_cast<std::uint8_t>(value));
        }
    }
    for (std::size_t p = 0; p < patterns; ++p) {
        PutWordAt(out, 12 + 2 * (samples + ornaments + p), base + out.size());
        out.push_back(static_cast<std::uint8_t>(module.patterns[p].lines));
        out.insert(out.end(), module.patterns[p].data.begin(), module.patterns[p].data.end());
    }
    PutWordAt(out, 8, base + out.size());
    PutWordAt(out, 10, base + out.size() + 7 * static_cast<std::size_t>(module.loopPosition));
    for (const auto& position : module.positions) {
        for (const std::size_t c : {2, 1, 0}) {
            const PositionChannel& channel = position.channels[c];
            out.push_back(static_cast<std::uint8_t>((channel.pattern & 0x7F) | (channel.effects ? 0x80 : 0)));
            out.push_back(static_cast<std::uint8_t>(TranspositionNibble(channel.transposition) << 4 |
                                                    (channel.attenuation & 0x0F)));
        }
        out.push_back(static_cast<std::uint8_t>(position.tempo));
    }
    out.push_back(0);
    PutWordAt(out, 0, out.size());
    return out;
}

// A pattern of `lines` empty lines.
inline Pattern Silent(int lines) {
    return Pattern{lines, ByteVector(static_cast<std::size_t>(lines), 0xA0)};
}

// One position: channel A plays `lines` pattern lines of `data`, B and C
// rest; sample 1 holds a full-volume tone.
inline Module OneChannel(int lines, ByteVector data, int tempo = 1) {
    Module module;
    module.samples.push_back(Steady());
    module.patterns.push_back(Pattern{lines, std::move(data)});
    module.patterns.push_back(Silent(lines));
    Position position;
    position.channels[0].pattern = 1;
    position.channels[1].pattern = 2;
    position.channels[2].pattern = 2;
    position.tempo = tempo;
    module.positions.push_back(position);
    return module;
}

// A busy tune for timing: four patterns of `lines` lines using every kind
// of command, played through `positions` positions at three frames a line
// (100 positions of 50 lines: 15000 frames, five minutes).
inline Module BusyModule(int positions, int lines = 50) {
    Module module;
    SampleLine shifted;
    shifted.toneShift = 3;
    SampleLine noisy;
    noisy.noiseOn = true;
    noisy.noise = 7;
    noisy.amplitude = 9;
    SampleLine quiet;
    quiet.amplitude = 0;
    module.samples.push_back(Steady(shifted));
    Sample varied{4, 8, {}};
    for (int line = 0; line < kTableLines; ++line) {
        varied.lines.push_back(line % 3 == 0 ? noisy : line % 3 == 1 ? shifted : quiet);
    }
    module.samples.push_back(varied);
    module.ornaments.push_back(Ornament{0, 3, {0, 4, 7}});
    module.ornaments.push_back(Ornament{kNoLoop, 0, {0, 12, 0, -12}});
    for (int p = 0; p < 4; ++p) {
        ByteVector a;
        ByteVector b;
        ByteVector c;
        for (int line = 0; line < lines; ++line) {
            const int note = 20 + (line * 7 + p * 3) % 40;
            switch (line % 5) {
            case 0:
                a = Cat({a, Note(note, 1, 1, SlideUp(2))});
                break;
            case 1:
                a = Cat({a, Up(2)});
                break;
            case 2:
                a = Cat({a, Note(note, 2, 2, Envelope(10, line))});
                break;
            case 3:
                a = Cat({a, Hold(0)});
                break;
            default:
                a = Cat({a, PitchWith(note, Attenuation(line % 4))});
                break;
            }
            b = Cat({b, line % 2 != 0 ? Empty() : Note(note - 12, 2)});
            c = Cat({c, line % 3 != 0 ? Empty() : Note(note + 12, 1, 0, SlideDown(1))});
        }
        module.patterns.push_back(Pattern{lines, a});
        module.patterns.push_back(Pattern{lines, b});
        module.patterns.push_back(Pattern{lines, c});
    }
    for (int i = 0; i < positions; ++i) {
        Position position;
        const int p = i % 4;
        for (int ch = 0; ch < 3; ++ch) {
            position.channels[static_cast<std::size_t>(ch)].pattern = p * 3 + ch + 1;
            position.channels[static_cast<std::size_t>(ch)].transposition = (i % 3) - 1;
        }
        position.tempo = 3;
        module.positions.push_back(position);
    }
    return module;
}

} // namespace sqt_test
