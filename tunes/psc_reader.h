#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not a Pro Sound Creator module.
std::optional<ReadResult> ReadPsc(Bytes bytes);

} // namespace tunes
