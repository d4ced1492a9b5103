#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a compiled SQ-Tracker module. The format has
// no signature: it is known by its tables holding together.
std::optional<ReadResult> ReadSqt(Bytes bytes);

// True exactly when ReadSqt answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeSqt(Bytes bytes);

} // namespace tunes
