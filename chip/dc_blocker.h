#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace chip {

// One-pole high-pass per output channel: the chip's output is never
// negative, so it sits above zero by the mean of its levels.
class DcBlocker {
public:
    DcBlocker(double cutoffHz, std::uint32_t sampleRate)
        : coefficient_(static_cast<float>(std::exp(-2.0 * std::numbers::pi * cutoffHz / sampleRate))) {}

    float Filter(std::size_t channel, float in) {
        const float out = in - in_[channel] + coefficient_ * out_[channel];
        in_[channel] = in;
        out_[channel] = out;
        return out;
    }

private:
    float coefficient_;
    std::array<float, 2> in_{};
    std::array<float, 2> out_{};
};

} // namespace chip
