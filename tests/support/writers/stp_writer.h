#pragma once

// Test-only Sound Tracker Pro writer: small compiled modules built from
// named pattern commands, samples and ornaments, laid out as the tracker's
// compiler saves them (header, optional title, pattern data, ornaments,
// samples, position list, pattern, ornament and sample tables).

#include "tests/support/writers/module_bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace stp_test {

using module_bytes::ByteVector;
using module_bytes::Cat;
using module_bytes::PutWordAt;

// One sample line. Defaults: tone on, noise and envelope off, loudest.
struct SampleLine {
    int level = 15;
    bool toneOn = true;
    bool noiseOn = false;
    int noise = 0; // 0..31
    bool envelope = false;
    int shift = 0; // added to the note's period

    std::array<std::uint8_t, 4> Bytes() const {
        std::uint8_t levels = static_cast<std::uint8_t>(level & 0x0F);
        if (!toneOn) {
            levels |= 0x10;
        }
        if (!noiseOn) {
            levels |= 0x80;
        }
        const auto word = static_cast<std::uint16_t>(shift);
        return {levels, static_cast<std::uint8_t>((noise & 0x1F) << 1 | (envelope ? 1 : 0)),
                static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
    }
};

// The loop is a line number; a negative one silences the channel at the end.
struct Sample {
    std::vector<SampleLine> lines{SampleLine{}};
    std::int8_t loop = 0;
};

struct Ornament {
    std::vector<std::int8_t> steps{0};
    std::uint8_t loop = 0;
};

using Pattern = std::array<ByteVector, 3>;

struct Position {
    std::uint8_t pattern = 0;
    std::int8_t transposition = 0;
};

struct Module {
    std::uint8_t delay = 1;
    std::string title; // with a title the module carries the compiler's text
    std::uint8_t loopPosition = 0;
    std::vector<Position> positions{Position{}};
    std::vector<Pattern> patterns;
    std::map<int, Sample> samples;     // by number 0..14; the others get sample 0's place
    std::map<int, Ornament> ornaments; // by number 0..15; the others get ornament 0's place
    std::size_t address = 0;           // pointers as compiled for this address
};

inline ByteVector Note(int note) {
    return {static_cast<std::uint8_t>(note + 1)};
}
inline ByteVector UseSample(int sample) {
    return {static_cast<std::uint8_t>(0x61 + sample)};
}
inline ByteVector UseOrnament(int ornament) {
    return {static_cast<std::uint8_t>(0x70 + ornament)};
}
// Each following line of the channel lasts `lines` + 1 lines.
inline ByteVector Skip(int lines) {
    return {static_cast<std::uint8_t>(0x80 + lines)};
}
// Shapes 1..15 with the period's low byte.
inline ByteVector Envelope(int shape, int period) {
    return {static_cast<std::uint8_t>(0xC0 + shape), static_cast<std::uint8_t>(period)};
}
inline ByteVector Rest() {
    return {0xD0};
}
inline ByteVector Empty() {
    return {0xE0};
}
inline ByteVector Glissando(int step) {
    return {0xF0, static_cast<std::uint8_t>(step)};
}
// Takes `quieter` (0..14) off every level.
inline ByteVector Volume(int quieter) {
    return {static_cast<std::uint8_t>(0xF1 + quieter)};
}

inline ByteVector Write(const Module& module) {
    ByteVector out(10, 0);
    out[0] = module.delay;
    if (!module.title.empty()) {
        const std::string text = "KSA SOFTWARE COMPILATION OF " + module.title + std::string(25, ' ');
        out.insert(out.end(), text.begin(), text.begin() + 28 + 25);
    }
    const auto address = [&module](std::size_t offset) { return offset + module.address; };
    std::vector<std::array<std::size_t, 3>> channels;
    for (const auto& pattern : module.patterns) {
        std::array<std::size_t, 3> starts{};
        for (std::size_t c = 0; c < 3; ++c) {
            starts[c] = out.size();
            out.insert(out.end(), pattern[c].begin(), pattern[c].end());
            out.push_back(0);
        }
        channels.push_back(starts);
    }
    auto ornaments = module.ornaments;
    ornaments.try_emplace(0, Ornament{});
    std::map<int, std::size_t> ornamentAt;
    for (const auto& [number, ornament] : ornaments) {
        ornamentAt[number] = out.size();
        out.push_back(ornament.loop);
        out.push_back(static_cast<std::uint8_t>(ornament.steps.size()));
        for (const auto step : ornament.steps) {
            out.push_back(static_cast<std::uint8_t>(step));
        }
    }
    auto samples = module.samples;
    samples.try_emplace(0, Sample{});
    std::map<int, std::size_t> sampleAt;
    for (const auto& [number, sample] : samples) {
        sampleAt[number] = out.size();
        out.push_back(static_cast<std::uint8_t>(sample.loop));
        out.push_back(static_cast<std::uint8_t>(sample.lines.size()));
        for (const auto& line : sample.lines) {
            const auto bytes = line.Bytes();
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    PutWordAt(out, 1, out.size());
    out.push_back(static_cast<std::uint8_t>(module.positions.size()));
    out.push_back(module.loopPosition);
    for (const auto& position : module.positions) {
        out.push_back(static_cast<std::uint8_t>(position.pattern * 6));
        out.push_back(static_cast<std::uint8_t>(position.transposition));
    }
    PutWordAt(out, 3, out.size());
    for (const auto& starts : channels) {
        for (const auto start : starts) {
            out.resize(out.size() + 2);
            PutWordAt(out, out.size() - 2, address(start));
        }
    }
    PutWordAt(out, 5, out.size());
    for (int o = 0; o < 16; ++o) {
        const auto found = ornamentAt.find(o);
        out.resize(out.size() + 2);
        PutWordAt(out, out.size() - 2, address(found != ornamentAt.end() ? found->second : ornamentAt[0]));
    }
    PutWordAt(out, 7, out.size());
    for (int s = 0; s < 15; ++s) {
        const auto found = sampleAt.find(s);
        out.resize(out.size() + 2);
        PutWordAt(out, out.size() - 2, address(found != sampleAt.end() ? found->second : sampleAt[0]));
    }
    return out;
}

// A module of one pattern whose channel A plays the given lines with
// sample 1 (32 loud lines, repeating); B and C hold as many empty lines.
inline Module OneChannel(const std::vector<ByteVector>& lines) {
    Module module;
    Pattern pattern;
    for (const auto& line : lines) {
        pattern[0].insert(pattern[0].end(), line.begin(), line.end());
        pattern[1].push_back(0xE0);
        pattern[2].push_back(0xE0);
    }
    module.patterns.push_back(pattern);
    module.samples[1] = Sample{std::vector<SampleLine>(32, SampleLine{}), 0};
    return module;
}

// A busy tune for timing: patterns of `lines` lines using every kind of
// command, played through `positions` positions at three frames a line;
// the last position is one line short, which the routine's start-up tick
// makes up (100 positions of 50 lines: 15000 frames, five minutes).
inline Module BusyModule(int positions, int lines) {
    Module module;
    module.delay = 3;
    module.title = "Busy";
    Sample plain{std::vector<SampleLine>(16, SampleLine{}), 4};
    for (std::size_t i = 0; i < plain.lines.size(); ++i) {
        plain.lines[i].level = 15 - static_cast<int>(i / 2);
        plain.lines[i].shift = static_cast<int>(i % 3) - 1;
        plain.lines[i].envelope = i % 2 == 0;
    }
    Sample noisy = plain;
    for (auto& line : noisy.lines) {
        line.noiseOn = true;
        line.noise = 5;
    }
    module.samples[1] = plain;
    module.samples[2] = noisy;
    module.ornaments[1] = Ornament{{0, 4, 7, 12}, 0};
    const auto makePattern = [](int p, int count) {
        Pattern pattern;
        for (int line = 0; line < count; ++line) {
            const int note = 12 + (line * 7 + p * 3) % 60;
            switch (line % 4) {
            case 0:
                pattern[0] = Cat({pattern[0], UseSample(1), UseOrnament(1), Note(note)});
                break;
            case 1:
                pattern[0] = Cat({pattern[0], Envelope(10, 0x20 + line), Glissando(1), Note(note)});
                break;
            case 2:
                pattern[0] = Cat({pattern[0], Volume(line % 5), Rest()});
                break;
            default:
                pattern[0] = Cat({pattern[0], Empty()});
                break;
            }
            pattern[1] = Cat({pattern[1], line % 2 != 0 ? Empty() : Cat({UseSample(2), Note(note - 12)})});
            pattern[2] = Cat({pattern[2], line % 3 != 0 ? Empty() : Cat({UseSample(1), Note(note + 12)})});
        }
        return pattern;
    };
    for (int p = 0; p < 4; ++p) {
        module.patterns.push_back(makePattern(p, lines));
    }
    module.patterns.push_back(makePattern(0, lines - 1));
    module.positions.clear();
    for (int i = 0; i < positions; ++i) {
        const int pattern = i + 1 == positions ? 4 : i % 4;
        module.positions.push_back(
            Position{static_cast<std::uint8_t>(pattern), static_cast<std::int8_t>(i % 3)});
    }
    return module;
}

} // namespace stp_test
