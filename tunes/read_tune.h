#pragma once

#include "tunes/tune.h"

#include <string_view>

namespace tunes {

// Recognises the format by content, never by name, and reads it. nullopt
// when no reader recognises the bytes: they are then a register stream
// (.ayr), which the player loads as it stands.
std::optional<ReadResult> ReadKnownTune(Bytes bytes);

// A register stream read as a tune: the frames it plays (1..N-1), bytes after
// the last whole frame ignored. An error when it holds fewer than two frames.
ReadResult ReadAyr(Bytes bytes);

// What the command-line programs say when no reader recognised a file.
inline constexpr std::string_view kUnrecognisedNote =
    "not recognised as a tune; its bytes are taken as raw register frames";

// ReadKnownTune, else ReadAyr.
ReadResult ReadTune(Bytes bytes);

} // namespace tunes
