#pragma once

#include "ay/registers.h"
#include "chip/dc_blocker.h"
#include "chip/generators.h"
#include "chip/step_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The AY-3-8910 / YM2149 sound chip in software: register writes in, PCM
// samples out at any rate. No I/O. Three parts: the generators and mixer
// (the chip itself, at its own tick rate), a band-limited step buffer that
// takes their output to the sample rate, and a DC blocker.
//
// Emulation notes: where this chip knowingly differs from, or guesses at,
// the hardware.
// - A tone, noise or envelope period of 0 plays as period 1. Reports differ
//   on envelope period 0 (some measure half the rate of period 1).
// - The envelope runs in 32 steps on both chips; the AY shows each of its 16
//   levels for two of them, which is its 16-step envelope at the same speed.
// - Output levels come from published measurements of one AY and one YM
//   part; the channels are mixed linearly, while on real chips channels
//   sharing one output pin pull on each other slightly.
// - Writes take effect on the chip tick after them; the I/O ports (R14, R15)
//   and the mixer's port-direction bits make no sound.
// - The noise shift register starts at 1; real chips start wherever the
//   silicon settles.
namespace chip {

using ay::kDefaultClockHz;
using ay::kNoEnvelopeWrite;
using ay::kRegisterCount;
inline constexpr std::uint32_t kDefaultSampleRate = 44'100;
// Real parts run between 1 and 2.5 MHz (the YM2149 up to 4 MHz with its
// divider); outside these limits the resampling filter grows without reason.
inline constexpr std::uint32_t kMinClockHz = 100'000;
inline constexpr std::uint32_t kMaxClockHz = 10'000'000;
inline constexpr std::uint32_t kMinSampleRate = 8'000;
inline constexpr std::uint32_t kMaxSampleRate = 192'000;

struct Settings {
    ChipType type = ChipType::Ay;
    std::uint32_t clockHz = kDefaultClockHz;
    std::uint32_t sampleRate = kDefaultSampleRate;
    Stereo stereo = Stereo::Abc;
};

// Settings outside the limits are clamped into them.
Settings Clamped(Settings settings);

class Chip {
public:
    explicit Chip(const Settings& settings = {});

    [[nodiscard]] const Settings& GetSettings() const { return settings_; }
    [[nodiscard]] int Channels() const { return settings_.stereo == Stereo::Mono ? 1 : 2; }

    // Registers beyond R13 (the I/O ports) are ignored; each value is cut to
    // the register's width as the chip does. A write to R13 restarts the
    // envelope, whatever its value.
    void Write(int reg, std::uint8_t value);
    // R0..R13 as one frame of a register stream or a board packet: R13 =
    // kNoEnvelopeWrite leaves the envelope running.
    void WriteFrame(std::span<const std::uint8_t, kRegisterCount> registers);
    [[nodiscard]] std::uint8_t Register(int reg) const { return generators_.Register(reg); }

    // Fills out with whole sample frames (Channels() floats each, left first),
    // nominally within [-1, 1].
    void Render(std::span<float> out);

private:
    Settings settings_;
    Generators generators_;
    StepBuffer buffer_;
    DcBlocker dcBlocker_;
};

} // namespace chip
