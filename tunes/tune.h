#pragma once

#include "ay/registers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Tune files in, 50 Hz register frames out. Pure functions over bytes: no I/O,
// no globals. Every reader treats its input as hostile.
namespace tunes {

inline constexpr std::size_t kRegisterCount = ay::kRegisterCount;
// Registers R0..R13 at one 20 ms step; R13 = 0xFF means "not written".
using Frame = ay::Frame;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kNoEnvelopeWrite = ay::kNoEnvelopeWrite;
inline constexpr int kFrameRate = ay::kFrameRate;
inline constexpr std::uint32_t kDefaultClockHz = ay::kDefaultClockHz;
// Two hours at 50 Hz; longer tunes are cut with a warning.
inline constexpr std::size_t kMaxFrames = std::size_t{2} * 60 * 60 * kFrameRate;
inline constexpr std::string_view kCutAtTwoHours =
    "The tune is longer than two hours; it was cut at two hours.";
// Unpacked data larger than this is an error, whatever the packing claims.
inline constexpr std::size_t kMaxUnpackedBytes = std::size_t{64} << 20;

struct ReadOptions {
    std::size_t song = 1;
    // The file's name says it is a register stream (.ayr). A stream's bytes
    // may hold together as a module known by structure alone; the name then
    // decides, and only formats with a signature are looked for.
    bool namedAsRegisterStream = false;
};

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

// Every reader answers through these two, so a result never holds both a
// tune and an error.
inline ReadResult Success(Tune tune) {
    ReadResult result;
    result.tune = std::move(tune);
    return result;
}
inline ReadResult Failure(std::string error) {
    ReadResult result;
    result.error = std::move(error);
    return result;
}

} // namespace tunes

namespace tunes {

// A byte count as messages give it: "64 MiB" when it is a whole number of
// MiB, otherwise "N bytes".
std::string SizeText(std::size_t bytes);

// The limit on unpacked data, as messages name it.
inline std::string UnpackedLimitText() {
    return SizeText(kMaxUnpackedBytes);
}

// Clears the bits beyond each register's width (R1, R3, R5, R13: 4 bits;
// R6, R8..R10: 5 bits; R7: all 8, as the chip keeps its port bits). R13 =
// kNoEnvelopeWrite is left as it is.
void MaskToRegisterWidths(Frame& frame);

} // namespace tunes
