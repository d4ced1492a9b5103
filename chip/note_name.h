#pragma once

#include <cstdint>
#include <string>

namespace chip {

// The nearest equal-tempered note (A4 = 440 Hz) to a tone channel's pitch.
struct Note {
    bool named = false; // false outside C0..B9, where no note is worth a name
    int midi = 0;       // 60 is C4
    int cents = 0;      // -50..50 off that note
    // "C#4"; with the cents when they are far enough off to hear, "A2 +13";
    // "-" when not named.
    std::string text;
};

// Beyond this many cents off, a note is out of tune enough to hear, and its
// name carries the cents.
inline constexpr int kCentsShown = 10;

// The note a tone period (R0/R1, R2/R3 or R4/R5; only the low 12 bits count)
// plays on a chip clocked at clockHz: clockHz / (16 x period), with period 0
// playing as 1, as the chip's counter does.
Note NameTone(std::uint32_t period, std::uint32_t clockHz);

} // namespace chip
