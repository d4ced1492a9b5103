#pragma once

#include "tunes/tune.h"

namespace tunes {

// YM2!, YM3!, YM3b, YM5! and YM6! files as they stand (not packed).
// nullopt when the bytes do not start with one of their signatures.
std::optional<ReadResult> ReadYm(Bytes bytes);

// True exactly when ReadYm answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeYm(Bytes bytes);

} // namespace tunes
