#include "chip/generators.h"

#include <algorithm>
#include <cmath>

namespace chip {
namespace {

// Output levels relative to full scale, from the measurements of real chips
// published by Peter Sovietov with his emulator ayumi
// (github.com/true-grue/ayumi, ayumi.c: AY_dac_table, YM_dac_table). The AY
// has 16 levels; the YM2149's envelope has 32, and its fixed volume v sits on
// level 2v + 1.
constexpr std::array<float, 16> kAyLevels = {
    0.0F,      0.012757F, 0.018494F, 0.027054F, 0.039963F, 0.059129F, 0.082353F, 0.13463F,
    0.158572F, 0.254917F, 0.35613F,  0.446967F, 0.564111F, 0.708339F, 0.842222F, 1.0F,
};
constexpr std::array<float, 32> kYmLevels = {
    0.0F,      0.0F,      0.003784F, 0.006867F, 0.010224F, 0.012604F, 0.015412F, 0.018906F,
    0.023682F, 0.029282F, 0.035309F, 0.04007F,  0.047776F, 0.057649F, 0.067247F, 0.076768F,
    0.091066F, 0.10927F,  0.128405F, 0.146822F, 0.174273F, 0.208881F, 0.243488F, 0.278935F,
    0.332021F, 0.398993F, 0.465751F, 0.532219F, 0.632242F, 0.753857F, 0.877272F, 1.0F,
};

// All three channels at full volume reach this level on one side, leaving
// room for the filter's ringing at sharp edges and for the high-pass
// shifting a loud passage off centre.
constexpr double kHeadroom = 0.8;
// The envelope shape's bits.
constexpr unsigned kContinue = 0x08;
constexpr unsigned kAttack = 0x04;
constexpr unsigned kAlternate = 0x02;
constexpr unsigned kHold = 0x01;
// Stereo positions from left (0) to right (1), equal-power law.
constexpr double kSidePan = 0.1;

} // namespace

Generators::Generators(ChipType type, Stereo stereo) {
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        levels_[i] = type == ChipType::Ym ? kYmLevels[i] : kAyLevels[i / 2];
    }
    std::array<double, ay::kChannels> pan{0.5, 0.5, 0.5};
    if (stereo == Stereo::Abc) {
        pan = {kSidePan, 0.5, 1.0 - kSidePan};
    } else if (stereo == Stereo::Acb) {
        pan = {kSidePan, 1.0 - kSidePan, 0.5};
    }
    const bool mono = stereo == Stereo::Mono;
    double sum = 0;
    for (const double p : pan) {
        sum += mono ? 1.0 : std::sqrt(1.0 - p);
    }
    for (std::size_t c = 0; c < ay::kChannels; ++c) {
        gainLeft_[c] = static_cast<float>(kHeadroom * (mono ? 1.0 : std::sqrt(1.0 - pan[c])) / sum);
        gainRight_[c] = static_cast<float>(kHeadroom * (mono ? 1.0 : std::sqrt(pan[c])) / sum);
    }
}

void Generators::Write(int reg, std::uint8_t value, StepBuffer& out) {
    if (reg < 0 || reg >= static_cast<int>(ay::kRegisterCount)) {
        return;
    }
    value &= ay::kWidthMask[static_cast<std::size_t>(reg)];
    registers_[static_cast<std::size_t>(reg)] = value;
    if (reg <= ay::kToneCoarseC) {
        const auto c = static_cast<std::size_t>(reg / 2);
        const auto period =
            static_cast<std::uint32_t>(registers_[ay::ToneFine(c)] | (registers_[ay::ToneCoarse(c)] << 8));
        tonePeriod_[c] = std::max<std::uint32_t>(period, 1);
    } else if (reg == ay::kNoisePeriod) {
        // The noise generator runs at half the tone generators' rate.
        noisePeriod_ = 2 * std::max<std::uint32_t>(value, 1);
    } else if (reg == ay::kEnvelopeFine || reg == ay::kEnvelopeCoarse) {
        const auto period = static_cast<std::uint32_t>(registers_[ay::kEnvelopeFine] |
                                                       (registers_[ay::kEnvelopeCoarse] << 8));
        envelopePeriod_ = std::max<std::uint32_t>(period, 1);
    } else if (reg == ay::kEnvelopeShape) {
        EnvelopeRestart();
    }
    // Generators whose output no channel passes on change nothing when they
    // step, so the mixer need not look.
    const unsigned mixer = registers_[ay::kMixer];
    noiseHeard_ = false;
    envelopeHeard_ = false;
    for (std::size_t c = 0; c < ay::kChannels; ++c) {
        const unsigned volume = registers_[ay::Volume(c)];
        envelopeHeard_ = envelopeHeard_ || (volume & ay::kEnvelopeMode) != 0;
        toneHeard_[c] = (mixer & ay::ToneOff(c)) == 0 && volume != 0;
        noiseHeard_ = noiseHeard_ || ((mixer & ay::NoiseOff(c)) == 0 && volume != 0);
    }
    Mix(out);
}

std::uint8_t Generators::Register(int reg) const {
    return reg >= 0 && reg < static_cast<int>(ay::kRegisterCount) ? registers_[static_cast<std::size_t>(reg)]
                                                                  : 0;
}

void Generators::EnvelopeRestart() {
    envelopeCount_ = 0;
    envelopeStep_ = 0;
    envelopeHeld_ = false;
    envelopeRising_ = (registers_[ay::kEnvelopeShape] & kAttack) != 0;
    envelopeLevel_ = envelopeRising_ ? 0 : 31;
}

void Generators::EnvelopeAdvance() {
    if (envelopeHeld_) {
        return;
    }
    if (++envelopeStep_ < 32) {
        envelopeLevel_ = envelopeRising_ ? envelopeStep_ : 31 - envelopeStep_;
        return;
    }
    const unsigned shape = registers_[ay::kEnvelopeShape];
    const bool cont = (shape & kContinue) != 0;
    const bool attack = (shape & kAttack) != 0;
    const bool alternate = (shape & kAlternate) != 0;
    const bool hold = (shape & kHold) != 0;
    if (!cont || hold) {
        envelopeHeld_ = true;
        envelopeLevel_ = cont && (attack != alternate) ? 31 : 0;
        return;
    }
    envelopeStep_ = 0;
    if (alternate) {
        envelopeRising_ = !envelopeRising_;
    }
    envelopeLevel_ = envelopeRising_ ? 0 : 31;
}

void Generators::Mix(StepBuffer& out) {
    const unsigned mixer = registers_[ay::kMixer];
    const unsigned noise = noise_.Output();
    float left = 0;
    float right = 0;
    for (std::size_t c = 0; c < ay::kChannels; ++c) {
        // A disabled source reads as 1, so a channel with both off holds its level.
        const unsigned toneOff = (mixer & ay::ToneOff(c)) != 0 ? 1u : 0u;
        const unsigned noiseOff = (mixer & ay::NoiseOff(c)) != 0 ? 1u : 0u;
        const unsigned on = (toneOut_[c] | toneOff) & (noise | noiseOff) & 1u;
        const unsigned volume = registers_[ay::Volume(c)];
        const std::size_t level = (volume & ay::kEnvelopeMode) != 0 ? static_cast<std::size_t>(envelopeLevel_)
                                                                    : 2 * (volume & ay::kFixedVolume) + 1;
        const float amplitude = on != 0 ? levels_[level] : 0.0F;
        left += amplitude * gainLeft_[c];
        right += amplitude * gainRight_[c];
    }
    out.Change(generated_ + 1, left, right);
}

void Generators::Generate(std::uint64_t until, StepBuffer& out) {
    while (generated_ < until) {
        // Jump straight to the next tick on which a counter runs out.
        std::uint64_t step = until - generated_;
        for (std::size_t c = 0; c < ay::kChannels; ++c) {
            step = std::min<std::uint64_t>(
                step, toneCount_[c] < tonePeriod_[c] ? tonePeriod_[c] - toneCount_[c] : 1);
        }
        step = std::min<std::uint64_t>(step, noiseCount_ < noisePeriod_ ? noisePeriod_ - noiseCount_ : 1);
        if (!envelopeHeld_) {
            step = std::min<std::uint64_t>(
                step, envelopeCount_ < envelopePeriod_ ? envelopePeriod_ - envelopeCount_ : 1);
        }
        const auto n = static_cast<std::uint32_t>(step);
        generated_ += step - 1;
        bool changed = false;
        for (std::size_t c = 0; c < ay::kChannels; ++c) {
            toneCount_[c] += n;
            if (toneCount_[c] >= tonePeriod_[c]) {
                toneCount_[c] = 0;
                toneOut_[c] ^= 1u;
                changed = changed || toneHeard_[c];
            }
        }
        noiseCount_ += n;
        if (noiseCount_ >= noisePeriod_) {
            noiseCount_ = 0;
            noise_.Step();
            changed = changed || noiseHeard_;
        }
        if (!envelopeHeld_) {
            envelopeCount_ += n;
            if (envelopeCount_ >= envelopePeriod_) {
                envelopeCount_ = 0;
                EnvelopeAdvance();
                changed = changed || envelopeHeard_;
            }
        }
        if (changed) {
            Mix(out);
        }
        ++generated_;
    }
}

} // namespace chip
