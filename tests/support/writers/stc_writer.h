#pragma once

// Test-only Sound Tracker writer: small compiled modules built from named
// pattern commands, samples and ornaments, laid out as the tracker's
// compiler saves them (header, samples, position list, ornaments, pattern
// table, pattern data).

#include "tests/support/writers/module_bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace stc_test {

using module_bytes::ByteVector;
using module_bytes::Cat;
using module_bytes::PutWordAt;

// One sample line. Defaults: tone on, noise off, loudest, no shift.
struct SampleLine {
    int volume = 15;
    bool toneOn = true;
    bool noiseOn = false;
    int noise = 0; // 0..31
    int shift = 0; // added to the note's period; negative takes it away

    std::array<std::uint8_t, 3> Bytes() const {
        const int size = shift < 0 ? -shift : shift;
        std::uint8_t flags = static_cast<std::uint8_t>(noise & 0x1F);
        if (shift >= 0) {
            flags |= 0x20;
        }
        if (!toneOn) {
            flags |= 0x40;
        }
        if (!noiseOn) {
            flags |= 0x80;
        }
        return {static_cast<std::uint8_t>((size >> 4 & 0xF0) | (volume & 0x0F)), flags,
                static_cast<std::uint8_t>(size & 0xFF)};
    }
};

// 32 lines; missing lines are silent. The repeat counts lines from 1; 0
// silences the channel after the 32nd line.
struct Sample {
    std::vector<SampleLine> lines{SampleLine{}};
    std::uint8_t repeat = 0;
    std::uint8_t repeatLength = 0;
};

// 32 semitone steps; missing steps are 0.
struct Ornament {
    std::vector<std::int8_t> steps;
};

using Pattern = std::array<ByteVector, 3>;

struct Position {
    std::uint8_t pattern = 1;
    std::int8_t transposition = 0;
};

struct Module {
    std::uint8_t delay = 1;
    std::string identifier = "SONG BY ST COMPILE";
    std::vector<Position> positions{Position{}};
    std::map<int, Pattern> patterns;   // by number
    std::map<int, Sample> samples;     // by number
    std::map<int, Ornament> ornaments; // by number; ornament 0 is added when missing
    bool ornamentsLast = false;        // the ornaments after the pattern data
};

inline ByteVector Note(int note) {
    return {static_cast<std::uint8_t>(note)};
}
inline ByteVector Rest() {
    return {0x80};
}
inline ByteVector Empty() {
    return {0x81};
}
inline ByteVector UseSample(int sample) {
    return {static_cast<std::uint8_t>(0x60 + sample)};
}
inline ByteVector UseOrnament(int ornament) {
    return {static_cast<std::uint8_t>(0x70 + ornament)};
}
// Ornament 0, envelope off.
inline ByteVector NoOrnament() {
    return {0x82};
}
// Shapes 3..14; the period's low byte (the high byte stays 0).
inline ByteVector Envelope(int shape, int period) {
    return {static_cast<std::uint8_t>(0x80 + shape), static_cast<std::uint8_t>(period)};
}
// Each following line of the channel lasts `lines` + 1 lines.
inline ByteVector Skip(int lines) {
    return {static_cast<std::uint8_t>(0xA1 + lines)};
}

inline ByteVector Write(const Module& module) {
    ByteVector out(27, 0);
    out[0] = module.delay;
    for (std::size_t i = 0; i < 18; ++i) {
        out[7 + i] = i < module.identifier.size() ? static_cast<std::uint8_t>(module.identifier[i]) : ' ';
    }
    for (const auto& [number, sample] : module.samples) {
        out.push_back(static_cast<std::uint8_t>(number));
        for (std::size_t line = 0; line < 32; ++line) {
            const auto bytes =
                line < sample.lines.size() ? sample.lines[line].Bytes() : SampleLine{0}.Bytes();
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        out.push_back(sample.repeat);
        out.push_back(sample.repeatLength);
    }

    PutWordAt(out, 1, out.size());
    out.push_back(static_cast<std::uint8_t>(module.positions.size() - 1));
    for (const auto& position : module.positions) {
        out.push_back(position.pattern);
        out.push_back(static_cast<std::uint8_t>(position.transposition));
    }

    auto ornaments = module.ornaments;
    ornaments.try_emplace(0, Ornament{});
    const auto writeOrnaments = [&out, &ornaments] {
        PutWordAt(out, 3, out.size());
        for (const auto& [number, ornament] : ornaments) {
            out.push_back(static_cast<std::uint8_t>(number));
            for (std::size_t step = 0; step < 32; ++step) {
                out.push_back(step < ornament.steps.size() ? static_cast<std::uint8_t>(ornament.steps[step])
                                                           : 0);
            }
        }
    };
    if (!module.ornamentsLast) {
        writeOrnaments();
    }

    PutWordAt(out, 5, out.size());
    const std::size_t table = out.size();
    out.resize(out.size() + module.patterns.size() * 7 + 1, 0xFF);
    std::size_t entry = table;
    for (const auto& [number, pattern] : module.patterns) {
        out[entry] = static_cast<std::uint8_t>(number);
        for (std::size_t c = 0; c < 3; ++c) {
            PutWordAt(out, entry + 1 + c * 2, out.size());
            out.insert(out.end(), pattern[c].begin(), pattern[c].end());
            out.push_back(0xFF);
        }
        entry += 7;
    }
    if (module.ornamentsLast) {
        writeOrnaments();
    }
    return out;
}

// A module of one pattern whose channel A plays the given lines with
// sample 1; B and C hold as many empty lines.
inline Module OneChannel(const std::vector<ByteVector>& lines) {
    Module module;
    Pattern pattern;
    for (const auto& line : lines) {
        pattern[0].insert(pattern[0].end(), line.begin(), line.end());
        pattern[1].push_back(0x81);
        pattern[2].push_back(0x81);
    }
    module.patterns[1] = pattern;
    module.samples[1] = Sample{};
    return module;
}

// A busy tune for timing: four patterns of `lines` lines using every kind
// of command, played through `positions` positions at three frames a line
// (100 positions of 50 lines: 15000 frames, five minutes).
inline Module BusyModule(int positions, int lines = 64) {
    Module module;
    module.delay = 3;
    Sample plain;
    plain.lines.assign(32, SampleLine{});
    for (int i = 0; i < 32; ++i) {
        plain.lines[static_cast<std::size_t>(i)].volume = 15 - i / 3;
        plain.lines[static_cast<std::size_t>(i)].shift = i % 4 - 2;
    }
    plain.repeat = 17;
    plain.repeatLength = 15;
    Sample noisy = plain;
    for (auto& line : noisy.lines) {
        line.noiseOn = true;
        line.noise = 7;
        line.toneOn = false;
    }
    module.samples[1] = plain;
    module.samples[2] = noisy;
    module.ornaments[1] = Ornament{{0, 4, 7, 12}};
    for (int p = 1; p <= 4; ++p) {
        Pattern pattern;
        for (int line = 0; line < lines; ++line) {
            const int note = 12 + (line * 7 + p * 3) % 60;
            switch (line % 4) {
            case 0:
                pattern[0] = Cat({pattern[0], UseSample(1), UseOrnament(1), Note(note)});
                break;
            case 1:
                pattern[0] = Cat({pattern[0], Envelope(10, 0x20 + line), Note(note)});
                break;
            case 2:
                pattern[0] = Cat({pattern[0], NoOrnament(), Rest()});
                break;
            default:
                pattern[0] = Cat({pattern[0], Empty()});
                break;
            }
            pattern[1] = Cat({pattern[1], line % 2 != 0 ? Empty() : Cat({UseSample(2), Note(note - 12)})});
            pattern[2] = Cat({pattern[2], line % 3 != 0 ? Empty() : Cat({UseSample(1), Note(note + 12)})});
        }
        module.patterns[p] = pattern;
    }
    module.positions.clear();
    for (int i = 0; i < positions; ++i) {
        module.positions.push_back(
            Position{static_cast<std::uint8_t>(i % 4 + 1), static_cast<std::int8_t>(i % 3)});
    }
    return module;
}

} // namespace stc_test
