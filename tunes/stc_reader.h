#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a compiled Sound Tracker module. The format
// has no signature: its structure decides.
std::optional<ReadResult> ReadStc(Bytes bytes);

} // namespace tunes
