#pragma once

#include "tunes/tune.h"

namespace tunes {

// Recognises the format by content, never by name, and reads it. nullopt
// when no reader recognises the bytes: they are then a register stream
// (.ayr), which the player loads as it stands. options.song picks a song of a
// file that holds several (1-based); every other file holds one and ignores it.
std::optional<ReadResult> ReadKnownTune(Bytes bytes, const ReadOptions& options = {});

// A register stream read as a tune: the frames it plays (1..N-1), bytes after
// the last whole frame ignored. An error when it holds fewer than two frames.
ReadResult ReadAyr(Bytes bytes);

// ReadKnownTune, else ReadAyr.
ReadResult ReadTune(Bytes bytes, const ReadOptions& options = {});

} // namespace tunes
