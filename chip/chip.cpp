#include "chip/chip.h"

#include <algorithm>

namespace chip {
namespace {

constexpr double kDcCutoffHz = 10.0;

} // namespace

Settings Clamped(Settings settings) {
    settings.clockHz = std::clamp(settings.clockHz, kMinClockHz, kMaxClockHz);
    settings.sampleRate = std::clamp(settings.sampleRate, kMinSampleRate, kMaxSampleRate);
    return settings;
}

Chip::Chip(const Settings& settings)
    : settings_(Clamped(settings)), generators_(settings_.type, settings_.stereo),
      buffer_(settings_.clockHz, settings_.sampleRate), dcBlocker_(kDcCutoffHz, settings_.sampleRate) {}

void Chip::Write(int reg, std::uint8_t value) {
    generators_.Write(reg, value, buffer_);
}

void Chip::WriteFrame(std::span<const std::uint8_t, kRegisterCount> registers) {
    for (int reg = 0; reg < ay::kEnvelopeShape; ++reg) {
        Write(reg, registers[static_cast<std::size_t>(reg)]);
    }
    if (registers[ay::kEnvelopeShape] != kNoEnvelopeWrite) {
        Write(ay::kEnvelopeShape, registers[ay::kEnvelopeShape]);
    }
}

void Chip::Render(std::span<float> out) {
    const auto channels = static_cast<std::size_t>(Channels());
    for (std::size_t i = 0; i + channels <= out.size(); i += channels) {
        generators_.Generate(buffer_.NextWindowStart() + buffer_.Taps() - 1, buffer_);
        std::array<float, 2> filtered{};
        buffer_.Next(filtered[0], filtered[1]);
        for (std::size_t c = 0; c < channels; ++c) {
            out[i + c] = dcBlocker_.Filter(c, filtered[c]);
        }
    }
}

} // namespace chip
