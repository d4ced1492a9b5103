#include "player/board_clock.h"

#include <cctype>

namespace player {

std::optional<std::uint32_t> ParseBoardClock(std::string_view text) {
    const auto trim = [&text] {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
            text.remove_prefix(1);
        }
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
            text.remove_suffix(1);
        }
    };
    trim();
    if (text.size() >= 2) {
        const std::string_view unit = text.substr(text.size() - 2);
        if ((unit[0] == 'H' || unit[0] == 'h') && (unit[1] == 'z' || unit[1] == 'Z')) {
            text.remove_suffix(2);
            trim();
        }
    }
    std::uint64_t hz = 0;
    bool digits = false;
    bool separated = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            hz = hz * 10 + static_cast<std::uint64_t>(c - '0');
            digits = true;
            separated = false;
            if (hz > kMaxBoardClockHz) {
                return std::nullopt;
            }
        } else if ((c == ',' || c == '.' || c == ' ' || c == '\'') && digits && !separated) {
            separated = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits || separated || hz < kMinBoardClockHz) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(hz);
}

std::string BoardClockText(std::uint32_t hz) {
    std::string digits = std::to_string(hz);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text + " Hz";
}

} // namespace player
