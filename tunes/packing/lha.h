#pragma once

#include "tunes/packing/unpacked.h"
#include "tunes/tune.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tunes {

// True when the bytes start with a valid LHA header (level 0 or 1 with a
// matching checksum, or level 2).
bool LooksLikeLhaArchive(Bytes bytes);

// The first file of an LHA archive, checked against its CRC.
Unpacked UnpackLhaArchive(Bytes bytes);

// A bare -lh5- stream that unpacks to exactly `length` bytes.
Unpacked DecodeLh5(Bytes packed, std::size_t length);

} // namespace tunes
