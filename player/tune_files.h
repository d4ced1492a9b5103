#pragma once

#include "player/m3u.h"
#include "player/playlist.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace player {

// How much of a file a folder scan reads to tell a tune from anything else.
inline constexpr std::size_t kSniffBytes = std::size_t{16} * 1024;

// Whether a file found in a folder is worth listing: its name ends in .ayr,
// or a tune reader recognises its first kSniffBytes. A folder's notes and
// pictures are not, so they never play as register noise.
bool IsTuneFile(const std::string& path);

// .m3u or .m3u8, by name: a playlist is text, so its content says nothing.
bool IsPlaylistName(const std::string& path);

// A whole read of the file, as the player would load it.
EntryFacts Examine(const std::string& path, std::size_t song = 1);

struct Expansion {
    std::vector<M3uEntry> entries;
    // "PATH: reason", one line each: what was named but cannot be listed.
    std::vector<std::string> problems;
};

// What names given by the user stand for: a file itself (whatever it holds),
// a folder's tunes in name order, a playlist's entries that exist. song,
// when given, is the song of each multi-song file named directly. cancel
// ends a long scan early.
Expansion Expand(const std::vector<std::string>& names, std::optional<std::size_t> song = std::nullopt,
                 const std::atomic<bool>* cancel = nullptr);

} // namespace player
