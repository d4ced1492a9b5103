#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a compiled Sound Tracker Pro module. The
// compiler's text is taken as a signature where the module carries it;
// otherwise the structure decides.
std::optional<ReadResult> ReadStp(Bytes bytes);

// True exactly when ReadStp answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeStp(Bytes bytes);

} // namespace tunes
