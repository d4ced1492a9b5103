#pragma once

#include "player/playlist.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace player {

struct M3uEntry {
    std::string path; // absolute
    std::size_t song = 1;
    bool allSongs = true; // no song number was given
    friend bool operator==(const M3uEntry&, const M3uEntry&) = default;
};

struct M3uRead {
    std::vector<M3uEntry> entries;
    // One line each, plain words, for lines that name no local file.
    std::vector<std::string> problems;
};

// An .m3u or .m3u8 playlist's text. Paths are taken relative to folder (the
// playlist's own) unless absolute; file:// addresses are local paths; other
// addresses are problems. #EXTINF and unknown # lines are skipped; a
// #PYXTON-SONG:N line picks a song of the path that follows it. Whether the
// files exist is the caller's to find out.
M3uRead ParseM3u(std::string_view text, const std::filesystem::path& folder);

// Extended M3U: paths below folder relative to it, others absolute. Paths
// that cannot stand on a line (line breaks in them) are left out.
std::string WriteM3u(const std::vector<PlaylistEntry>& entries, const std::filesystem::path& folder);

} // namespace player
