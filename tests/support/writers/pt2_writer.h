#pragma once

// Test-only ProTracker 2 writer: small modules built from named pattern
// commands, samples and ornaments, laid out the way the tracker saves them
// (header, position list, pattern table, pattern data, samples, ornaments).

#include "tests/support/writers/module_bytes.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace pt2_test {

using module_bytes::ByteVector;
using module_bytes::Cat;
using module_bytes::PutWordAt;

// One sample line. Defaults: tone on, noise off, loudest, no shift.
struct SampleLine {
    int amplitude = 15;
    bool toneOn = true;
    bool noiseOn = false;
    int noise = 0;     // 0..31, added to the pattern's noise base
    int toneShift = 0; // -4095..4095, added to the note's period

    std::array<std::uint8_t, 3> Bytes() const {
        const int size = std::abs(toneShift);
        std::uint8_t flags = static_cast<std::uint8_t>((noise & 0x1F) << 3);
        if (toneShift >= 0) {
            flags |= 0x04;
        }
        if (!toneOn) {
            flags |= 0x02;
        }
        if (!noiseOn) {
            flags |= 0x01;
        }
        return {flags, static_cast<std::uint8_t>((amplitude & 0x0F) << 4 | ((size >> 8) & 0x0F)),
                static_cast<std::uint8_t>(size & 0xFF)};
    }
};

struct Sample {
    std::uint8_t loop = 0;
    std::vector<SampleLine> lines{SampleLine{}};
};

struct Ornament {
    std::uint8_t loop = 0;
    std::vector<std::int8_t> steps{0};
};

// Pattern data of the three channels; the writer adds each channel's end mark.
using Pattern = std::array<ByteVector, 3>;

struct Module {
    std::string title = "Test tune";
    std::uint8_t delay = 3;
    std::uint8_t loopPosition = 0;
    std::vector<std::uint8_t> positions{0}; // pattern numbers
    std::vector<Pattern> patterns;
    std::map<int, Sample> samples;     // by number; sample 1 is always written (silent unless given)
    std::map<int, Ornament> ornaments; // by number; ornament 0 is always written (empty unless given)
};

// Pattern commands.
inline ByteVector Note(int note) {
    return {static_cast<std::uint8_t>(0x80 + note)};
}
inline ByteVector Rest() {
    return {0xE0};
}
inline ByteVector Empty() {
    return {0x70};
}
inline ByteVector UseSample(int sample) {
    return {static_cast<std::uint8_t>(0xE0 + sample)};
}
inline ByteVector UseOrnament(int ornament) {
    return {static_cast<std::uint8_t>(0x60 + ornament)};
}
inline ByteVector Volume(int volume) {
    return {static_cast<std::uint8_t>(0x10 + volume)};
}
inline ByteVector Skip(int lines) {
    return {static_cast<std::uint8_t>(0x20 + lines)};
}
inline ByteVector Envelope(int shape, int period) {
    return {static_cast<std::uint8_t>(0x70 + shape), static_cast<std::uint8_t>(period & 0xFF),
            static_cast<std::uint8_t>(period >> 8)};
}
inline ByteVector EnvelopeOff() {
    return {0x7F};
}
inline ByteVector Speed(int delay) {
    return {0x0F, static_cast<std::uint8_t>(delay)};
}
inline ByteVector Glissando(int step) {
    return {0x0E, static_cast<std::uint8_t>(step)};
}
// `distance` is what the tracker stores: the period difference to cover.
inline ByteVector Portamento(int step, int distance) {
    return {0x0D, static_cast<std::uint8_t>(step), static_cast<std::uint8_t>(distance & 0xFF),
            static_cast<std::uint8_t>(distance >> 8)};
}
inline ByteVector GlideOff() {
    return {0x0C};
}
inline ByteVector NoiseBase(int noise) {
    return {0x01, static_cast<std::uint8_t>(noise)};
}

inline constexpr std::size_t kSampleTableAt = 0x03;
inline constexpr std::size_t kOrnamentTableAt = 0x43;
inline constexpr std::size_t kPatternTableAt = 0x63;
inline constexpr std::size_t kPositionListAt = 0x83;

inline ByteVector Write(const Module& module) {
    ByteVector out(kPositionListAt, 0);
    out[0] = module.delay;
    out[1] = static_cast<std::uint8_t>(module.positions.size());
    out[2] = module.loopPosition;
    for (std::size_t i = 0; i < 30; ++i) {
        out[0x65 + i] = i < module.title.size() ? static_cast<std::uint8_t>(module.title[i]) : ' ';
    }
    out.insert(out.end(), module.positions.begin(), module.positions.end());
    out.push_back(0xFF);

    PutWordAt(out, kPatternTableAt, out.size());
    const std::size_t table = out.size();
    out.resize(out.size() + module.patterns.size() * 6);
    for (std::size_t p = 0; p < module.patterns.size(); ++p) {
        for (std::size_t c = 0; c < 3; ++c) {
            PutWordAt(out, table + p * 6 + c * 2, out.size());
            const auto& data = module.patterns[p][c];
            out.insert(out.end(), data.begin(), data.end());
            out.push_back(0);
        }
    }
    auto samples = module.samples;
    samples.try_emplace(1, Sample{0, {SampleLine{0}}});
    for (const auto& [number, sample] : samples) {
        PutWordAt(out, kSampleTableAt + static_cast<std::size_t>(number) * 2, out.size());
        out.push_back(static_cast<std::uint8_t>(sample.lines.size()));
        out.push_back(sample.loop);
        for (const auto& line : sample.lines) {
            const auto bytes = line.Bytes();
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    auto ornaments = module.ornaments;
    ornaments.try_emplace(0, Ornament{});
    for (const auto& [number, ornament] : ornaments) {
        PutWordAt(out, kOrnamentTableAt + static_cast<std::size_t>(number) * 2, out.size());
        out.push_back(static_cast<std::uint8_t>(ornament.steps.size()));
        out.push_back(ornament.loop);
        for (const auto step : ornament.steps) {
            out.push_back(static_cast<std::uint8_t>(step));
        }
    }
    return out;
}

// A module of one pattern whose channel A plays the given lines with
// sample 1 (loud, one line unless given); B and C hold as many empty lines.
inline Module OneChannel(const std::vector<ByteVector>& lines) {
    Module module;
    Pattern pattern;
    for (const auto& line : lines) {
        pattern[0].insert(pattern[0].end(), line.begin(), line.end());
        pattern[1].push_back(0x70);
        pattern[2].push_back(0x70);
    }
    module.patterns.push_back(pattern);
    module.samples[1] = Sample{};
    return module;
}

// A busy tune for timing: four patterns of `lines` lines using every kind
// of command, played through `positions` positions at three frames a line
// (100 positions of 50 lines: 15000 frames, five minutes).
inline Module BusyModule(int positions, int lines = 50) {
    Module module;
    SampleLine shifted;
    shifted.toneShift = 1;
    SampleLine noisy;
    noisy.noiseOn = true;
    noisy.noise = 3;
    noisy.amplitude = 12;
    SampleLine quiet;
    quiet.amplitude = 6;
    quiet.toneShift = -2;
    module.samples[1] = Sample{0, std::vector<SampleLine>(16, shifted)};
    module.samples[2] = Sample{2, {noisy, quiet, shifted, noisy}};
    module.ornaments[1] = Ornament{0, {0, 4, 7, 12}};
    for (int p = 0; p < 4; ++p) {
        Pattern pattern;
        for (int line = 0; line < lines; ++line) {
            const int note = 20 + (line * 7 + p * 3) % 40;
            ByteVector a;
            switch (line % 4) {
            case 0:
                a = Cat({UseOrnament(1), Glissando(2), Note(note)});
                break;
            case 1:
                a = Cat({Portamento(5, 40), Note(note + 1)});
                break;
            case 2:
                a = Cat({Envelope(10, 0x300 + line), Volume(12), Note(note)});
                break;
            default:
                a = Cat({EnvelopeOff(), Empty()});
                break;
            }
            pattern[0] = Cat({pattern[0], a});
            pattern[1] = Cat({pattern[1], line % 2 != 0 ? Empty() : Cat({UseSample(2), Note(note - 12)})});
            pattern[2] =
                Cat({pattern[2], line % 3 != 0 ? Empty() : Cat({NoiseBase(line % 31), Note(note + 12)})});
        }
        module.patterns.push_back(pattern);
    }
    module.positions.clear();
    for (int i = 0; i < positions; ++i) {
        module.positions.push_back(static_cast<std::uint8_t>(i % 4));
    }
    return module;
}

} // namespace pt2_test
