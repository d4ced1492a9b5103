#include "platform/text.h"

#include <limits>

namespace platform {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::int32_t> StrToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);
    std::string_view digits;
    bool hex = true;
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        digits = rest.substr(2);
    } else if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
        digits = rest.substr(1);
    } else {
        digits = rest;
        hex = false;
    }
    if (digits.empty()) {
        return std::nullopt;
    }

    // Accumulated unsigned; 64 bits hold every 32-bit value plus one more digit.
    std::uint64_t value = 0;
    if (hex) {
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<std::uint64_t>(d);
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                return std::nullopt;
            }
        }
        // A hexadecimal value is a 32-bit pattern: $FFFFFFFF is -1.
        auto bits = static_cast<std::uint32_t>(value);
        if (negative) {
            bits = 0U - bits;
        }
        return static_cast<std::int32_t>(bits);
    }

    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > limit) {
            return std::nullopt;
        }
    }
    const auto magnitude = static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

std::string ApplicationTitle(std::string_view programPath) {
    const std::size_t slash = programPath.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') {
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
        }
    }
    return title;
}

} // namespace platform
