#pragma once

#include "chip/chip.h"
#include "chip/packet_framer.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace board {

struct Options {
    chip::Settings chip;
    std::string wavPath; // empty: no recording
    bool audio = true;
};

struct ParsedArguments {
    std::optional<Options> options; // nullopt: help asked for, or an error
    std::string error;              // empty with help
};

// pyxton-board [--wav FILE] [--chip ay|ym] [--clock HZ] [--stereo abc|acb|mono] [--rate HZ] [--no-audio]
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);
extern const char* const kUsage;
// The usage and every option, for --help.
void PrintHelp(std::ostream& out);

// What a board does with its line: packets from the bytes, registers from
// the packets into the chip the moment each packet is whole.
class Board {
public:
    explicit Board(const chip::Settings& settings) : chip_(settings) {}

    void Take(std::span<const std::uint8_t> bytes);
    // The next sample frames of the chip's sound, valid until the next call.
    std::span<const float> Render(std::size_t frames);

    [[nodiscard]] const chip::Chip& Chip() const { return chip_; }
    [[nodiscard]] const chip::PacketFramer& Framer() const { return framer_; }

private:
    chip::Chip chip_;
    chip::PacketFramer framer_;
    std::vector<float> buffer_;
};

} // namespace board
