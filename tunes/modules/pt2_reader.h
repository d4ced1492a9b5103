#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a ProTracker 2 module. The format has no
// signature: a module is recognised by its structure alone.
std::optional<ReadResult> ReadPt2(Bytes bytes);

// True exactly when ReadPt2 answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbePt2(Bytes bytes);

} // namespace tunes
