#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not an ASC Sound Master module (either header
// layout: version 0 without a loop position, or version 1 with one).
std::optional<ReadResult> ReadAsc(Bytes bytes);

// True exactly when ReadAsc answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeAsc(Bytes bytes);

} // namespace tunes
