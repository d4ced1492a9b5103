#include "player/sent_frame.h"

#include <chrono>
#include <thread>

namespace player {
namespace {

// R0..R7 fill the first word; R8..R13 and the envelope shape the second.
constexpr std::size_t kFirstWordRegisters = sizeof(std::uint64_t);
constexpr std::size_t kShapeShift = 8 * (ay::kRegisterCount - kFirstWordRegisters);
// A write takes nanoseconds and comes every 20 ms, so a reader that keeps
// overlapping writes is looking at a writer the system has stalled mid-write.
// Taking the words as they stand then would show half of one frame and half
// of another; the reader waits the stall out instead, first yielding, then
// in naps so that it does not spin while the writer is off its core.
constexpr int kYieldingAttempts = 1000;
constexpr std::chrono::microseconds kNap{200};

} // namespace

void SentFrameRecord::Record(std::span<const std::uint8_t> registers) {
    if (registers.size() < ay::kRegisterCount) {
        return;
    }
    if (registers[ay::kEnvelopeShape] != ay::kNoEnvelopeWrite) {
        envelopeShape_ = registers[ay::kEnvelopeShape];
    }
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (std::size_t i = 0; i < kFirstWordRegisters; ++i) {
        low |= std::uint64_t{registers[i]} << (8 * i);
    }
    for (std::size_t i = kFirstWordRegisters; i < ay::kRegisterCount; ++i) {
        high |= std::uint64_t{registers[i]} << (8 * (i - kFirstWordRegisters));
    }
    high |= std::uint64_t{envelopeShape_} << kShapeShift;

    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release orders the odd count before the new words for a reader that
    // sees either word.
    words_[0].store(low, std::memory_order_release);
    words_[1].store(high, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}

SentFrame SentFrameRecord::Read() const {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::uint64_t sequence = 0;
    for (int attempt = 0;; ++attempt) {
        sequence = sequence_.load(std::memory_order_acquire);
        if ((sequence & 1u) == 0) {
            // Acquire keeps the second look at the count after both words.
            low = words_[0].load(std::memory_order_acquire);
            high = words_[1].load(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == sequence) {
                break;
            }
        }
        if (attempt < kYieldingAttempts) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(kNap);
        }
    }
    SentFrame frame;
    for (std::size_t i = 0; i < kFirstWordRegisters; ++i) {
        frame.registers[i] = static_cast<std::uint8_t>(low >> (8 * i));
    }
    for (std::size_t i = kFirstWordRegisters; i < ay::kRegisterCount; ++i) {
        frame.registers[i] = static_cast<std::uint8_t>(high >> (8 * (i - kFirstWordRegisters)));
    }
    frame.envelopeShape = static_cast<std::uint8_t>(high >> kShapeShift);
    frame.count = sequence / 2;
    return frame;
}

} // namespace player
