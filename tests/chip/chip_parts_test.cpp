#include "chip/dc_blocker.h"
#include "chip/step_buffer.h"

#include <gtest/gtest.h>

namespace {

// One step to a level: once the kernel has passed it, every sample is that
// level exactly as far as float sums go (each phase's taps sum to 1), and
// before it nothing leaks ahead by more than the kernel's reach.
TEST(StepBuffer, ASingleStepSettlesOnItsLevel) {
    chip::StepBuffer buffer(1'773'400, 44'100);
    buffer.Change(1000, 0.5F, -0.25F);
    float left = 0;
    float right = 0;
    std::uint64_t before = 0;
    while (buffer.NextWindowStart() + buffer.Taps() < 1000) {
        buffer.Next(left, right);
        EXPECT_EQ(left, 0.0F);
        EXPECT_EQ(right, 0.0F);
        ++before;
    }
    EXPECT_GT(before, 0u);
    while (buffer.NextWindowStart() <= 1000) {
        buffer.Next(left, right);
    }
    for (int i = 0; i < 100; ++i) {
        buffer.Next(left, right);
        EXPECT_NEAR(left, 0.5F, 1e-5F);
        EXPECT_NEAR(right, -0.25F, 1e-5F);
    }
}

// The chip's output never goes below zero; the blocker takes a constant
// level to zero and passes a change through at once.
TEST(DcBlocker, TakesAConstantLevelToZero) {
    chip::DcBlocker blocker(10.0, 44'100);
    EXPECT_FLOAT_EQ(blocker.Filter(0, 0.6F), 0.6F);
    float out = 0;
    for (int i = 0; i < 44'100; ++i) {
        out = blocker.Filter(0, 0.6F);
    }
    EXPECT_LT(std::abs(out), 0.001F);
    EXPECT_FLOAT_EQ(blocker.Filter(1, 0.2F), 0.2F) << "each channel has its own state";
}

} // namespace
