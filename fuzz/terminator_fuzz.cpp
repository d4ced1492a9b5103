// The terminator notation on arbitrary text: it either gives characters that
// an independent reading of the notation agrees with and that read back to the
// same characters, or fails with one of its two messages leaving CR LF.

#include "platform/text.h"
#include "serial/comm_port.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The number rules written a second way, with std::from_chars.
std::optional<std::int32_t> ReferenceStrToInt(std::string_view s) {
    s.remove_prefix(std::min(s.find_first_not_of(' '), s.size()));
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (s.starts_with(prefix)) {
            base = 16;
            s.remove_prefix(prefix.size());
            break;
        }
    }
    // from_chars would take a sign of its own; the digits must start at once.
    if (s.empty() || s[0] == '-' || s[0] == '+') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    if (base == 16) {
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
        const auto bits = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    if (value > (negative ? 2147483648ull : 2147483647ull)) {
        return std::nullopt;
    }
    const auto magnitude = static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// The notation read a second way: split on every '#' after the first character.
std::optional<std::string> ReferenceTerminator(std::string_view text) {
    if (!text.empty()) {
        text.remove_prefix(1);
    }
    std::string chars;
    while (!text.empty()) {
        const std::size_t hash = text.find('#');
        const std::string_view token = text.substr(0, hash);
        text = hash == std::string_view::npos ? std::string_view{} : text.substr(hash + 1);
        const auto code = ReferenceStrToInt(token);
        if (!code) {
            return std::nullopt;
        }
        chars += static_cast<char>(*code & 0xFF);
    }
    return chars;
}

const std::string Illegal =
    "Illegal terminator string.\rformat : #<asciicode>#<asciicode>#<...>\rexample: #13#10";
const std::string Empty = "Terminator string cannot be empty!";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (platform::StrToInt(text) != ReferenceStrToInt(text)) {
        std::abort();
    }

    serial::TComPort port;
    port.SetTerminator("#7"); // a failure must not leave this behind
    std::optional<std::string> error;
    try {
        port.SetTerminator(text);
    } catch (const serial::EComError& e) {
        error = e.what();
    }
    const std::string& chars = port.TerminatorCharsForTest();
    const std::optional<std::string> expected = ReferenceTerminator(text);
    if (!expected) {
        if (error != Illegal || chars != "\r\n") {
            std::abort();
        }
    } else if (expected->empty()) {
        if (error != Empty || chars != "\r\n") {
            std::abort();
        }
    } else if (error || chars != *expected) {
        std::abort();
    }

    // What it reads back sets the same characters again.
    const std::string before = chars;
    port.SetTerminator(port.GetTerminator());
    if (port.TerminatorCharsForTest() != before) {
        std::abort();
    }
    return 0;
}
