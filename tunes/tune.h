#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Tune files in, 50 Hz register frames out. Pure functions over bytes: no I/O,
// no globals. Every reader treats its input as hostile.
namespace tunes {

inline constexpr std::size_t kRegisterCount = 14;
// Registers R0..R13 at one 20 ms step; R13 = 0xFF means "not written".
using Frame = std::array<std::uint8_t, kRegisterCount>;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kNoEnvelopeWrite = 0xFF;
inline constexpr int kFrameRate = 50;
// The ZX Spectrum's AY clock: what a tune that names none is taken to use.
inline constexpr std::uint32_t kDefaultClockHz = 1'773'400;
// Two hours at 50 Hz; longer tunes are cut with a warning.
inline constexpr std::size_t kMaxFrames = std::size_t{2} * 60 * 60 * kFrameRate;
// Unpacked data larger than this is an error, whatever the packing claims.
inline constexpr std::size_t kMaxUnpackedBytes = std::size_t{64} << 20;

struct Tune {
    std::string format; // as the summary shows it, e.g. "YM5!"
    std::string title;
    std::string author;
    std::uint32_t clockHz = kDefaultClockHz; // the chip clock the periods are for
    double sourceRate = kFrameRate;          // frames (VGM: samples) per second in the file
    std::optional<std::size_t> loopFrame;    // in 50 Hz frames, reported only
    // Further facts for the summary, e.g. {"version", "3.7"}.
    std::vector<std::pair<std::string, std::string>> details;
    std::vector<Frame> frames;         // 50 Hz, masked to each register's width
    std::vector<std::string> warnings; // plain words, one sentence each
    std::size_t songCount = 1;
    std::size_t song = 1;
    std::string songName;
};

// A reader's answer for bytes it recognised: a tune, or why it cannot be
// played (plain words, no trailing full stop).
struct ReadResult {
    std::optional<Tune> tune;
    std::string error;
};

struct ReadOptions {
    std::size_t song = 1;
};

} // namespace tunes

namespace tunes {

// Clears the bits beyond each register's width (R1, R3, R5, R13: 4 bits;
// R6, R8..R10: 5 bits; R7: all 8, as the chip keeps its port bits). R13 =
// kNoEnvelopeWrite is left as it is.
void MaskToRegisterWidths(Frame& frame);

} // namespace tunes
