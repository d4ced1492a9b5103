#pragma once

#include "tunes/tune.h"

namespace tunes {

// Files of kinds Pyxton does not play, known by their magic: an error that
// names the kind ("MP3 audio is not a format Pyxton plays"), so that music
// a user expected to hear is never streamed to the chip as register noise.
// nullopt for every other file.
std::optional<ReadResult> ReadForeignKind(Bytes bytes);

} // namespace tunes
