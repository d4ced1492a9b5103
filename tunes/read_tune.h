#pragma once

#include "tunes/tune.h"

#include <cstddef>
#include <string_view>

namespace tunes {

// Recognises the format by content, never by name, and reads it. nullopt
// when no reader recognises the bytes: they are then a register stream
// (.ayr), which the player loads as it stands. options.song picks a song of a
// file that holds several (1-based); every other file holds one and ignores it.
std::optional<ReadResult> ReadKnownTune(Bytes bytes, const ReadOptions& options = {});

// A register stream read as a tune: the frames it plays (1..N-1), bytes after
// the last whole frame ignored. An error when it holds fewer than two frames.
ReadResult ReadAyr(Bytes bytes);

// For a folder scan: true when the bytes (perhaps only a file's first part)
// are a tune in a format Pyxton plays, damaged or not; false for every
// other file, including the kinds named as not played. Cheaper than a read:
// an .ay file is known by its signature without running its songs.
bool IsKnownTune(Bytes head);

// What the command-line programs say when no reader recognised a file.
inline constexpr std::string_view kUnrecognisedNote =
    "not recognised as a tune; its bytes are taken as raw register frames";

// True for a name that says the file is a register stream (".ayr", in any
// case): no note is due when such a file plays as one.
inline bool NamedAsRegisterStream(std::string_view path) {
    constexpr std::string_view kExtension = ".ayr";
    if (path.size() < kExtension.size()) {
        return false;
    }
    const std::string_view end = path.substr(path.size() - kExtension.size());
    for (std::size_t i = 0; i < kExtension.size(); ++i) {
        if ((end[i] | 0x20) != kExtension[i]) {
            return false;
        }
    }
    return true;
}

// ReadKnownTune, else ReadAyr.
ReadResult ReadTune(Bytes bytes, const ReadOptions& options = {});

} // namespace tunes
