#pragma once

#include "ay/registers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace player {

inline constexpr int kChannelCount = static_cast<int>(ay::kChannels);

// Which of the chip's voices A, B and C the board hears. Solo wins over
// mute: while any channel is soloed, exactly the soloed ones sound, so a
// part can be picked out without first undoing the mutes.
struct ChannelMask {
    std::array<bool, kChannelCount> muted{};
    std::array<bool, kChannelCount> soloed{};

    [[nodiscard]] bool Silenced(int channel) const;
    [[nodiscard]] bool Any() const;
    friend bool operator==(const ChannelMask&, const ChannelMask&) = default;
};

// Sends a silenced channel's volume register (R8, R9 or R10) as 0, which
// quiets it whether the tune sets a fixed level or lets the envelope drive
// it; every other register is left as the tune has it. registers holds at
// least R0..R10.
void ShapeFrame(std::span<std::uint8_t> registers, const ChannelMask& mask);

// "A,C" (letters in either case, in any order, repeats allowed) as the
// channels to mute; nullopt for anything else.
std::optional<std::array<bool, kChannelCount>> ParseChannelList(std::string_view text);

// "mute A C", "solo B", "solo B mute A C", or "" when every channel sounds.
std::string DescribeMask(const ChannelMask& mask);

// Keys 1, 2 and 3 toggle the mute of A, B and C; a, b and c (either case)
// toggle their solo. False, and the mask unchanged, for any other key.
bool ApplyChannelKey(ChannelMask& mask, char key);

// The whole mask in one word, so the clock thread reads it without a lock.
[[nodiscard]] std::uint8_t PackMask(const ChannelMask& mask);
[[nodiscard]] ChannelMask UnpackMask(std::uint8_t bits);

} // namespace player
