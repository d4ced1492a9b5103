#pragma once

#include "chip/chip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// --clock HZ, the chip's clock, wherever a program takes it: an error in
// plain words, or empty with hz set.
std::string ParseClock(std::string_view value, std::uint32_t& hz);

// The options every program that makes sound shares:
// --chip ay|ym, --stereo abc|acb|mono, --clock HZ, --rate HZ.
// nullopt when option is none of them; otherwise the error in plain words,
// empty when the value was taken.
std::optional<std::string> ApplyChipOption(std::string_view option, std::string_view value,
                                           chip::Settings& settings);

} // namespace cli
