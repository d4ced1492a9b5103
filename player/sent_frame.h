#pragma once

#include "ay/registers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace player {

// The registers of the packet the board was sent last.
struct SentFrame {
    ay::Frame registers{}; // as sent, shaping included
    // R13 as the chip has it: the last value that was a write, since 0xFF in
    // a packet leaves the envelope alone.
    std::uint8_t envelopeShape = 0;
    std::uint64_t count = 0; // packets recorded so far; 0 when none was sent yet
};

// Written by the clock thread, read by any thread at its own pace. A reader
// never makes the writer wait (a sequence count tells a reader to try again
// when a write overlapped its read), so watching what is sent cannot delay a
// tick; a reader always gets one whole frame, waiting out a writer stalled
// mid-write if it must.
class SentFrameRecord {
public:
    // One writer only; registers holds R0..R13.
    void Record(std::span<const std::uint8_t> registers);
    [[nodiscard]] SentFrame Read() const;

private:
    std::atomic<std::uint64_t> sequence_{0}; // odd while a write is under way
    // R0..R7, then R8..R13 and the envelope shape.
    std::array<std::atomic<std::uint64_t>, 2> words_{};
    std::uint8_t envelopeShape_ = 0; // the writer's alone
};

} // namespace player
