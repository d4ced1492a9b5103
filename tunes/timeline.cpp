#include "tunes/timeline.h"

#include <algorithm>
#include <limits>

namespace tunes {

namespace {

// Every tick count is compared against this before it is multiplied, so the
// products below cannot overflow.
constexpr std::uint64_t kTickLimit = std::numeric_limits<std::uint64_t>::max() / 1024;

} // namespace

Timeline::Timeline(std::uint32_t ticksPerSecond)
    : ticksPerSecond_(ticksPerSecond == 0 ? 1 : ticksPerSecond) {}

std::uint64_t Timeline::FrameAt(std::uint64_t tick) const {
    if (tick >= kTickLimit / kFrameRate) {
        return kMaxFrames + 1;
    }
    const std::uint64_t scaled = tick * kFrameRate;
    return scaled / ticksPerSecond_ + (scaled % ticksPerSecond_ != 0 ? 1 : 0);
}

void Timeline::EmitUpTo(std::uint64_t frame) {
    // Frames before `frame` are final: the pending one with its envelope
    // write, the ones after it hold the state with R13 untouched.
    while (pending_ < frame && frames_.size() < kMaxFrames) {
        Frame out = state_;
        out[ay::kEnvelopeShape] = envelopeWritten_ ? state_[ay::kEnvelopeShape] : kNoEnvelopeWrite;
        MaskToRegisterWidths(out);
        frames_.push_back(out);
        envelopeWritten_ = false;
        ++pending_;
    }
    pending_ = std::max(pending_, frame);
}

void Timeline::Write(std::uint64_t tick, unsigned reg, std::uint8_t value) {
    if (reg >= kRegisterCount) {
        return;
    }
    const std::uint64_t frame = FrameAt(tick);
    if (frame >= kMaxFrames) {
        cut_ = true;
        return;
    }
    if (frame > pending_) {
        EmitUpTo(frame);
    }
    state_[reg] = value;
    if (reg == ay::kEnvelopeShape) {
        state_[reg] = value & ay::kWidthMask[reg];
        envelopeWritten_ = true;
    }
}

void Timeline::WriteFrame(std::uint64_t tick, const Frame& registers) {
    for (unsigned r = 0; r < ay::kEnvelopeShape; ++r) {
        Write(tick, r, registers[r]);
    }
    if (registers[ay::kEnvelopeShape] != kNoEnvelopeWrite) {
        Write(tick, ay::kEnvelopeShape, registers[ay::kEnvelopeShape]);
    }
}

void Timeline::Finish(std::uint64_t durationTicks, Tune& tune) {
    std::uint64_t count = FrameAt(durationTicks);
    if (count > kMaxFrames || cut_) {
        count = std::min<std::uint64_t>(count, kMaxFrames);
        tune.warnings.emplace_back(kCutAtTwoHours);
    }
    EmitUpTo(count);
    frames_.resize(count);
    tune.frames = std::move(frames_);
    frames_.clear();
}

} // namespace tunes
