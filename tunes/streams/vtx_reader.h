#pragma once

#include "tunes/tune.h"

namespace tunes {

// VTX files ("ay" or "ym" header, -lh5- packed registers). nullopt when the
// bytes do not start with a VTX header.
std::optional<ReadResult> ReadVtx(Bytes bytes);

// True exactly when ReadVtx answers for these bytes, with a tune or with why
// it cannot play them: the same checks, without playing.
bool ProbeVtx(Bytes bytes);

} // namespace tunes
