#pragma once

#include "tunes/tune.h"

namespace tunes {

// FYM register dumps: one zlib stream holding a header and the registers
// stored register by register. nullopt unless the bytes start with a zlib
// stream whose first bytes unpack to a header that holds together.
std::optional<ReadResult> ReadFym(Bytes bytes);

// True exactly when ReadFym answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeFym(Bytes bytes);

} // namespace tunes
