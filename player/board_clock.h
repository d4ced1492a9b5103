#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player {

// The clock the board's chip runs at. A tune's periods are rescaled from the
// clock it was written for to this one when it is loaded, so it keeps its
// pitch; kTunesOwnClock sends the periods as the file has them.
inline constexpr std::uint32_t kTunesOwnClock = 0;
inline constexpr std::uint32_t kMinBoardClockHz = 1'000'000;
inline constexpr std::uint32_t kMaxBoardClockHz = 4'000'000;

struct BoardClockPreset {
    std::uint32_t hz;
    std::string_view machine;
};

// The clocks boards are commonly built with, as the settings offer them.
inline constexpr std::array<BoardClockPreset, 4> kBoardClockPresets{{
    {1'773'400, "ZX Spectrum"},
    {1'777'778, "AVR board, 16 MHz / 9"},
    {2'000'000, "Atari ST, most YM boards"},
    {1'000'000, "Amstrad CPC"},
}};

// A board clock as a person writes it: a whole number of Hz, with or without
// thousands separators (',', '.', ' ', '\'') and a trailing "Hz", from
// kMinBoardClockHz to kMaxBoardClockHz. nullopt for anything else.
std::optional<std::uint32_t> ParseBoardClock(std::string_view text);

// "1,773,400 Hz".
std::string BoardClockText(std::uint32_t hz);

} // namespace player
