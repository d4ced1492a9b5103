#pragma once

#include "tunes/tune.h"
#include "tunes/unpacked.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tunes {

// True when the bytes start with a gzip member header (deflate, no reserved
// flags).
bool LooksLikeGzip(Bytes bytes);

// The first gzip member's content; more than `limit` bytes of it is an error.
Unpacked Gunzip(Bytes bytes, std::size_t limit = kMaxUnpackedBytes);

} // namespace tunes
