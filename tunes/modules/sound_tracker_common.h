#pragma once

// What the Sound Tracker and Sound Tracker Pro players have in common: their
// note table and the chip as their register writer leaves it.

#include "tunes/tune.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tunes::sound_tracker {

// clang-format off

// The periods both players take notes from. It differs from the table
// ProTracker 3 calls "Sound Tracker" in two notes (23 and 46).
inline constexpr std::array<std::uint16_t, 96> kNotes{
    0xEF8, 0xE10, 0xD60, 0xC80, 0xBD8, 0xB28, 0xA88, 0x9F0, 0x960, 0x8E0, 0x858, 0x7E0,
    0x77C, 0x708, 0x6B0, 0x640, 0x5EC, 0x594, 0x544, 0x4F8, 0x4B0, 0x470, 0x42C, 0x3F0,
    0x3BE, 0x384, 0x358, 0x320, 0x2F6, 0x2CA, 0x2A2, 0x27C, 0x258, 0x238, 0x216, 0x1F8,
    0x1DF, 0x1C2, 0x1AC, 0x190, 0x17B, 0x165, 0x151, 0x13E, 0x12C, 0x11C, 0x10B, 0x0FC,
    0x0EF, 0x0E1, 0x0D6, 0x0C8, 0x0BD, 0x0B2, 0x0A8, 0x09F, 0x096, 0x08E, 0x085, 0x07E,
    0x077, 0x070, 0x06B, 0x064, 0x05E, 0x059, 0x054, 0x04F, 0x04B, 0x047, 0x042, 0x03F,
    0x03B, 0x038, 0x035, 0x032, 0x02F, 0x02C, 0x02A, 0x027, 0x025, 0x023, 0x021, 0x01F,
    0x01D, 0x01C, 0x01A, 0x019, 0x017, 0x016, 0x015, 0x013, 0x012, 0x011, 0x010, 0x00F,
};

// clang-format on

// R0..R10, the registers the routines write on every call.
using EveryCallRegisters = std::array<std::uint8_t, ay::kEnvelopeFine>;

// The chip as the routines leave it: they write R0..R10 on every call, but
// R11..R13 only while an envelope shape is pending, so the envelope period
// the chip holds can lag behind the one the module last set.
class Chip {
public:
    void Write(Frame& frame, const EveryCallRegisters& low, std::uint8_t shape,
               std::uint16_t envelopePeriod) {
        std::copy(low.begin(), low.end(), frame.begin());
        if (shape != 0) {
            envelopeLow_ = static_cast<std::uint8_t>(envelopePeriod & 0xFF);
            envelopeHigh_ = static_cast<std::uint8_t>(envelopePeriod >> 8);
        }
        frame[ay::kEnvelopeFine] = envelopeLow_;
        frame[ay::kEnvelopeCoarse] = envelopeHigh_;
        frame[ay::kEnvelopeShape] = shape != 0 ? shape : kNoEnvelopeWrite;
    }

private:
    std::uint8_t envelopeLow_ = 0;
    std::uint8_t envelopeHigh_ = 0;
};

} // namespace tunes::sound_tracker
