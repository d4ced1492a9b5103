#pragma once

#include "tunes/tune.h"

namespace tunes {

// nullopt when the bytes are not an ASC Sound Master module (either header
// layout: version 0 without a loop position, or version 1 with one).
std::optional<ReadResult> ReadAsc(Bytes bytes);

} // namespace tunes
