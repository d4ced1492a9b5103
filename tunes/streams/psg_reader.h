#pragma once

#include "tunes/tune.h"

namespace tunes {

// PSG register dumps ("PSG" 0x1A). nullopt when the signature is missing.
std::optional<ReadResult> ReadPsg(Bytes bytes);

// True exactly when ReadPsg answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbePsg(Bytes bytes);

} // namespace tunes
