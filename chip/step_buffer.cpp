#include "chip/step_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace chip {
namespace {

constexpr std::size_t kPhases = 256;
// Filter design: stop-band attenuation in dB, and the transition band as a
// share of the lower of the output and tick rates, centred on half of it.
constexpr double kStopBandDb = 70.0;
constexpr double kTransition = 0.2;
// Consumed steps are dropped in batches, not one by one.
constexpr std::size_t kDropAfter = 4096;

double BesselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50 && term > 1e-12 * sum; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
    }
    return sum;
}

} // namespace

StepBuffer::StepBuffer(std::uint32_t clockHz, std::uint32_t sampleRate)
    : denominator_(std::uint64_t{8} * sampleRate), wholeTicks_(clockHz / denominator_),
      partTick_(clockHz % denominator_),
      phaseScale_(static_cast<double>(kPhases) / static_cast<double>(denominator_)) {
    BuildKernel(clockHz, sampleRate);
}

void StepBuffer::BuildKernel(std::uint32_t clockHz, std::uint32_t sampleRate) {
    const double tickRate = clockHz / 8.0;
    const double band = std::min<double>(sampleRate, tickRate) / tickRate;
    const double cutoff = 0.5 * band; // cycles per tick
    const double transition = kTransition * band;
    const double beta = 0.1102 * (kStopBandDb - 8.7);
    const auto length = static_cast<std::size_t>(
                            std::ceil((kStopBandDb - 8.0) / (2.285 * 2.0 * std::numbers::pi * transition))) +
                        1;
    taps_ = length;
    tailSums_.assign(kPhases * taps_, 0.0F);
    const double centre = (static_cast<double>(length) - 1.0) / 2.0;
    const double halfWidth = static_cast<double>(length) / 2.0;
    const double i0Beta = BesselI0(beta);
    for (std::size_t p = 0; p < kPhases; ++p) {
        std::vector<double> row(length);
        double sum = 0;
        for (std::size_t j = 0; j < length; ++j) {
            const double x = static_cast<double>(j) - static_cast<double>(p) / kPhases - centre;
            const double r = x / halfWidth;
            const double window = std::abs(r) <= 1.0 ? BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta : 0.0;
            const double arg = 2.0 * cutoff * x;
            const double sinc =
                std::abs(arg) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
            row[j] = 2.0 * cutoff * sinc * window;
            sum += row[j];
        }
        // Each phase passes a constant level unchanged: the tail sum from
        // the first tap is 1.
        double tail = 0;
        for (std::size_t j = length; j-- > 0;) {
            tail += row[j] / sum;
            tailSums_[p * taps_ + j] = static_cast<float>(tail);
        }
    }
}

void StepBuffer::Change(std::uint64_t tick, float left, float right) {
    if (left == lastLeft_ && right == lastRight_) {
        return;
    }
    if (head_ < steps_.size() && steps_.back().tick == tick) {
        Step& step = steps_.back();
        step.stepLeft += left - lastLeft_;
        step.stepRight += right - lastRight_;
        step.left = left;
        step.right = right;
    } else {
        steps_.push_back({tick, left, right, left - lastLeft_, right - lastRight_});
    }
    lastLeft_ = left;
    lastRight_ = right;
}

void StepBuffer::Next(float& left, float& right) {
    const std::uint64_t start = positionTick_;
    const auto phase =
        std::min(static_cast<std::size_t>(static_cast<double>(positionPart_) * phaseScale_), kPhases - 1);
    positionTick_ += wholeTicks_;
    positionPart_ += partTick_;
    if (positionPart_ >= denominator_) {
        positionPart_ -= denominator_;
        ++positionTick_;
    }
    while (head_ < steps_.size() && steps_[head_].tick <= start) {
        windowLeft_ = steps_[head_].left;
        windowRight_ = steps_[head_].right;
        ++head_;
    }
    const float* tail = tailSums_.data() + phase * taps_;
    // Two sums per side let the additions overlap.
    std::array<float, 4> sums{windowLeft_, windowRight_, 0.0F, 0.0F};
    const std::size_t end = steps_.size();
    for (std::size_t k = head_; k < end && steps_[k].tick - start < taps_; ++k) {
        const Step& step = steps_[k];
        const float weight = tail[step.tick - start];
        const std::size_t lane = (k & 1u) * 2;
        sums[lane] += step.stepLeft * weight;
        sums[lane + 1] += step.stepRight * weight;
    }
    left = sums[0] + sums[2];
    right = sums[1] + sums[3];
    if (head_ >= kDropAfter) {
        steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

} // namespace chip
