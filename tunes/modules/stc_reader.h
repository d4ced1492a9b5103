#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a compiled Sound Tracker module. The format
// has no signature: its structure decides.
std::optional<ReadResult> ReadStc(Bytes bytes);

// True exactly when ReadStc answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeStc(Bytes bytes);

} // namespace tunes
