#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Leading blanks, at most one sign, then decimal digits or hexadecimal digits
// behind "$", "x", "X", "0x" or "0X"; nothing after the digits. Decimal must
// fit a signed 32-bit value, hexadecimal 32 bits. nullopt when it fails.
std::optional<std::int32_t> StrToInt(std::string_view text);
std::string IntToStr(std::int64_t value);

// The program file's name without its folder, cut before its first full stop,
// every character after the first in lower case ("/x/My.Player.bin" -> "My").
std::string ApplicationTitle(std::string_view programPath);

} // namespace platform
