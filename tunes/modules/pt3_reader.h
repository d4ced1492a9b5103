#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a ProTracker 3 / Vortex Tracker II module.
std::optional<ReadResult> ReadPt3(Bytes bytes);

// True exactly when ReadPt3 answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbePt3(Bytes bytes);

} // namespace tunes
