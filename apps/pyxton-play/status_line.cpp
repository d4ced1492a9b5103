#include "apps/pyxton-play/status_line.h"

#include "player/player.h"

#include <algorithm>
#include <cstdio>

namespace pyxton_play {
namespace {

constexpr std::size_t kTitleBytes = 48;
constexpr std::int64_t kFrameMs = 20;

std::string Clock(std::int64_t frames) {
    const std::int64_t seconds = std::max<std::int64_t>(frames, 0) * kFrameMs / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string Cut(const std::string& title) {
    if (title.size() <= kTitleBytes) {
        return title;
    }
    std::size_t end = kTitleBytes;
    // Back off UTF-8 continuation bytes, so no character is split.
    while (end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) {
        --end;
    }
    return title.substr(0, end) + "...";
}

} // namespace

std::string StatusLine(const std::string& title, std::int32_t streamPos, std::int32_t streamSize,
                       int percent) {
    const std::int64_t sent = streamPos / player::FrameSize;
    const std::int64_t frames = streamSize / player::FrameSize - 1;
    return Cut(title) + "  " + Clock(sent - 1) + " / " + Clock(frames) + "  " +
           std::to_string(std::clamp(percent, 0, 100)) + "%";
}

std::string ListStatusLine(std::size_t entry, std::size_t entries, bool stopped, const std::string& title,
                           std::int32_t streamPos, std::int32_t streamSize, int percent) {
    std::string line;
    if (entries > 1) {
        line = std::to_string(entry) + "/" + std::to_string(entries) + "  ";
    }
    line += StatusLine(title, streamPos, streamSize, percent);
    if (stopped) {
        line += "  stopped";
    }
    return line;
}

} // namespace pyxton_play
