#pragma once

// Byte building shared by the test-only tracker module writers. The
// trackers ran on the Z80, so every word they store is little-endian.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace module_bytes {

using ByteVector = std::vector<std::uint8_t>;

// Pattern lines and module parts are written as pieces, then joined.
inline ByteVector Cat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Pointers are filled in once the parts they point at have been placed.
inline void PutWordAt(ByteVector& out, std::size_t at, std::size_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Titles and names sit in fixed fields, padded with spaces as the trackers
// pad them.
inline void PutTextAt(ByteVector& out, std::size_t at, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

} // namespace module_bytes
