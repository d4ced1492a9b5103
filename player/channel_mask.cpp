#include "player/channel_mask.h"

#include <algorithm>

namespace player {
namespace {

std::string Letters(const std::array<bool, kChannelCount>& on) {
    std::string text;
    for (int c = 0; c < kChannelCount; ++c) {
        if (on[static_cast<std::size_t>(c)]) {
            text += ' ';
            text += static_cast<char>('A' + c);
        }
    }
    return text;
}

} // namespace

bool ChannelMask::Silenced(int channel) const {
    const auto at = static_cast<std::size_t>(channel);
    if (std::any_of(soloed.begin(), soloed.end(), [](bool s) { return s; })) {
        return !soloed[at];
    }
    return muted[at];
}

bool ChannelMask::Any() const {
    return std::any_of(muted.begin(), muted.end(), [](bool m) { return m; }) ||
           std::any_of(soloed.begin(), soloed.end(), [](bool s) { return s; });
}

void ShapeFrame(std::span<std::uint8_t> registers, const ChannelMask& mask) {
    for (int c = 0; c < kChannelCount; ++c) {
        const std::size_t reg = ay::Volume(static_cast<std::size_t>(c));
        if (mask.Silenced(c) && reg < registers.size()) {
            registers[reg] = 0;
        }
    }
}

std::optional<std::array<bool, kChannelCount>> ParseChannelList(std::string_view text) {
    std::array<bool, kChannelCount> channels{};
    bool expectLetter = true;
    for (const char c : text) {
        if (expectLetter) {
            const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            if (upper < 'A' || upper >= 'A' + kChannelCount) {
                return std::nullopt;
            }
            channels[static_cast<std::size_t>(upper - 'A')] = true;
        } else if (c != ',') {
            return std::nullopt;
        }
        expectLetter = !expectLetter;
    }
    // Empty, or ending on a comma.
    if (expectLetter) {
        return std::nullopt;
    }
    return channels;
}

bool ApplyChannelKey(ChannelMask& mask, char key) {
    if (key >= '1' && key < '1' + kChannelCount) {
        const auto at = static_cast<std::size_t>(key - '1');
        mask.muted[at] = !mask.muted[at];
        return true;
    }
    const char lower = (key >= 'A' && key <= 'Z') ? static_cast<char>(key - 'A' + 'a') : key;
    if (lower >= 'a' && lower < 'a' + kChannelCount) {
        const auto at = static_cast<std::size_t>(lower - 'a');
        mask.soloed[at] = !mask.soloed[at];
        return true;
    }
    return false;
}

std::string DescribeMask(const ChannelMask& mask) {
    std::string text;
    if (std::any_of(mask.soloed.begin(), mask.soloed.end(), [](bool s) { return s; })) {
        text += "solo" + Letters(mask.soloed);
    }
    if (std::any_of(mask.muted.begin(), mask.muted.end(), [](bool m) { return m; })) {
        text += (text.empty() ? "mute" : " mute") + Letters(mask.muted);
    }
    return text;
}

std::uint8_t PackMask(const ChannelMask& mask) {
    unsigned bits = 0;
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        bits |= (mask.muted[c] ? 1u : 0u) << c;
        bits |= (mask.soloed[c] ? 1u : 0u) << (c + kChannelCount);
    }
    return static_cast<std::uint8_t>(bits);
}

ChannelMask UnpackMask(std::uint8_t bits) {
    ChannelMask mask;
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        mask.muted[c] = ((bits >> c) & 1u) != 0;
        mask.soloed[c] = ((bits >> (c + kChannelCount)) & 1u) != 0;
    }
    return mask;
}

} // namespace player
