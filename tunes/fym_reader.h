#pragma once

#include "tunes/tune.h"

namespace tunes {

// FYM register dumps: one zlib stream holding a header and the registers
// stored register by register. nullopt unless the bytes start with a zlib
// stream whose first bytes unpack to a header that holds together.
std::optional<ReadResult> ReadFym(Bytes bytes);

} // namespace tunes
