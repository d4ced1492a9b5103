#pragma once

#include "tunes/tune.h"

namespace tunes {

// VGM files ("Vgm " header), and VGZ: a gzip stream whose content is a VGM
// file. nullopt when the bytes are neither. A gzip stream that holds
// something else is an error, not a register stream.
std::optional<ReadResult> ReadVgm(Bytes bytes);

// True exactly when ReadVgm answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeVgm(Bytes bytes);

} // namespace tunes
