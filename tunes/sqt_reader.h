#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a compiled SQ-Tracker module. The format has
// no signature: it is known by its tables holding together.
std::optional<ReadResult> ReadSqt(Bytes bytes);

} // namespace tunes
