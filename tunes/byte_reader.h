#pragma once

#include "tunes/tune.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tunes {

// Bounds-checked reads over hostile bytes: a read past the end yields 0 and
// marks the reader as failed, so a parser checks once after a group of reads.
class ByteReader {
public:
    explicit ByteReader(Bytes bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {
        if (at_ > bytes_.size()) {
            failed_ = true;
            at_ = bytes_.size();
        }
    }

    std::size_t Offset() const { return at_; }
    std::size_t Remaining() const { return bytes_.size() - at_; }
    bool Failed() const { return failed_; }

    std::uint8_t U8() {
        if (Remaining() < 1) {
            failed_ = true;
            return 0;
        }
        return bytes_[at_++];
    }
    std::uint16_t U16Be() { return static_cast<std::uint16_t>(Unsigned(2, true)); }
    std::uint32_t U32Be() { return static_cast<std::uint32_t>(Unsigned(4, true)); }
    std::uint16_t U16Le() { return static_cast<std::uint16_t>(Unsigned(2, false)); }
    std::uint32_t U32Le() { return static_cast<std::uint32_t>(Unsigned(4, false)); }

    // Takes count bytes; an empty span and failure when fewer remain.
    Bytes Take(std::size_t count) {
        if (Remaining() < count) {
            failed_ = true;
            at_ = bytes_.size();
            return {};
        }
        const Bytes taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }

    // A NUL-terminated string; failure when no NUL follows.
    std::string CString() {
        for (std::size_t end = at_; end < bytes_.size(); ++end) {
            if (bytes_[end] == 0) {
                std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), end - at_);
                at_ = end + 1;
                return text;
            }
        }
        failed_ = true;
        at_ = bytes_.size();
        return {};
    }

private:
    std::uint64_t Unsigned(std::size_t width, bool bigEndian) {
        if (Remaining() < width) {
            failed_ = true;
            at_ = bytes_.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint64_t byte = bytes_[at_ + i];
            value |= bigEndian ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
        }
        at_ += width;
        return value;
    }

    Bytes bytes_;
    std::size_t at_;
    bool failed_ = false;
};

// True when `text` stands at `at`; false when the bytes end before it does.
inline bool HasTextAt(Bytes bytes, std::size_t at, std::string_view text) {
    if (at > bytes.size() || bytes.size() - at < text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[at + i] != static_cast<std::uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

inline bool StartsWith(Bytes bytes, std::string_view signature) {
    return HasTextAt(bytes, 0, signature);
}

// The Z80 routines' integers: a value cut to the routine's width and read as
// signed, wrapping round as the Spectrum's registers did.
inline std::int8_t Signed8(int value) {
    return static_cast<std::int8_t>(value);
}
inline std::int16_t Signed16(int value) {
    return static_cast<std::int16_t>(value);
}

// True when any bit of `mask` is set in a flags byte.
inline bool Has(std::uint8_t value, std::uint8_t mask) {
    return (value & mask) != 0;
}

// Tag text from a file, trimmed, with control characters replaced, so a
// summary line stays one line.
std::string CleanText(std::string_view text);

} // namespace tunes
