#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chip {

// Takes a signal that only changes on the chip's ticks to any output rate,
// band-limited. The chip's output is kept as its changes (steps) and a
// Kaiser-windowed sinc applied to them as steps: each change weighs in with
// the sum of the kernel's taps from its tick on, so a sample costs one
// multiply per change in its window rather than one per tick.
class StepBuffer {
public:
    StepBuffer(std::uint32_t clockHz, std::uint32_t sampleRate);

    // Ticks of the chip (clock / 8) the window of one output sample spans.
    [[nodiscard]] std::size_t Taps() const { return taps_; }
    // The first tick of the next output sample's window.
    [[nodiscard]] std::uint64_t NextWindowStart() const { return positionTick_; }

    // The output from this tick on; ticks come in order.
    void Change(std::uint64_t tick, float left, float right);

    // The next output sample; every change up to NextWindowStart() + Taps()
    // must be in.
    void Next(float& left, float& right);

private:
    void BuildKernel(std::uint32_t clockHz, std::uint32_t sampleRate);

    struct Step {
        std::uint64_t tick; // the first tick with this output
        float left;
        float right;
        float stepLeft; // from the output before
        float stepRight;
    };

    std::size_t taps_ = 0;
    std::vector<float> tailSums_; // kPhases rows of taps_
    std::vector<Step> steps_;     // from head_ on, in tick order
    std::size_t head_ = 0;
    float lastLeft_ = 0; // the output after the latest change
    float lastRight_ = 0;
    float windowLeft_ = 0; // the output at the start of the current window
    float windowRight_ = 0;
    // The next output sample's window starts at tick positionTick_ plus
    // positionPart_ / (8 * rate) of a tick.
    std::uint64_t positionTick_ = 0;
    std::uint64_t positionPart_ = 0;
    std::uint64_t denominator_ = 0; // 8 * rate
    std::uint64_t wholeTicks_ = 0;  // per output sample
    std::uint64_t partTick_ = 0;
    double phaseScale_ = 0;
};

} // namespace chip
