#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a Pro Sound Creator module.
std::optional<ReadResult> ReadPsc(Bytes bytes);

// True exactly when ReadPsc answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbePsc(Bytes bytes);

} // namespace tunes
