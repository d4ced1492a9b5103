#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a ProTracker 2 module. The format has no
// signature: a module is recognised by its structure alone.
std::optional<ReadResult> ReadPt2(Bytes bytes);

} // namespace tunes
