/*
 * Builds ProTracker 3 module bytes for tests from plain structs: a Module holds numbered samples
 * and ornaments, three-channel pattern data and a position list, and Write lays them out after a
 * fixed 0xC9-byte header. Pattern bytes come from the command helpers and from Line, which orders
 * a line's commands, effect codes, end mark and effect parameters. Write fills the pattern, sample
 * and ornament tables with absolute offsets as it appends each block, so every pointer refers to
 * data already written. OneChannel and BusyModule give ready-made modules for single-channel
 * checks and timing runs.
 */
#pragma once

// Test-only ProTracker 3 writer: small modules built from named pattern
// commands, samples and ornaments, laid out the way the trackers save them
// (header, position list, pattern table, pattern data, samples, ornaments).

#include "tests/support/writers/module_bytes.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace pt3_test {

using module_bytes::ByteVector;
using module_bytes::Cat;
using module_bytes::PutTextAt;
using module_bytes::PutWordAt;

// One sample line. Defaults: tone on, noise and envelope off, loudest.
struct SampleLine {
    int amplitude = 15;
    bool toneOn = true;
    bool noiseOn = false;
    bool envelopeOn = false;
    int toneShift = 0;           // added to the note's period
    bool accumulateTone = false; // the shift so far is kept for the next line
    // Only the low five bits are stored, so a negative envelope offset wraps: -1 becomes 0x1F,
    // placed in the flag byte as 0x3E.
    int noiseOrEnvelope = 0;     // noise offset (0..31), or with noise off a signed envelope offset (-16..15)
    bool accumulateNoiseOrEnvelope = false;
    int amplitudeSlide = 0; // -1, 0 or +1 per line

    // Packs the line into four bytes: a flag byte (offset in bits 1..5, bit 0 set when the
    // envelope is off, 0x80 for a falling and 0xC0 for a rising amplitude slide), a level byte
    // (amplitude nibble plus tone-off, accumulate and noise-off bits), and the tone shift as a
    // little-endian word.
    std::array<std::uint8_t, 4> Bytes() const {
        std::uint8_t flags = static_cast<std::uint8_t>((noiseOrEnvelope & 0x1F) << 1);
        if (!envelopeOn) {
            flags |= 0x01;
        }
        if (amplitudeSlide != 0) {
            flags |= amplitudeSlide > 0 ? 0xC0 : 0x80;
        }
        std::uint8_t levels = static_cast<std::uint8_t>(amplitude & 0x0F);
        if (!toneOn) {
            levels |= 0x10;
        }
        if (accumulateNoiseOrEnvelope) {
            levels |= 0x20;
        }
        if (accumulateTone) {
            levels |= 0x40;
        }
        if (!noiseOn) {
            levels |= 0x80;
        }
        // Casting through uint16 stores negative shifts in two's complement, so -1 is written as
        // FF FF.
        const auto shift = static_cast<std::uint16_t>(toneShift);
        return {flags, levels, static_cast<std::uint8_t>(shift & 0xFF),
                static_cast<std::uint8_t>(shift >> 8)};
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
    std::string signature = "ProTracker 3.6"; // or "Vortex Tracker II 1.0"
    std::string title = "Test tune";
    std::string author = "Pyxton";
    // Stored unchanged at header offset 0x63.
    std::uint8_t noteTable = 0;
    std::uint8_t delay = 1;
    std::uint8_t loopPosition = 0;
    std::vector<std::uint8_t> positions{0}; // pattern numbers
    std::vector<Pattern> patterns;
    std::map<int, Sample> samples;     // by number; the others get a silent one-line sample
    std::map<int, Ornament> ornaments; // by number; the others get the empty ornament
};

// Pattern commands.
inline ByteVector Note(int note) {
    // Notes start at 0x50, so note 0 is 0x50 and note 20 is 0x64.
    return {static_cast<std::uint8_t>(0x50 + note)};
}
inline ByteVector Rest() {
    return {0xC0};
}
inline ByteVector Empty() {
    return {0xD0};
}
inline ByteVector Volume(int volume) {
    return {static_cast<std::uint8_t>(0xC0 + volume)};
}
inline ByteVector UseSample(int sample) {
    return {static_cast<std::uint8_t>(0xD0 + sample)};
}
inline ByteVector UseOrnament(int ornament) {
    return {static_cast<std::uint8_t>(0x40 + ornament)};
}
inline ByteVector OrnamentAndSample(int ornament, int sample) {
    // The sample number is written doubled, so sample 2 becomes the byte 4.
    return {static_cast<std::uint8_t>(0xF0 + ornament), static_cast<std::uint8_t>(sample * 2)};
}
inline ByteVector NoiseBase(int noise) {
    return {static_cast<std::uint8_t>(0x20 + noise)};
}
inline ByteVector Envelope(int shape, int period) {
    // Unlike Word, the envelope period goes high byte first: period 0x0312 gives 03 12.
    return {static_cast<std::uint8_t>(0xB1 + shape), static_cast<std::uint8_t>(period >> 8),
            static_cast<std::uint8_t>(period & 0xFF)};
}
inline ByteVector EnvelopeAndSample(int shape, int period, int sample) {
    // Shares Envelope's byte order but adds the shape to 0x10 instead of 0xB1, and appends the
    // doubled sample number.
    return {static_cast<std::uint8_t>(0x10 + shape), static_cast<std::uint8_t>(period >> 8),
            static_cast<std::uint8_t>(period & 0xFF), static_cast<std::uint8_t>(sample * 2)};
}
inline ByteVector NoEnvelopeAndSample(int sample) {
    return {0x10, static_cast<std::uint8_t>(sample * 2)};
}
inline ByteVector EnvelopeOff() {
    return {0xB0};
}
inline ByteVector Skip(int lines) {
    return {0xB1, static_cast<std::uint8_t>(lines)};
}

// Effects: the command goes before the note, its parameters after it.
struct Effect {
    ByteVector command;
    ByteVector parameters;
};
// Little-endian 16-bit value; negative steps wrap through uint16, so -2 gives FE FF.
inline ByteVector Word(int value) {
    const auto word = static_cast<std::uint16_t>(value);
    return {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8)};
}
inline Effect Glissando(int delay, int step) {
    return {{1}, Cat({{static_cast<std::uint8_t>(delay)}, Word(step)})};
}
inline Effect Portamento(int delay, int step) {
    // Five parameter bytes: the delay, a zero word, then the step word.
    return {{2}, Cat({{static_cast<std::uint8_t>(delay)}, Word(0), Word(step)})};
}
inline Effect SampleOffset(int position) {
    return {{3}, {static_cast<std::uint8_t>(position)}};
}
inline Effect OrnamentOffset(int position) {
    return {{4}, {static_cast<std::uint8_t>(position)}};
}
inline Effect Vibrato(int onFrames, int offFrames) {
    return {{5}, {static_cast<std::uint8_t>(onFrames), static_cast<std::uint8_t>(offFrames)}};
}
inline Effect EnvelopeGlissando(int delay, int step) {
    return {{8}, Cat({{static_cast<std::uint8_t>(delay)}, Word(step)})};
}
inline Effect Speed(int delay) {
    return {{9}, {static_cast<std::uint8_t>(delay)}};
}

// A line: commands, then the effects' command bytes, the line's end (a
// note, rest or empty mark), and the effects' parameters, last-named first.
inline ByteVector Line(const ByteVector& commands, const ByteVector& end,
                       std::initializer_list<Effect> effects = {}) {
    // With effects {Glissando(1, 2), Speed(3)} the bytes are the commands, 01, 09, the end mark,
    // then 03 for Speed and 01 02 00 for Glissando, because parameters are appended in reverse
    // order.
    ByteVector out = commands;
    for (const auto& effect : effects) {
        out.insert(out.end(), effect.command.begin(), effect.command.end());
    }
    out.insert(out.end(), end.begin(), end.end());
    for (auto effect = std::rbegin(effects); effect != std::rend(effects); ++effect) {
        out.insert(out.end(), effect->parameters.begin(), effect->parameters.end());
    }
    return out;
}

inline ByteVector Write(const Module& module) {
    ByteVector out(0xC9, 0);
    // A signature longer than 14 characters takes the whole 30-byte field with " module: " after
    // it; "ProTracker 3.6" is exactly 14, so it uses the short form with " compilation of " at
    // offset 14.
    if (module.signature.size() > 14) {
        PutTextAt(out, 0, module.signature + " module: ", 30);
    } else {
        PutTextAt(out, 0, module.signature, 14);
        PutTextAt(out, 14, " compilation of ", 16);
    }
    PutTextAt(out, 0x1E, module.title, 32);
    PutTextAt(out, 0x3E, " by ", 4);
    PutTextAt(out, 0x42, module.author, 32);
    out[0x62] = ' ';
    out[0x63] = module.noteTable;
    out[0x64] = module.delay;
    out[0x65] = static_cast<std::uint8_t>(module.positions.size());
    // The loop position is stored as an index into the position list.
    out[0x66] = module.loopPosition;
    for (const auto pattern : module.positions) {
        // Each position stores its pattern number times three, so pattern 2 is written as 6; 0xFF
        // ends the list.
        out.push_back(static_cast<std::uint8_t>(pattern * 3));
    }
    out.push_back(0xFF);

    // The pattern table starts right after the list; with one position it sits at 0xCB (header
    // 0xC9, one entry, the 0xFF).
    PutWordAt(out, 0x67, out.size());
    const std::size_t table = out.size();
    out.resize(out.size() + module.patterns.size() * 6);
    for (std::size_t p = 0; p < module.patterns.size(); ++p) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Each pattern takes six table bytes, one offset word per channel A, B, C, pointing at
            // data written just after it and closed by a zero end mark.
            PutWordAt(out, table + p * 6 + c * 2, out.size());
            const auto& data = module.patterns[p][c];
            out.insert(out.end(), data.begin(), data.end());
            out.push_back(0);
        }
    }
    // All 32 sample slots are written; table words run from 0x69 to 0xA8, and any number missing
    // from the map gets a one-line sample with amplitude 0.
    for (int s = 0; s < 32; ++s) {
        PutWordAt(out, 0x69 + static_cast<std::size_t>(s) * 2, out.size());
        const auto found = module.samples.find(s);
        const Sample sample = found != module.samples.end() ? found->second : Sample{0, {SampleLine{0}}};
        // Unlike the pattern table, each sample and ornament starts with its loop line, then its
        // line count.
        out.push_back(sample.loop);
        out.push_back(static_cast<std::uint8_t>(sample.lines.size()));
        for (const auto& line : sample.lines) {
            const auto bytes = line.Bytes();
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
    // All 16 ornament slots follow, with table words from 0xA9 to 0xC8, which is why the header is
    // 0xC9 bytes long.
    for (int o = 0; o < 16; ++o) {
        PutWordAt(out, 0xA9 + static_cast<std::size_t>(o) * 2, out.size());
        const auto found = module.ornaments.find(o);
        const Ornament ornament = found != module.ornaments.end() ? found->second : Ornament{};
        out.push_back(ornament.loop);
        out.push_back(static_cast<std::uint8_t>(ornament.steps.size()));
        for (const auto step : ornament.steps) {
            out.push_back(static_cast<std::uint8_t>(step));
        }
    }
    return out;
}

// A module of one pattern whose channel A plays the given lines; B and C rest.
inline Module OneChannel(std::vector<ByteVector> lines) {
    Module module;
    // Channels B and C stay empty, so Write gives each only its zero end mark.
    Pattern pattern;
    for (const auto& line : lines) {
        pattern[0].insert(pattern[0].end(), line.begin(), line.end());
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
    module.delay = 3;
    SampleLine shifted;
    shifted.toneShift = 1;
    SampleLine enveloped;
    enveloped.envelopeOn = true;
    enveloped.noiseOrEnvelope = 2;
    SampleLine noisy;
    noisy.noiseOn = true;
    noisy.noiseOrEnvelope = 3;
    noisy.amplitudeSlide = -1;
    module.samples[1] = Sample{0, std::vector<SampleLine>(16, shifted)};
    module.samples[2] = Sample{2, {enveloped, noisy, shifted, enveloped}};
    module.ornaments[1] = Ornament{0, {0, 4, 7, 12}};
    for (int p = 0; p < 4; ++p) {
        Pattern pattern;
        for (int line = 0; line < lines; ++line) {
            const int note = 20 + (line * 7 + p * 3) % 40;
            ByteVector a;
            switch (line % 4) {
            case 0:
                a = Line(UseOrnament(1), Note(note), {Glissando(1, 2)});
                break;
            case 1:
                a = Line({}, Note(note + 1), {Portamento(1, 5)});
                break;
            case 2:
                a = Line(Envelope(10, 0x300 + line), Note(note), {Vibrato(2, 1)});
                break;
            default:
                // Every fourth line of channel A is only an empty mark, with no commands or
                // effects.
                a = Empty();
                break;
            }
            pattern[0] = Cat({pattern[0], a});
            // Channel B sounds on even lines an octave below, with sample 2; channel C sounds
            // every third line an octave above, with an envelope glissando.
            pattern[1] = Cat({pattern[1], line % 2 != 0 ? Empty() : Cat({UseSample(2), Note(note - 12)})});
            pattern[2] = Cat({pattern[2], line % 3 != 0 ? Empty()
                                                        : Line(NoiseBase(line % 31), Note(note + 12),
                                                               {EnvelopeGlissando(1, 1)})});
        }
        module.patterns.push_back(pattern);
    }
    module.positions.clear();
    for (int i = 0; i < positions; ++i) {
        // Positions cycle through the four patterns: 0, 1, 2, 3, 0 and so on.
        module.positions.push_back(static_cast<std::uint8_t>(i % 4));
    }
    return module;
}

} // namespace pt3_test
