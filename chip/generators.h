#pragma once

#include "ay/registers.h"
#include "chip/step_buffer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace chip {

enum class ChipType { Ay, Ym };
enum class Stereo { Mono, Abc, Acb };

// The 17-bit noise shift register: feedback is bit 0 xor bit 3, shifted in
// at the top, so every non-zero state returns after 2^17 - 1 steps.
class NoiseLfsr {
public:
    void Step() { state_ = (state_ >> 1) | (((state_ ^ (state_ >> 3)) & 1u) << 16); }
    [[nodiscard]] unsigned Output() const { return state_ & 1u; }
    [[nodiscard]] std::uint32_t State() const { return state_; }

private:
    std::uint32_t state_ = 1;
};

// The chip itself: its registers, the three tone generators, noise and
// envelope, counted in ticks of clock / 8, and the mixer that turns them
// into the output level of each side. Levels go to a StepBuffer as they
// change.
class Generators {
public:
    Generators(ChipType type, Stereo stereo);

    // A register write, cut to the register's width; R13 restarts the
    // envelope. Registers past R13 are not sound and are ignored.
    void Write(int reg, std::uint8_t value, StepBuffer& out);
    [[nodiscard]] std::uint8_t Register(int reg) const;

    // Runs every generator up to this tick.
    void Generate(std::uint64_t until, StepBuffer& out);

private:
    void Mix(StepBuffer& out);
    void EnvelopeRestart();
    void EnvelopeAdvance();

    std::array<std::uint8_t, ay::kRegisterCount> registers_{};
    std::array<std::uint32_t, ay::kChannels> tonePeriod_{1, 1, 1};
    std::array<std::uint32_t, ay::kChannels> toneCount_{};
    std::array<std::uint32_t, ay::kChannels> toneOut_{};
    std::uint32_t noisePeriod_ = 2;
    std::uint32_t noiseCount_ = 0;
    NoiseLfsr noise_;
    std::uint32_t envelopePeriod_ = 1;
    std::uint32_t envelopeCount_ = 0;
    int envelopeStep_ = 0; // 0..31 within the current slope
    bool envelopeRising_ = false;
    bool envelopeHeld_ = false;
    int envelopeLevel_ = 31; // on the 32-step scale

    std::array<bool, ay::kChannels> toneHeard_{};
    bool noiseHeard_ = false;
    bool envelopeHeard_ = false;

    std::array<float, 32> levels_{};
    std::array<float, ay::kChannels> gainLeft_{};
    std::array<float, ay::kChannels> gainRight_{};
    std::uint64_t generated_ = 0; // ticks up to this one have been run
};

} // namespace chip
